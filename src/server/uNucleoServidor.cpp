#include "server/uNucleoServidor.h"

#include "regional/TextoParaLog.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <optional>
#include <utility>

using namespace Soquete;

namespace {

// Addresses refused by ClientesPermitidos whose notices are kept apart (once per address per
// minute); past this many, the ones whose minute is over are forgotten, and any other address
// shares one notice.
constexpr qsizetype MaximoAvisosPorEndereco = 1024;
// Connections the system completes and holds for the server to accept.
constexpr int FilaConexoesPendentes = 1024;
// After an accept error (no descriptors left, say) the listening socket rests this long, so
// that a connection waiting in the backlog does not make it spin.
constexpr int PausaErroAceiteMs = 500;

// The listening socket. Qt opens it (dual stack, address reuse, its error texts); the core
// accepts from it.
class TEscuta final : public QTcpServer {
public:
    explicit TEscuta(QObject* AParent) : QTcpServer(AParent) {}
};

}  // namespace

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
    auto* conexao = new TConexaoCliente(*this, *this, ADescritor, id, remoto);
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
        FServidor.AvisarRecusa(ARemoto.Texto, ARemoto.Porta);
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
        IServidorNucleo& servidor = nucleo->FServidor;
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
                servidor.Avisar(QStringLiteral("Servidor de comandos: ") + texto);
                servidor.AvisarDivergencia(texto);
            } else if (entrada->Resultado == TResultadoHistorico::Alterado && !entrada->PrecoLido) {
                servidor.Avisar(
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
