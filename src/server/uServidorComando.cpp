#include "server/uServidorComando.h"

#include "regional/TextoParaLog.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Bytes taken from a socket per read call.
constexpr qsizetype BlocoLeitura = 16 * 1024;
// A client that sends faster than it is answered, or does not read its replies, is read no
// further until the backlog drains: its memory stays bounded.
constexpr qsizetype MaximoPendente = 64 * 1024;
// Notices that a flood could repeat (clients over the limit, accept errors) are logged at
// most once in this interval, with the count of the ones left out.
constexpr qint64 IntervaloAvisoMs = 60 * 1000;
// Addresses refused by ClientesPermitidos whose notices are kept apart (once per address per
// minute); past this many, the ones whose minute is over are forgotten, and any other address
// shares one notice.
constexpr qsizetype MaximoAvisosPorEndereco = 1024;
// Connections the system completes and holds for the server to accept.
constexpr int FilaConexoesPendentes = 1024;
// After an accept error (no descriptors left, say) the listening socket rests this long, so
// that a connection waiting in the backlog does not make it spin.
constexpr int PausaErroAceiteMs = 500;

// --- the sockets' system calls -----------------------------------------------------------

struct TErroAceite {
    int Codigo = 0;
    bool Fim = false;     // nothing more waiting
    bool SoEsta = false;  // only that connection failed
};

#ifdef Q_OS_WIN
using TSocket = SOCKET;
TSocket Nativo(qintptr ADescritor) { return static_cast<SOCKET>(ADescritor); }
bool TentarDeNovo() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool Interrompido() { return WSAGetLastError() == WSAEINTR; }
void FecharDescritor(qintptr ADescritor) { ::closesocket(Nativo(ADescritor)); }
bool DefinirNaoBloqueante(qintptr ADescritor)
{
    u_long sim = 1;
    return ::ioctlsocket(Nativo(ADescritor), FIONBIO, &sim) == 0;
}
qint64 Receber(qintptr ADescritor, char* ADestino, qsizetype ATamanho)
{
    return ::recv(Nativo(ADescritor), ADestino, static_cast<int>(ATamanho), 0);
}
qint64 Enviar(qintptr ADescritor, const char* AOrigem, qsizetype ATamanho)
{
    return ::send(Nativo(ADescritor), AOrigem, static_cast<int>(std::min<qsizetype>(ATamanho, 1 << 30)), 0);
}
void EncerrarEnvio(qintptr ADescritor) { ::shutdown(Nativo(ADescritor), SD_SEND); }
// The next waiting connection, or -1 with the reason in AErro.
qintptr Aceitar(qintptr AEscuta, TErroAceite& AErro)
{
    const SOCKET s = ::accept(Nativo(AEscuta), nullptr, nullptr);
    if (s != INVALID_SOCKET)
        return static_cast<qintptr>(s);
    const int erro = WSAGetLastError();
    AErro.Codigo = erro;
    AErro.Fim = erro == WSAEWOULDBLOCK;
    AErro.SoEsta = erro == WSAECONNRESET || erro == WSAEINTR;
    return -1;
}
QString TextoErroSistema(int ACodigo) { return QStringLiteral("erro %1 do Winsock").arg(ACodigo); }
#else
int Nativo(qintptr ADescritor) { return static_cast<int>(ADescritor); }
bool TentarDeNovo() { return errno == EAGAIN || errno == EWOULDBLOCK; }
bool Interrompido() { return errno == EINTR; }
void FecharDescritor(qintptr ADescritor) { ::close(Nativo(ADescritor)); }
bool DefinirNaoBloqueante(qintptr ADescritor)
{
    const int flags = ::fcntl(Nativo(ADescritor), F_GETFL);
    return flags >= 0 && ::fcntl(Nativo(ADescritor), F_SETFL, flags | O_NONBLOCK) == 0;
}
qint64 Receber(qintptr ADescritor, char* ADestino, qsizetype ATamanho)
{
    return ::recv(Nativo(ADescritor), ADestino, static_cast<size_t>(ATamanho), 0);
}
qint64 Enviar(qintptr ADescritor, const char* AOrigem, qsizetype ATamanho)
{
#ifdef MSG_NOSIGNAL
    // A client gone away is an error here, not a SIGPIPE for the whole program.
    return ::send(Nativo(ADescritor), AOrigem, static_cast<size_t>(ATamanho), MSG_NOSIGNAL);
#else
    return ::send(Nativo(ADescritor), AOrigem, static_cast<size_t>(ATamanho), 0);
#endif
}
void EncerrarEnvio(qintptr ADescritor) { ::shutdown(Nativo(ADescritor), SHUT_WR); }
qintptr Aceitar(qintptr AEscuta, TErroAceite& AErro)
{
#ifdef Q_OS_LINUX
    const int s = ::accept4(Nativo(AEscuta), nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int s = ::accept(Nativo(AEscuta), nullptr, nullptr);
    if (s >= 0)
        ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (s >= 0)
        return s;
    AErro.Codigo = errno;
    AErro.Fim = errno == EAGAIN || errno == EWOULDBLOCK;
    // Failures of that one connection (it went away before it was taken, say): take the next.
    AErro.SoEsta = errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM;
    return -1;
}
QString TextoErroSistema(int ACodigo) { return QString::fromLocal8Bit(std::strerror(ACodigo)); }
#endif

// Where a client connects from.
struct TEnderecoRemoto {
    QString Texto;                // "a.b.c.d" for IPv4 clients, mapped ones included; empty if unknown
    quint16 Porta = 0;
    std::optional<quint32> IPv4;  // nullopt for IPv6 (and unknown) clients
};

TEnderecoRemoto EnderecoRemoto(qintptr ADescritor)
{
    sockaddr_storage endereco{};
#ifdef Q_OS_WIN
    int tamanho = sizeof endereco;
#else
    socklen_t tamanho = sizeof endereco;
#endif
    if (::getpeername(Nativo(ADescritor), reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        return {};
    TEnderecoRemoto remoto;
    QHostAddress host(reinterpret_cast<const sockaddr*>(&endereco));
    remoto.Porta = ntohs(endereco.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&endereco)->sin6_port
                                                        : reinterpret_cast<const sockaddr_in*>(&endereco)->sin_port);
    // A dual-stack socket shows IPv4 clients as ::ffff:a.b.c.d: they are judged as IPv4.
    bool ipv4 = false;
    const quint32 v4 = host.toIPv4Address(&ipv4);
    if (ipv4) {
        host = QHostAddress(v4);
        remoto.IPv4 = v4;
    }
    remoto.Texto = host.toString();
    return remoto;
}

// A monotonic clock for the connections' idle times: a reading per event, no timer.
qint64 RelogioMonotonico()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One notice that a flood could repeat: the first is told at once, the next ones at most
// once per interval, with how many were left out meanwhile. No timer: it only counts.
class TAvisoLimitado {
public:
    std::optional<QString> Registrar(const QString& ATexto)
    {
        if (FRelogio.isValid() && FRelogio.elapsed() < IntervaloAvisoMs) {
            ++FOmitidos;
            return std::nullopt;
        }
        FRelogio.start();
        QString texto = ATexto;
        if (FOmitidos > 0)
            texto += QStringLiteral(" (mais %1 desde o aviso anterior)").arg(FOmitidos);
        FOmitidos = 0;
        return texto;
    }
    // Its interval is over: forgetting it loses nothing worth a line.
    bool Vencido() const { return !FRelogio.isValid() || FRelogio.elapsed() >= IntervaloAvisoMs; }

private:
    QElapsedTimer FRelogio;
    qint64 FOmitidos = 0;
};

}  // namespace

// The outcome of one line run on the commands' thread.
struct TResultadoComando {
    QString Resposta;
    bool Encerrar = false;  // no reply: the connection ends
    QString Aviso;          // for the log, when not empty
};

// With AEntrada, a price change is also told to it, its reply included.
static TResultadoComando ExecutarLinha(const QString& ALinha, const QString& AIP, TEntradaHistorico* AEntrada,
                                        IAlteracaoPreco& AAlteracao)
{
    TResultadoComando resultado;
    try {
        if (AEntrada) {
            ProcessarComando(ALinha, resultado.Resposta, *AEntrada, AAlteracao);
            AEntrada->Resposta = resultado.Resposta;
        } else {
            ProcessarComando(ALinha, resultado.Resposta, AAlteracao);
        }
    } catch (const EErroPreco& erro) {
        resultado.Encerrar = true;
        resultado.Aviso = QStringLiteral("Servidor de comandos: %1 (cliente %2)").arg(erro.Mensagem(), AIP);
    } catch (...) {
        // Any other error while serving a line ends this connection, silently.
        resultado.Encerrar = true;
    }
    return resultado;
}

namespace {

// With no owner of the concentrator given, a price change finds no concentrator.
class TSemAlteracao final : public IAlteracaoPreco {
public:
    TRespostaAlteracao Alterar(const TAlteracaoPreco&) override { return {}; }
};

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

// AEntrada, when given, learns what happened; only then is the price read back.
static bool Processar(const QString& ALinha, QString& AResposta, TEntradaHistorico* AEntrada,
                      IAlteracaoPreco& AAlteracao)
{
    AResposta.clear();
    TPedido pedido;
    if (!AEntrada) {
        pedido = LerPedido(ALinha);
    } else {
        AEntrada->Momento = QDateTime::currentDateTimeUtc();
        // The fields as they came, also when they cannot be read.
        const QStringList campos = ALinha.split(u'|', Qt::KeepEmptyParts);
        const auto campo = [&campos](qsizetype AIndice) {
            return AIndice < campos.size() ? (campos[AIndice].isNull() ? QStringLiteral("") : campos[AIndice]) : QString();
        };
        AEntrada->Bico = campo(1);
        AEntrada->PrecoTexto = campo(2);
        AEntrada->DecimaisTexto = campo(3);
        try {
            pedido = LerPedido(ALinha);
        } catch (const EErroPreco& erro) {
            AEntrada->Resultado = TResultadoHistorico::PrecoRecusado;
            AEntrada->Erro = erro.Mensagem();
            throw;
        } catch (const EErroConversao& erro) {
            AEntrada->Resultado = TResultadoHistorico::ValorInvalido;
            AEntrada->Erro = erro.Mensagem();
            throw;
        }
        if (pedido.Tipo == TPedido::TTipo::Incompleto)
            AEntrada->Resultado = TResultadoHistorico::Incompleto;
    }
    switch (pedido.Tipo) {
    case TPedido::TTipo::Vazio:
        return false;
    case TPedido::TTipo::Outro:
        return true;
    case TPedido::TTipo::Incompleto:
        // Not executed; the empty reply keeps one reply per line.
        return false;
    case TPedido::TTipo::AlterarPreco:
        break;
    }
    if (AEntrada) {
        AEntrada->Preco = pedido.Preco;
        AEntrada->Decimais = pedido.Decimais;
    }

    TAlteracaoPreco alteracao;
    alteracao.Bico = pedido.Bico;
    alteracao.Preco = pedido.Preco;
    alteracao.Decimais = pedido.Decimais;
    alteracao.LerDeVolta = AEntrada != nullptr;
    const TRespostaAlteracao feita = AAlteracao.Alterar(alteracao);
    switch (feita.Tipo) {
    case TRespostaAlteracao::TTipo::SemConcentrador:
        if (AEntrada)
            AEntrada->Resultado = TResultadoHistorico::SemConcentrador;
        return false;
    case TRespostaAlteracao::TTipo::Recusado:
        AResposta = feita.Erro;
        if (AEntrada) {
            AEntrada->Resultado = TResultadoHistorico::ErroConcentrador;
            AEntrada->Erro = feita.Erro;
        }
        return false;
    case TRespostaAlteracao::TTipo::Alterado:
        break;
    }
    AResposta = RespostaDeSucesso(pedido);
    if (AEntrada) {
        AEntrada->Resultado = TResultadoHistorico::Alterado;
        // Zero or less: the concentrator did not answer; nothing can be said either way.
        if (feita.PrecoLido > 0) {
            AEntrada->PrecoLido = feita.PrecoLido / 1000.0;
            AEntrada->Divergente = PrecoDiverge(pedido.Preco, pedido.Decimais, feita.PrecoLido);
        }
    }
    return true;
}

bool ProcessarComando(const QString& ALinha, QString& AResposta, IAlteracaoPreco& AAlteracao)
{
    return Processar(ALinha, AResposta, nullptr, AAlteracao);
}

bool ProcessarComando(const QString& ALinha, QString& AResposta, TEntradaHistorico& AEntrada,
                      IAlteracaoPreco& AAlteracao)
{
    return Processar(ALinha, AResposta, &AEntrada, AAlteracao);
}

// --- one client's connection --------------------------------------------------------------

// One client, on the server's network thread: its socket, what it sent that is not served
// yet and the replies not yet sent. Lines are served in order, one at a time; a price change
// goes to the commands' thread and the next line waits for its reply.
class TConexaoCliente final : public QObject {
public:
    TConexaoCliente(TNucleoServidor& ANucleo, qintptr ADescritor, std::uint64_t AId, const TEnderecoRemoto& ARemoto);
    ~TConexaoCliente() override;

    std::uint64_t Id() const { return FId; }
    const QString& Endereco() const { return FEndereco; }
    // When a byte last came in or went out (RelogioMonotonico()); the connection is idle since.
    qint64 UltimaAtividade() const { return FUltimaAtividade; }
    // It may be closed to make room for another: no price change of it is under way.
    bool PodeCederLugar() const { return !FFechada && !FComandoEmCurso; }
    // The reply (or the end) of the price change this connection is waiting for.
    void ComandoConcluido(const TResultadoComando& AResultado);
    // Closes at once, nothing more sent; the server drops the object afterwards.
    void Fechar();

private:
    void LerSocket();
    void Servir();
    void Escrever();
    void AtualizarNotificadores();
    bool Concluida() const;

    TNucleoServidor& FNucleo;
    qintptr FDescritor;
    std::uint64_t FId;
    QString FEndereco;
    qint64 FUltimaAtividade = RelogioMonotonico();
    QSocketNotifier* FLeitura = nullptr;
    QSocketNotifier* FEscrita = nullptr;
    TLeitorLinhas FLinhas;  // bytes received and not yet served
    QByteArray FSaida;      // reply bytes not yet sent
    bool FFimEntrada = false;      // the client will send nothing more (it closed its side)
    bool FComandoEmCurso = false;  // a price change of this client is on the commands' thread
    bool FEncerrando = false;      // serve no more lines; end once the replies are out
    bool FFechada = false;
    // Set when the connection closes, so that a command not yet begun is not run.
    std::shared_ptr<std::atomic<bool>> FCancelado = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<TClient> FCliente;
};

// Everything of the server that lives on its network thread.
class TNucleoServidor final : public QObject {
public:
    TNucleoServidor(TServidorComando& AServidor, TListaConexoes& AConnections, int ALimite, int ALimitePorEndereco,
                    const TClientesPermitidos& APermitidos, QObject& AExecutor)
        : FServidor(AServidor), FConnections(AConnections), FLimite(ALimite), FLimitePorEndereco(ALimitePorEndereco),
          FPermitidos(APermitidos), FExecutor(AExecutor)
    {
    }
    ~TNucleoServidor() override { Encerrar(); }

    // On the network thread: listens; the error text, empty on success.
    QString Escutar(quint16 APorta, quint16& APortaEscuta);
    // On the network thread: stops listening and closes every client.
    void Encerrar();

    void NovaConexao(qintptr ADescritor);
    // Drops a closed connection once its handlers have returned.
    void Remover(TConexaoCliente* AConexao);
    TListaConexoes& Connections() { return FConnections; }
    // Runs one price change on the commands' thread; its result comes back to AConexao.
    void Executar(TConexaoCliente& AConexao, const QString& ALinha, const QString& AIP, quint16 APorta,
                  const std::shared_ptr<std::atomic<bool>>& ACancelado);
    // On the network thread: the result of a price change for the client AId, if still there.
    void Concluir(std::uint64_t AId, const TResultadoComando& AResultado);
    void Avisar(const QString& ATexto) { emit FServidor.Aviso(ATexto); }

private:
    void AceitarConexoes();
    bool AbrirLugar(const QString& AEndereco);
    void AvisarRecusa(const TEnderecoRemoto& ARemoto);

public:
    TServidorComando& FServidor;

private:
    TListaConexoes& FConnections;
    int FLimite;
    int FLimitePorEndereco;
    TClientesPermitidos FPermitidos;
    QObject& FExecutor;
    QTcpServer* FEscuta = nullptr;
    // Accepting is done here, not by Qt: a failure must pause the socket for a while and be
    // logged, never spin (Qt retries a descriptor shortage at once, forever).
    QSocketNotifier* FAceite = nullptr;
    std::map<std::uint64_t, TConexaoCliente*> FClientes;
    std::uint64_t FProximoId = 1;
    // Each address's connections, in order of connection.
    QHash<QString, QList<TConexaoCliente*>> FPorEndereco;
    TAvisoLimitado FAvisoLimite;
    TAvisoLimitado FAvisoLugar;
    TAvisoLimitado FAvisoPorEndereco;
    TAvisoLimitado FAvisoPorEnderecoRecusa;
    TAvisoLimitado FAvisoAceite;
    QHash<QString, TAvisoLimitado> FAvisosRecusa;  // outside ClientesPermitidos, per address
    TAvisoLimitado FAvisoRecusaOutros;
};

namespace {

// The listening socket. Qt opens it (dual stack, address reuse, its error texts); the core
// accepts from it.
class TEscuta final : public QTcpServer {
public:
    explicit TEscuta(QObject* AParent) : QTcpServer(AParent) {}
};

}  // namespace

TConexaoCliente::TConexaoCliente(TNucleoServidor& ANucleo, qintptr ADescritor, std::uint64_t AId,
                                 const TEnderecoRemoto& ARemoto)
    : QObject(&ANucleo), FNucleo(ANucleo), FDescritor(ADescritor), FId(AId), FEndereco(ARemoto.Texto)
{
    auto cliente = std::make_unique<TClient>();
    cliente->IP = ARemoto.Texto;
    cliente->Porta = ARemoto.Porta;
    cliente->Connection = this;
    FCliente = std::move(cliente);
    FNucleo.Connections().Adicionar(FCliente.get());

    FLeitura = new QSocketNotifier(ADescritor, QSocketNotifier::Read, this);
    FEscrita = new QSocketNotifier(ADescritor, QSocketNotifier::Write, this);
    FEscrita->setEnabled(false);
    connect(FLeitura, &QSocketNotifier::activated, this, [this] { LerSocket(); });
    connect(FEscrita, &QSocketNotifier::activated, this, [this] { Escrever(); });
}

TConexaoCliente::~TConexaoCliente() { Fechar(); }

void TConexaoCliente::Fechar()
{
    if (FFechada)
        return;
    FFechada = true;
    FCancelado->store(true);
    FLeitura->setEnabled(false);
    FEscrita->setEnabled(false);
    FecharDescritor(FDescritor);
    if (FCliente)
        FNucleo.Connections().Remover(FCliente.get());
    FCliente.reset();
    FNucleo.Remover(this);
}

void TConexaoCliente::LerSocket()
{
    if (FFechada)
        return;
    char bloco[BlocoLeitura];
    for (;;) {
        const qint64 n = Receber(FDescritor, bloco, BlocoLeitura);
        if (n > 0) {
            FUltimaAtividade = RelogioMonotonico();
            FLinhas.Acrescentar(bloco, n);
            // Read on only while there is room; the rest waits in the system's buffer.
            if (FLinhas.Pendente() >= MaximoPendente)
                break;
            continue;
        }
        if (n == 0) {
            // The client closed its sending side: what it sent is still served and answered.
            FFimEntrada = true;
            break;
        }
        if (Interrompido())
            continue;
        if (TentarDeNovo())
            break;
        // Reset or any other failure: nothing can be answered any more.
        Fechar();
        return;
    }
    Servir();
}

void TConexaoCliente::Servir()
{
    while (!FFechada && !FEncerrando && !FComandoEmCurso && FSaida.size() < MaximoPendente) {
        QByteArray bytes;
        const TLeitorLinhas::TResultado lido = FLinhas.Proxima(bytes);
        if (lido == TLeitorLinhas::TResultado::Incompleta)
            break;
        if (lido == TLeitorLinhas::TResultado::LongaDemais) {
            FEncerrando = true;
            break;
        }
        const QString linha = TextoDaLinha(bytes);

        if (ComandoAlterarPreco(linha)) {
            FComandoEmCurso = true;
            FNucleo.Executar(*this, linha, FCliente ? FCliente->IP : QString(), FCliente ? FCliente->Porta : 0,
                             FCancelado);
            break;
        }
        // Not a price change: answered here and now, the concentrator is not involved.
        TSemAlteracao nenhuma;
        const TResultadoComando resultado = ExecutarLinha(linha, QString(), nullptr, nenhuma);
        if (resultado.Encerrar)
            FEncerrando = true;
        else
            FSaida += LinhaDeResposta(resultado.Resposta);
    }
    Escrever();
}

void TConexaoCliente::ComandoConcluido(const TResultadoComando& AResultado)
{
    if (FFechada)
        return;
    FComandoEmCurso = false;
    if (!AResultado.Aviso.isEmpty())
        FNucleo.Avisar(AResultado.Aviso);
    if (AResultado.Encerrar)
        FEncerrando = true;
    else
        FSaida += LinhaDeResposta(AResultado.Resposta);
    Servir();
}

bool TConexaoCliente::Concluida() const
{
    if (FComandoEmCurso || !FSaida.isEmpty())
        return false;
    return FEncerrando || (FFimEntrada && !FLinhas.Pronta());
}

void TConexaoCliente::Escrever()
{
    if (FFechada)
        return;
    qsizetype enviados = 0;
    while (enviados < FSaida.size()) {
        const qint64 n = Enviar(FDescritor, FSaida.constData() + enviados, FSaida.size() - enviados);
        if (n > 0) {
            FUltimaAtividade = RelogioMonotonico();
            enviados += n;
            continue;
        }
        if (n < 0 && Interrompido())
            continue;
        if (n < 0 && TentarDeNovo())
            break;
        Fechar();
        return;
    }
    FSaida.remove(0, enviados);
    if (Concluida()) {
        // Every reply is out: the end follows them, in order.
        EncerrarEnvio(FDescritor);
        Fechar();
        return;
    }
    AtualizarNotificadores();
    // Room again after the replies went out: lines already received may be served now.
    if (enviados > 0 && !FComandoEmCurso && FLinhas.Pronta() && FSaida.size() < MaximoPendente)
        QTimer::singleShot(0, this, [this] { Servir(); });
}

void TConexaoCliente::AtualizarNotificadores()
{
    FEscrita->setEnabled(!FSaida.isEmpty());
    FLeitura->setEnabled(!FFimEntrada && !FEncerrando && FLinhas.Pendente() < MaximoPendente
                         && FSaida.size() < MaximoPendente);
}

// --- the server's core, on its network thread ----------------------------------------------

QString TNucleoServidor::Escutar(quint16 APorta, quint16& APortaEscuta)
{
    auto* escuta = new TEscuta(this);
    // A burst of connections (a station's POS coming back at once, or one program opening
    // many) waits in the system's queue; past it, a client's attempt is dropped and retried by
    // its system only a second or more later.
    escuta->setListenBacklogSize(FilaConexoesPendentes);
    // The dual-stack address takes IPv4 and IPv6 clients on one socket; where the system
    // has no IPv6, Qt falls back to IPv4 alone.
    if (!escuta->listen(QHostAddress::Any, APorta)) {
        const QString erro = escuta->errorString();
        delete escuta;
        return erro.isEmpty() ? QStringLiteral("Não foi possível escutar na porta %1").arg(APorta) : erro;
    }
    escuta->pauseAccepting();
    FEscuta = escuta;
    FAceite = new QSocketNotifier(escuta->socketDescriptor(), QSocketNotifier::Read, escuta);
    connect(FAceite, &QSocketNotifier::activated, this, [this] { AceitarConexoes(); });
    APortaEscuta = escuta->serverPort();
    if (!FPermitidos.Erro().isEmpty())
        Avisar(QStringLiteral("Servidor de comandos: ClientesPermitidos inválido: %1; nenhum cliente será atendido até "
                              "que seja corrigido")
                   .arg(FPermitidos.Erro()));
    else if (!FPermitidos.Todos())
        Avisar(QStringLiteral("Servidor de comandos: só clientes de ClientesPermitidos são atendidos: %1")
                   .arg(FPermitidos.Normalizado()));
    return {};
}

void TNucleoServidor::AceitarConexoes()
{
    for (;;) {
        TErroAceite erro;
        const qintptr descritor = Aceitar(FEscuta->socketDescriptor(), erro);
        if (descritor >= 0) {
            NovaConexao(descritor);
            continue;
        }
        if (erro.Fim)
            return;
        if (erro.SoEsta)
            continue;
        // No descriptors or buffers left, or worse: the socket rests, the connections wait
        // in the system's queue, and accepting resumes by itself.
        if (const auto texto = FAvisoAceite.Registrar(
                QStringLiteral("Servidor de comandos: erro ao aceitar conexão: %1").arg(TextoErroSistema(erro.Codigo))))
            Avisar(*texto);
        FAceite->setEnabled(false);
        QTimer::singleShot(PausaErroAceiteMs, FAceite, [aceite = FAceite] { aceite->setEnabled(true); });
        return;
    }
}

void TNucleoServidor::NovaConexao(qintptr ADescritor)
{
    const TEnderecoRemoto remoto = EnderecoRemoto(ADescritor);
    // Outside the list: closed before anything is read, so it can do nothing here.
    if (!FPermitidos.Permite(remoto.IPv4)) {
        FecharDescritor(ADescritor);
        AvisarRecusa(remoto);
        return;
    }
    if (!AbrirLugar(remoto.Texto) || !DefinirNaoBloqueante(ADescritor)) {
        FecharDescritor(ADescritor);
        return;
    }
    const std::uint64_t id = FProximoId++;
    auto* conexao = new TConexaoCliente(*this, ADescritor, id, remoto);
    FClientes.emplace(id, conexao);
    FPorEndereco[remoto.Texto].append(conexao);
}

namespace {

// The connection of the list idle for longest that may give its place; nullptr when none may.
TConexaoCliente* MaisOciosa(const QList<TConexaoCliente*>& AConexoes)
{
    TConexaoCliente* escolhida = nullptr;
    for (TConexaoCliente* c : AConexoes)
        if (c->PodeCederLugar() && (!escolhida || c->UltimaAtividade() < escolhida->UltimaAtividade()))
            escolhida = c;
    return escolhida;
}

}  // namespace

// Room for one more connection from AEndereco. An address at its own bound gives up its
// longest-idle connection; at the global bound, the address holding the most (more than this
// one) gives up its own, so that one program holding many never keeps another address out.
// False when nothing may be closed: the new connection is refused.
bool TNucleoServidor::AbrirLugar(const QString& AEndereco)
{
    const auto proprias = FPorEndereco.constFind(AEndereco);
    const qsizetype quantas = proprias == FPorEndereco.cend() ? 0 : proprias->size();
    if (quantas >= FLimitePorEndereco) {
        TConexaoCliente* vitima = MaisOciosa(*proprias);
        if (!vitima) {
            if (const auto texto = FAvisoPorEnderecoRecusa.Registrar(
                    QStringLiteral("Servidor de comandos: limite de %1 conexões do endereço %2 atingido, todas com "
                                   "alteração de preço em curso; conexão recusada")
                        .arg(FLimitePorEndereco)
                        .arg(AEndereco)))
                Avisar(*texto);
            return false;
        }
        vitima->Fechar();
        if (const auto texto = FAvisoPorEndereco.Registrar(
                QStringLiteral("Servidor de comandos: limite de %1 conexões do endereço %2 atingido, fechada a "
                               "conexão mais ociosa dele")
                    .arg(FLimitePorEndereco)
                    .arg(AEndereco)))
            Avisar(*texto);
        return true;
    }
    if (static_cast<int>(FClientes.size()) < FLimite)
        return true;

    TConexaoCliente* vitima = nullptr;
    qsizetype maior = 0;
    for (auto it = FPorEndereco.cbegin(); it != FPorEndereco.cend(); ++it) {
        const qsizetype n = it->size();
        if (n <= quantas || (vitima && n < maior))
            continue;
        TConexaoCliente* candidata = MaisOciosa(*it);
        if (candidata && (!vitima || n > maior || candidata->UltimaAtividade() < vitima->UltimaAtividade())) {
            vitima = candidata;
            maior = n;
        }
    }
    if (!vitima) {
        if (const auto texto = FAvisoLimite.Registrar(
                QStringLiteral("Servidor de comandos: limite de %1 clientes atingido, conexão recusada").arg(FLimite)))
            Avisar(*texto);
        return false;
    }
    const QString deQuem = vitima->Endereco();
    vitima->Fechar();
    if (const auto texto = FAvisoLugar.Registrar(
            QStringLiteral("Servidor de comandos: limite de %1 clientes atingido, fechada a conexão mais ociosa de %2 "
                           "(%3 conexões) para atender %4")
                .arg(FLimite)
                .arg(deQuem)
                .arg(maior)
                .arg(AEndereco)))
        Avisar(*texto);
    return true;
}

// A client outside ClientesPermitidos: one line, one history entry and one signal per address
// per minute.
void TNucleoServidor::AvisarRecusa(const TEnderecoRemoto& ARemoto)
{
    const QString endereco = ARemoto.Texto.isEmpty() ? QStringLiteral("(endereço desconhecido)") : ARemoto.Texto;
    if (FAvisosRecusa.size() >= MaximoAvisosPorEndereco && !FAvisosRecusa.contains(endereco))
        FAvisosRecusa.removeIf([](const auto& AItem) { return AItem.value().Vencido(); });
    TAvisoLimitado& aviso = FAvisosRecusa.size() < MaximoAvisosPorEndereco || FAvisosRecusa.contains(endereco)
                                ? FAvisosRecusa[endereco]
                                : FAvisoRecusaOutros;
    const QString motivo = FPermitidos.Erro().isEmpty()
                               ? QStringLiteral("endereço fora de ClientesPermitidos")
                               : QStringLiteral("ClientesPermitidos não pôde ser lido, nenhum cliente é atendido");
    if (const auto texto = aviso.Registrar(
            QStringLiteral("Servidor de comandos: conexão de %1 recusada: %2").arg(endereco, motivo))) {
        Avisar(*texto);
        // Kept in the price history too, as often as it is logged.
        if (THistoricoPrecos* historico = FServidor.Historico())
            historico->Registrar(TEntradaHistorico::Recusado(ARemoto.Texto, ARemoto.Porta));
        emit FServidor.ClienteRecusado(ARemoto.Texto, ARemoto.Porta);
    }
}

void TNucleoServidor::Remover(TConexaoCliente* AConexao)
{
    if (FClientes.erase(AConexao->Id()) == 0)
        return;
    const auto it = FPorEndereco.find(AConexao->Endereco());
    if (it != FPorEndereco.end()) {
        it->removeOne(AConexao);
        if (it->isEmpty())
            FPorEndereco.erase(it);
    }
    AConexao->deleteLater();
}

void TNucleoServidor::Executar(TConexaoCliente& AConexao, const QString& ALinha, const QString& AIP, quint16 APorta,
                               const std::shared_ptr<std::atomic<bool>>& ACancelado)
{
    // The core outlives the commands' thread (Parar stops that thread first), so the reply
    // can always be posted back to it; a client gone meanwhile is looked up by id, not pointer.
    TNucleoServidor* nucleo = this;
    const std::uint64_t id = AConexao.Id();
    QMetaObject::invokeMethod(&FExecutor, [nucleo, id, ALinha, AIP, APorta, ACancelado] {
        // The client went away, or the server is stopping: the command is not run.
        if (ACancelado->load())
            return;
        TServidorComando& servidor = nucleo->FServidor;
        THistoricoPrecos* historico = servidor.Historico();
        std::optional<TEntradaHistorico> entrada;
        if (historico) {
            entrada.emplace();
            entrada->Endereco = AIP;
            entrada->Porta = APorta;
        }
        // The change and its read-back run where the owner of the concentrator says.
        TSemAlteracao semDono;
        IAlteracaoPreco* alteracao = servidor.AlteracaoPreco();
        const TResultadoComando resultado =
            ExecutarLinha(ALinha, AIP, entrada ? &*entrada : nullptr, alteracao ? *alteracao : semDono);
        if (entrada) {
            // Handed to the history's writer: the reply never waits for its file.
            historico->Registrar(*entrada);
            if (entrada->Divergente.value_or(false)) {
                const QString texto = TextoDivergencia(*entrada);
                emit servidor.Aviso(QStringLiteral("Servidor de comandos: ") + texto);
                emit servidor.PrecoDivergente(texto);
            } else if (entrada->Resultado == TResultadoHistorico::Alterado && !entrada->PrecoLido) {
                emit servidor.Aviso(
                    QStringLiteral("Servidor de comandos: o preço do bico %1 foi alterado, mas o concentrador não "
                                   "informou o preço em vigor para conferência")
                        .arg(TextoParaLog(entrada->Bico, 40)));
            }
        }
        QMetaObject::invokeMethod(nucleo, [nucleo, id, resultado] { nucleo->Concluir(id, resultado); },
                                  Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void TNucleoServidor::Concluir(std::uint64_t AId, const TResultadoComando& AResultado)
{
    const auto it = FClientes.find(AId);
    if (it != FClientes.end())
        it->second->ComandoConcluido(AResultado);
}

void TNucleoServidor::Encerrar()
{
    delete FEscuta;  // with its notifier
    FEscuta = nullptr;
    FAceite = nullptr;
    const auto clientes = std::exchange(FClientes, {});
    FPorEndereco.clear();
    for (const auto& [id, conexao] : clientes)
        delete conexao;
}

// --- the server -------------------------------------------------------------------------

TServidorComando::TServidorComando(TListaConexoes& AConnections, quint16 APorta, QObject* AParent)
    : QObject(AParent), FConnections(AConnections), FPorta(APorta)
{
    FThreadRede.setObjectName(QStringLiteral("Servidor de comandos"));
    FThreadComandos.setObjectName(QStringLiteral("Comandos"));
}

TServidorComando::~TServidorComando()
{
    Parar();
    // Only after a stop that left a command behind: its thread must end before its object.
    if (FComandoAbandonado)
        FThreadComandos.wait();
}

void TServidorComando::DefinirLimiteClientes(int ALimite) { FLimite = std::max(ALimite, 1); }

void TServidorComando::DefinirLimitePorEndereco(int ALimite) { FLimitePorEndereco = std::max(ALimite, 1); }

quint16 TServidorComando::Porta() const { return FNucleo ? FPortaEscuta : FPorta; }

void TServidorComando::Iniciar()
{
    if (FNucleo)
        return;
    if (!FArquivoHistorico.isEmpty())
        FHistorico = std::make_unique<THistoricoPrecos>(FArquivoHistorico,
                                                        [this](const QString& ATexto) { emit Aviso(ATexto); });
    FExecutor = new QObject;
    FExecutor->moveToThread(&FThreadComandos);
    FNucleo = new TNucleoServidor(*this, FConnections, FLimite, FLimitePorEndereco, FPermitidos, *FExecutor);
    FNucleo->moveToThread(&FThreadRede);
    FThreadComandos.start();
    FThreadRede.start();

    QString erro;
    quint16 porta = 0;
    TNucleoServidor* nucleo = FNucleo;
    QMetaObject::invokeMethod(nucleo, [&erro, &porta, nucleo, this] { erro = nucleo->Escutar(FPorta, porta); },
                              Qt::BlockingQueuedConnection);
    if (!erro.isEmpty()) {
        Parar();
        throw EErro(erro);
    }
    FPortaEscuta = porta;
}

void TServidorComando::Parar()
{
    if (!FNucleo)
        return;
    TNucleoServidor* nucleo = FNucleo;
    // Nothing new comes in and every client is closed; commands not yet begun are cancelled.
    QMetaObject::invokeMethod(nucleo, [nucleo] { nucleo->Encerrar(); }, Qt::BlockingQueuedConnection);
    // A command under way finishes before its thread ends, but only for so long: a price
    // change waiting on a reader that does not answer would hold the program's end for good.
    FThreadComandos.quit();
    if (!FThreadComandos.wait(QDeadlineTimer(FEsperaParadaMs))) {
        // Left behind with what it uses (the core, its executor, the history) for the
        // process's end to take; what the history holds so far is written now.
        FComandoAbandonado = true;
        FThreadRede.quit();
        FThreadRede.wait();
        emit Aviso(QStringLiteral("Servidor de comandos: uma alteração de preço em curso não terminou em %1 s; "
                                  "encerrado sem esperar por ela")
                       .arg(FEsperaParadaMs / 1000));
        if (FHistorico)
            FHistorico->Esvaziar(1000);
        static_cast<void>(FHistorico.release());
        FNucleo = nullptr;
        FExecutor = nullptr;
        return;
    }
    FThreadRede.quit();
    FThreadRede.wait();
    delete nucleo;
    FNucleo = nullptr;
    delete FExecutor;
    FExecutor = nullptr;
    // Every command has ended: what it handed to the history is written before this returns.
    FHistorico.reset();
}
