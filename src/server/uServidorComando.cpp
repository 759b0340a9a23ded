#include "server/uServidorComando.h"

#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <limits>
#include <optional>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <unistd.h>
#endif

namespace {

// How long a client thread blocks in one wait before it looks at its stop flag. It bounds
// how long stopping the server takes, not how fast a request is answered.
constexpr int PassoEsperaMs = 100;

bool IgualSemCaixaAscii(const QString& ATexto, QStringView AEsperado)
{
    if (ATexto.size() != AEsperado.size())
        return false;
    for (qsizetype i = 0; i < ATexto.size(); ++i) {
        char16_t a = ATexto[i].unicode();
        char16_t b = AEsperado[i].unicode();
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a + (u'a' - u'A'));
        if (b >= u'A' && b <= u'Z')
            b = static_cast<char16_t>(b + (u'a' - u'A'));
        if (a != b)
            return false;
    }
    return true;
}

// A decimal integer: an optional sign and digits, nothing else, within 32 bits.
std::optional<int> TextoParaInteiro(const QString& ATexto)
{
    qsizetype i = 0;
    bool negativo = false;
    if (i < ATexto.size() && (ATexto[i] == u'+' || ATexto[i] == u'-')) {
        negativo = ATexto[i] == u'-';
        ++i;
    }
    if (i == ATexto.size())
        return std::nullopt;
    qint64 valor = 0;
    for (; i < ATexto.size(); ++i) {
        const char16_t c = ATexto[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        valor = valor * 10 + (c - u'0');
        if (valor > qint64(1) << 31)
            return std::nullopt;
    }
    if (negativo)
        valor = -valor;
    if (valor > std::numeric_limits<int>::max() || valor < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(valor);
}

void FecharDescritor(qintptr ADescritor)
{
#ifdef Q_OS_WIN
    ::closesocket(static_cast<SOCKET>(ADescritor));
#else
    ::close(static_cast<int>(ADescritor));
#endif
}

}  // namespace

// --- client list -------------------------------------------------------------------

void TListaConexoes::Adicionar(TClient* AClient)
{
    std::lock_guard trava(FTrava);
    FItens.append(AClient);
}

void TListaConexoes::Remover(TClient* AClient)
{
    std::lock_guard trava(FTrava);
    FItens.removeOne(AClient);
}

qsizetype TListaConexoes::Quantidade() const
{
    std::lock_guard trava(FTrava);
    return FItens.size();
}

QStringList TListaConexoes::IPs() const
{
    std::lock_guard trava(FTrava);
    QStringList ips;
    for (const TClient* c : FItens)
        ips.append(c->IP);
    return ips;
}

// --- the command ---------------------------------------------------------------------

QString TextoDaLinha(const QByteArray& ALinha)
{
    QString texto(ALinha.size(), Qt::Uninitialized);
    QChar* destino = texto.data();
    for (const char b : ALinha)
        *destino++ = static_cast<unsigned char>(b) < 0x80 ? QChar(static_cast<char16_t>(b)) : QChar(0xFFFD);
    return texto;
}

QByteArray LinhaDeResposta(const QString& AResposta)
{
    QByteArray linha;
    linha.reserve(AResposta.size() + 2);
    for (qsizetype i = 0; i < AResposta.size(); ++i) {
        const QChar c = AResposta[i];
        if (c.unicode() <= 0x7F) {
            linha.append(static_cast<char>(c.unicode()));
        } else {
            linha.append('?');
            // A character outside the BMP is one character, so one '?'.
            if (c.isHighSurrogate() && i + 1 < AResposta.size() && AResposta[i + 1].isLowSurrogate())
                ++i;
        }
    }
    linha.append("\r\n", 2);
    return linha;
}

bool ProcessarComando(const QString& ALinha, QString& AResposta)
{
    AResposta.clear();
    if (ALinha.isEmpty())
        return false;
    const QStringList campos = ALinha.split(u'|', Qt::KeepEmptyParts);
    if (!IgualSemCaixaAscii(campos[0], u"AlterarPreco"))
        return true;
    // Missing fields: not executed; the empty reply keeps one reply per line.
    if (campos.size() < 4)
        return false;

    const QString& bico = campos[1];
    const std::optional<double> preco = TextoParaNumero(campos[2]);
    if (!preco)
        throw EErroConversao(QStringLiteral("'%1' não é um valor de ponto flutuante válido").arg(campos[2]));
    const std::optional<int> decimais = TextoParaInteiro(campos[3]);
    if (!decimais)
        throw EErroConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(campos[3]));

    // The counted reference keeps the object alive for this command even if the main
    // thread replaces it meanwhile; during a replacement there is none and nothing runs.
    const std::shared_ptr<TConcentrador> concentrador = Concentrador.Obter();
    if (!concentrador)
        return false;
    QString erro;
    if (concentrador->AlterarPrecoComResposta(bico, *preco, static_cast<std::uint8_t>(*decimais & 0xFF), erro)) {
        AResposta = campos[0] + QStringLiteral(":OK");
        return true;
    }
    AResposta = erro;
    return false;
}

// --- one client's connection -------------------------------------------------------------

TConexaoCliente::TConexaoCliente(TServidorComando& AServidor, qintptr ADescritor)
    : FServidor(AServidor), FDescritor(ADescritor)
{
}

TConexaoCliente::~TConexaoCliente()
{
    SolicitarParada();
    wait();
}

QString TConexaoCliente::EnderecoRemoto() const
{
    QHostAddress endereco = FSocket->peerAddress();
    // A dual-stack socket shows IPv4 clients as ::ffff:a.b.c.d.
    bool ipv4 = false;
    const quint32 v4 = endereco.toIPv4Address(&ipv4);
    if (ipv4)
        endereco = QHostAddress(v4);
    return endereco.toString();
}

bool TConexaoCliente::LerLinha(QByteArray& ALinha)
{
    for (;;) {
        const qsizetype fim = FEntrada.indexOf('\n', FInicio);
        if (fim >= 0) {
            qsizetype tamanho = fim - FInicio;
            if (tamanho > TamanhoMaximoLinha)
                return false;
            if (tamanho > 0 && FEntrada.at(FInicio + tamanho - 1) == '\r')
                --tamanho;
            ALinha = FEntrada.mid(FInicio, tamanho);
            FInicio = fim + 1;
            return true;
        }
        // No LF yet and already too long: no need to wait for the rest.
        if (FEntrada.size() - FInicio > TamanhoMaximoLinha)
            return false;
        FEntrada.remove(0, FInicio);
        FInicio = 0;

        while (FSocket->bytesAvailable() == 0) {
            if (FParar.load() || FSocket->state() != QAbstractSocket::ConnectedState)
                return false;
            FSocket->waitForReadyRead(PassoEsperaMs);
        }
        FEntrada.append(FSocket->readAll());
    }
}

bool TConexaoCliente::EscreverLinha(const QByteArray& ALinha)
{
    if (FSocket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (FSocket->write(ALinha) != ALinha.size())
        return false;
    while (FSocket->bytesToWrite() > 0) {
        if (!FSocket->waitForBytesWritten(PassoEsperaMs)
            && (FParar.load() || FSocket->state() != QAbstractSocket::ConnectedState))
            return false;
    }
    return true;
}

void TConexaoCliente::run()
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(FDescritor)) {
        FecharDescritor(FDescritor);
        return;
    }
    // One small reply per request: do not let it wait for the previous one's ACK.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    FSocket = &socket;
    try {
        FServidor.tcpServerConnect(*this);
        while (!FParar.load() && FServidor.tcpServerExecute(*this)) {
        }
    } catch (...) {
        // Any error while serving a line ends this connection, silently.
    }
    socket.abort();
    FServidor.tcpServerDisconnect(*this);
    FSocket = nullptr;
}

// --- the server -------------------------------------------------------------------------

TServidorComando::TServidorComando(TListaConexoes& AConnections, quint16 APorta, QObject* AParent)
    : QTcpServer(AParent), FConnections(AConnections), FPorta(APorta)
{
}

TServidorComando::~TServidorComando()
{
    Parar();
}

void TServidorComando::Iniciar()
{
    if (isListening())
        return;
    // The dual-stack address takes IPv4 and IPv6 clients on one socket; where the system
    // has no IPv6, Qt falls back to IPv4 alone.
    if (!listen(QHostAddress::Any, FPorta))
        throw EErro(errorString());
}

quint16 TServidorComando::Porta() const
{
    return isListening() ? serverPort() : FPorta;
}

void TServidorComando::Parar()
{
    close();
    const auto threads = std::exchange(FThreads, {});
    for (const auto& [id, thread] : threads)
        thread->SolicitarParada();
    for (const auto& [id, thread] : threads) {
        thread->wait();
        delete thread;
    }
}

void TServidorComando::incomingConnection(qintptr ADescritor)
{
    auto* thread = new TConexaoCliente(*this, ADescritor);
    const std::uint64_t id = FProximoId++;
    FThreads.emplace(id, thread);
    // A finished thread is reaped on this (the main) thread. By id, not by pointer: Parar
    // may have reaped it already and the address may be in use again.
    connect(thread, &QThread::finished, this, [this, id] { ThreadTerminada(id); }, Qt::QueuedConnection);
    thread->start();
}

void TServidorComando::ThreadTerminada(std::uint64_t AId)
{
    const auto it = FThreads.find(AId);
    if (it == FThreads.end())
        return;
    TConexaoCliente* thread = it->second;
    FThreads.erase(it);
    thread->wait();
    delete thread;
}

void TServidorComando::tcpServerConnect(TConexaoCliente& AConexao)
{
    auto cliente = std::make_unique<TClient>();
    cliente->IP = AConexao.EnderecoRemoto();
    cliente->Connection = &AConexao;
    AConexao.FCliente = std::move(cliente);
    FConnections.Adicionar(AConexao.FCliente.get());
}

bool TServidorComando::tcpServerExecute(TConexaoCliente& AConexao)
{
    if (!AConexao.Cliente())
        return false;
    QByteArray linha;
    if (!AConexao.LerLinha(linha))
        return false;
    QString resposta;
    ProcessarComando(TextoDaLinha(linha), resposta);
    return AConexao.EscreverLinha(LinhaDeResposta(resposta));
}

void TServidorComando::tcpServerDisconnect(TConexaoCliente& AConexao) noexcept
{
    std::unique_ptr<TClient> cliente = std::move(AConexao.FCliente);
    if (cliente)
        FConnections.Remover(cliente.get());
}
