#include "capture/uGravador.h"

#include "capture/uConexao.h"
#include "capture/uEncerrante.h"
#include "capture/uFilaAbastecimentos.h"
#include "capture/uGravacaoFila.h"
#include "capture/uTabelaAbastecimento.h"
#include "capture/uVereditoGravacao.h"
#include "regional/EErro.h"
#include "settings/uLog.h"

#include <QSqlQuery>
#include <QUuid>

#include <exception>
#include <utility>

namespace {

// Stores for at most this long in one go, so that Encerrar is never kept waiting long.
constexpr qint64 OrcamentoMs = 250;
// A row set aside is tried again when a later one stores, but not more often than this.
constexpr qint64 ReenvioAposGravacaoMs = 60 * 1000;
// A program that runs for months prunes the queue now and then, not only at its start.
constexpr qint64 IntervaloPodaMs = 24 * 60 * 60 * 1000;
// A kept attachment unused this long is looked at before the next store.
constexpr qint64 OciosaMs = 60 * 1000;

QString Prefixo(const TRegistroFila& ARegistro)
{
    return ARegistro.Forma == TFormaRegistro::Padrao ? QStringLiteral("LerAbastecimento") : QStringLiteral("LerAbastecimentPAF");
}

// The log line of a failed store, as the capture cycle has always written it.
void RegistrarFalha(const TGravacao& G)
{
    if (G.Resultado == TResultadoGravacao::FalhaConexao && G.AntesDoInsert)
        GravarLogSemFalha(Prefixo(G.Registro) + QStringLiteral(": ") + G.Erro);
    else if (G.Registro.Forma == TFormaRegistro::Padrao)
        GravarLogSemFalha(QStringLiteral("LerAbastecimento/Post: ") + G.Erro);
}

}  // namespace

// The database lamp, painted on the window's thread through a signal.
class TGravador::TLampadaBanco final : public ILampada {
public:
    explicit TLampadaBanco(TGravador& AGravador) : FGravador(AGravador) {}
    void Pintar(TCorLampada ACor) override { emit FGravador.LampadaBanco(ACor); }

private:
    TGravador& FGravador;
};

TGravador::TGravador(const IOpcoesCaptura& AOpcoes, QObject* AParent) : QObject(AParent), FOpcoes(AOpcoes) {}

TGravador::~TGravador()
{
    // Normally done by Encerrar on the writer's thread; here only what is left.
    FGravacao.reset();
    FTabela.reset();
    FFila.reset();
    FConexao.reset();
}

void TGravador::DefinirBanco(const QString& ADatabase, const QString& AUsuario, const QString& ASenha)
{
    FDatabase = ADatabase;
    FUsuario = AUsuario;
    FSenha = ASenha;
}

void TGravador::Iniciar()
{
    // Its own connection, made and used on this thread only.
    FConexao = std::make_unique<TConexao>(QStringLiteral("FBConnection-") + QUuid::createUuid().toString(QUuid::Id128));
    FLampadaBanco = std::make_unique<TLampadaBanco>(*this);
    FConexao->DefinirLampada(FLampadaBanco.get());
    FConexao->DefinirTempoLimiteAbertura(FTempoLimiteAberturaMs);
    FConexao->DefinirAberturaSempreLimitada(true);
    if (FTempoLimiteComandoMs > 0)
        FConexao->DefinirTempoLimiteComando(FTempoLimiteComandoMs);
    FTabela = std::make_unique<TTabelaAbastecimento>(*FConexao);
    FDesdeReenvio.start();

    // Looks at the queue now and then: the reader's signal may come while a wait runs, and
    // ganvo-fila may put records back in line from outside.
    FTimer = new QTimer(this);
    FTimer->setInterval(1000);
    connect(FTimer, &QTimer::timeout, this, &TGravador::Trabalhar);
    FTimer->start();
    FProximo = new QTimer(this);
    FProximo->setSingleShot(true);
    connect(FProximo, &QTimer::timeout, this, &TGravador::Trabalhar);
}

void TGravador::AbrirFila(const QString& AArquivo)
{
    FGravacao.reset();
    FFila.reset();
    if (AArquivo.isEmpty())
        return;
    try {
        FFila = std::make_unique<TFilaAbastecimentos>(AArquivo);
        FGravacao = std::make_unique<TGravacaoFila>(*FFila, *FTabela, *FConexao);
        FGravacao->DefinirPontoTeste(FPonto);
        Podar();
    } catch (const std::exception& erro) {
        FGravacao.reset();
        FFila.reset();
        emit Erro(MensagemDe(erro));
        return;
    }
    // What the last run left waiting is said now, before a database that does not answer
    // holds the first pass.
    FContarFila = true;
    InformarFila();
    Agendar(0);
}

void TGravador::DefinirCredenciais(const QString& AUsuario, const QString& ASenha)
{
    if (FDatabase)
        return;
    FUsuario = AUsuario;
    FSenha = ASenha;
}

void TGravador::Encerrar()
{
    if (FTimer)
        FTimer->stop();
    if (FProximo)
        FProximo->stop();
    FGravacao.reset();
    if (FTabela)
        FTabela->Fechar();
    FTabela.reset();
    FFila.reset();
    if (FConexao)
        FConexao->Fechar();
    FConexao.reset();
}

void TGravador::Agendar(int AMs)
{
    if (FProximo && (!FProximo->isActive() || FProximo->remainingTime() > AMs))
        FProximo->start(AMs);
}

bool TGravador::Abrir(QString& AMotivo)
{
    if (FConexao->Aberta())
        return true;
    // A new attachment counts as used now: a look that opened it lets it go after the idle.
    FDesdeUso.start();
    if (!FDatabase)
        return ConfiguraConexao(*FConexao, TCredenciaisBanco{FUsuario, FSenha}, &AMotivo);
    FConexao->DefinirParametros(*FDatabase, FUsuario, FSenha);
    try {
        FConexao->AbrirComLimite(FTempoLimiteAberturaMs);
        return true;
    } catch (const std::exception& erro) {
        AMotivo = MensagemDe(erro);
        GravarLogSemFalha(QStringLiteral("ConfiguraConexao: ") + AMotivo);
        return false;
    }
}

void TGravador::ProvarConexaoOciosa(bool ASempre)
{
    // After a long idle the server may have restarted or the network dropped the attachment
    // unseen: a cheap look first, so that such a loss costs a new opening, not a failed
    // store with its back-off and the operator's box.
    const bool ociosa = ASempre || (FDesdeUso.isValid() && FDesdeUso.elapsed() >= OciosaMs);
    FDesdeUso.start();
    if (!ociosa || !FConexao->Aberta())
        return;
    bool responde = false;
    {
        QSqlQuery q(FConexao->BancoDados());
        TLimiteComando limite(*FConexao);
        responde = q.exec(QStringLiteral("SELECT 1 FROM RDB$DATABASE")) && q.next();
    }
    if (responde)
        return;
    GravarLogSemFalha(QStringLiteral("Banco de dados: a conexão ociosa não responde mais; abrindo outra"));
    if (FTabela)
        FTabela->Fechar();
    FConexao->Derrubar();
}

void TGravador::Verificar()
{
    if (!FConexao)
        return;
    // A kept attachment says nothing of the server by being open: it is asked.
    ProvarConexaoOciosa(true);
    QString motivo;
    const bool aberto = Abrir(motivo);
    // An opening is not a recovery: while rows keep failing, only a store that succeeds says
    // the database is back. Otherwise every look would repeat the failure's box.
    if (!aberto || !FBancoFalhando) {
        FVerificacaoFalhou = !aberto;
        emit BancoVerificado(aberto, motivo);
    }
    if (aberto) {
        FEsperaMs = 0;
        Trabalhar();
    }
}

void TGravador::FalhaBanco(const QString& AMotivo)
{
    if (FTabela)
        FTabela->Fechar();
    if (FConexao)
        FConexao->Fechar();
    // The records stay pending as they are; the store waits a little longer each time.
    FEsperaMs = ProximaEspera(FEsperaMs, FEsperaMaximaMs);
    FDesdeFalha.start();
    Agendar(FEsperaMs);
    if (FBancoFalhando)
        return;
    FBancoFalhando = true;
    // Said once per outage, in a box of its own that follows the queue and closes when the
    // database is back: not the standard error box.
    emit GravacaoFalhou(AMotivo);
}

void TGravador::Restabelecido()
{
    FEsperaMs = 0;
    FUltimaRecusa.clear();
    // A look that found the database away (the link's opening, supervision) is an outage
    // too, even when no store failed before this one.
    const bool verificacaoFalhou = std::exchange(FVerificacaoFalhou, false);
    if (!FBancoFalhando && !verificacaoFalhou)
        return;
    FBancoFalhando = false;
    GravarLogSemFalha(QStringLiteral("Banco de dados respondendo de novo; gravando os abastecimentos da fila"));
    emit GravacaoRestabelecida();
    // What was set aside may have failed for the same cause.
    ReenviarRetidos(QStringLiteral("banco de dados de volta"));
}

void TGravador::ReenviarRetidos(const QString& AMotivo)
{
    if (!FFila)
        return;
    FDesdeReenvio.start();
    if (FReenvioDevido)
        return;
    try {
        // Left set aside: put back in line, two refused rows would stand first and read as
        // the database refusing everyone.
        if (FFila->ProximoRetido()) {
            FReenvioDevido = true;
            FReenvioDepois = 0;
            GravarLogSemFalha(QStringLiteral("Abastecimentos retidos: nova tentativa, um a um (%1)").arg(AMotivo));
            Agendar(0);
        }
    } catch (const std::exception& erro) {
        GravarLogSemFalha(MensagemDe(erro));
    }
}

void TGravador::TentarRetidos(const QElapsedTimer& ARelogio)
{
    for (;;) {
        if (ARelogio.elapsed() >= OrcamentoMs) {
            Agendar(0);
            return;
        }
        std::optional<TRegistroFila> registro;
        try {
            registro = FFila->ProximoRetido(FReenvioDepois);
        } catch (const std::exception& erro) {
            GravarLogSemFalha(MensagemDe(erro));
            Agendar(1000);
            return;
        }
        if (!registro) {
            FReenvioDevido = false;
            return;
        }
        FReenvioDepois = registro->Id;
        const TGravacao g = FGravacao->Gravar(*registro, FOpcoes.CalcularLitros());
        const TVeredito v = JulgarRetido(g);
        if (g.Resultado == TResultadoGravacao::Gravado) {
            FUltimoGravado = QDateTime::currentDateTime();
            FContarFila = true;
            GravarLogSemFalha(QStringLiteral("Abastecimento retido gravado: registro %1, bico %2")
                                  .arg(g.Registro.Registro)
                                  .arg(g.Registro.Bico));
            emit Gravado();
            ProvarEncerrante(g.Registro);
            Restabelecido();
        } else if (g.Resultado != TResultadoGravacao::Vazia) {
            RegistrarFalha(g);
        }
        if (v.Acao == TAcaoGravador::FalhaBanco) {
            FalhaBanco(v.Motivo);
            return;
        }
        // Otherwise a row that still fails stays set aside, and the round goes on.
    }
}

void TGravador::Reter(const TRegistroFila& ARegistro, const QString& AErro)
{
    try {
        FFila->Reter(ARegistro.Id);
    } catch (const std::exception& erro) {
        emit Erro(MensagemDe(erro));
        return;
    }
    const QString texto = QStringLiteral("Abastecimento retido na fila: registro %1, bico %2: %3")
                              .arg(ARegistro.Registro)
                              .arg(ARegistro.Bico, AErro);
    GravarLogSemFalha(texto);
    emit RegistroRetido(texto);
}

void TGravador::Podar()
{
    // Stored records are kept a week for diagnosis; the latest of every nozzle stays
    // whatever its age, since the concentrator may still show it.
    FDesdePoda.start();
    try {
        FFila->Podar(7);
        // What pruning freed goes back to the disk now and then, so the file stays a
        // week's size for years; skipped while the reader writes, tried at the next pruning.
        const qint64 antes = FFila->TamanhoArquivo();
        if (FFila->DevolverEspaco())
            GravarLogSemFalha(QStringLiteral("Fila de abastecimentos: espaço devolvido ao disco (de %1 KB para %2 KB)")
                                  .arg(antes / 1024)
                                  .arg(FFila->TamanhoArquivo() / 1024));
    } catch (const std::exception& erro) {
        GravarLogSemFalha(MensagemDe(erro));
    }
}

void TGravador::NovoNaFila()
{
    FContarFila = true;
    Trabalhar();
}

void TGravador::InformarFila()
{
    if (!FContarFila || !FFila)
        return;
    int emEspera = 0;
    try {
        emEspera = FFila->ContarEmEspera();
    } catch (const std::exception&) {
        // A busy or broken queue is logged by the pass itself; counted again at the next.
        return;
    }
    FContarFila = false;
    if (emEspera == FEmEspera && FUltimoGravado == FUltimoInformado)
        return;
    FEmEspera = emEspera;
    FUltimoInformado = FUltimoGravado;
    emit EstadoFila(FEmEspera, FUltimoGravado);
}

void TGravador::ProvarEncerrante(const TRegistroFila& ARegistro)
{
    // Reports only: the row is stored already, whatever the totalizer says.
    try {
        const auto anterior = FFila->Anterior(ARegistro);
        // The nozzle's first record has nothing to be compared with.
        if (!anterior)
            return;
        const QString texto = TextoQuebraEntreRegistros(*anterior, ARegistro);
        if (texto.isEmpty())
            return;
        GravarLogSemFalha(texto);
        emit QuebraEncerrante(texto);
    } catch (const std::exception& erro) {
        GravarLogSemFalha(MensagemDe(erro));
    }
}

void TGravador::Trabalhar()
{
    // Whatever a pass raises (the queue's mark or failure record after the database's commit,
    // say) ends here, on this thread: said by signal, once while it repeats, and the pass is
    // tried again shortly. The row committed is found again by its ID: nothing is stored twice.
    try {
        Passo();
        FUltimoErroPasso.clear();
        return;
    } catch (const std::exception& erro) {
        ErroPasso(MensagemDe(erro));
    } catch (...) {
        ErroPasso(QStringLiteral("Erro desconhecido ao gravar abastecimentos da fila."));
    }
}

void TGravador::ErroPasso(const QString& AMensagem)
{
    GravarLogSemFalha(AMensagem);
    if (AMensagem != FUltimoErroPasso) {
        FUltimoErroPasso = AMensagem;
        emit Erro(AMensagem);
    }
    try {
        Agendar(1000);
    } catch (...) {
    }
}

void TGravador::Passo()
{
    if (!FGravacao)
        return;
    // However the pass ends (a wait after a failure included), what it changed is counted
    // once, here, on this thread: not at every tick, only after records came or went.
    struct TContagem {
        TGravador& G;
        ~TContagem() { G.InformarFila(); }
    } contagem{*this};
    if (FDesdePoda.elapsed() >= IntervaloPodaMs)
        Podar();
    if (FEsperaMs > 0 && FDesdeFalha.isValid() && FDesdeFalha.elapsed() < FEsperaMs) {
        Agendar(static_cast<int>(FEsperaMs - FDesdeFalha.elapsed()));
        return;
    }
    if (FDesdeReenvio.elapsed() >= FIntervaloReenvioMs)
        ReenviarRetidos(QStringLiteral("nova tentativa periódica"));

    std::optional<TRegistroFila> proximo;
    try {
        proximo = FFila->ProximoPendente();
    } catch (const std::exception& erro) {
        // The queue itself is busy or broken: tried again later; nothing is lost.
        GravarLogSemFalha(MensagemDe(erro));
        Agendar(1000);
        return;
    }
    if (!proximo && !FReenvioDevido) {
        // Nothing waits: the attachment stays for the next fuelling, since opening one costs
        // the server far more than the store itself. It goes at a failure, at Encerrar, and
        // after a long idle (a station's quiet night holds none).
        if (FConexao->Aberta() && FDesdeUso.isValid() && FDesdeUso.elapsed() >= FConexaoOciosaMaximaMs) {
            if (FTabela)
                FTabela->Fechar();
            FConexao->Fechar();
        }
        return;
    }

    ProvarConexaoOciosa();
    QString motivo;
    if (!Abrir(motivo)) {
        if (proximo)
            GravarLogSemFalha(Prefixo(*proximo) + QStringLiteral(": ") + motivo);
        FalhaBanco(motivo);
        return;
    }

    emit Lampada(TCorLampada::Lima);
    struct TFim {
        TGravador& G;
        ~TFim() { emit G.Lampada(TCorLampada::Cinza); }
    } fim{*this};

    // Whose fault each failure is; a row that failed waits there for the next one's verdict.
    TVereditoPasso veredito;
    bool gravouAlgum = false;
    bool interrompido = false;
    QElapsedTimer relogio;
    relogio.start();
    for (;;) {
        std::optional<TRegistroFila> registro;
        try {
            const auto& falhou = veredito.Pendente();
            registro = falhou ? FFila->ProximoPendente(falhou->Registro.Id) : FFila->ProximoPendente();
        } catch (const std::exception& erro) {
            GravarLogSemFalha(MensagemDe(erro));
            Agendar(1000);
            return;
        }
        if (!registro)
            break;
        const TGravacao g = FGravacao->Gravar(*registro, FOpcoes.CalcularLitros());
        const TVeredito v = veredito.Julgar(g, FBancoFalhando);
        if (g.Resultado == TResultadoGravacao::Gravado) {
            gravouAlgum = true;
            if (g.JaNoBanco)
                GravarLogSemFalha(QStringLiteral("Abastecimento já gravado no banco de dados (registro %1, bico %2, "
                                                 "IDABASTECIMENTO %3): não inserido de novo")
                                      .arg(g.Registro.Registro)
                                      .arg(g.Registro.Bico)
                                      .arg(g.Registro.IdAbastecimento.value_or(0)));
            FUltimoGravado = QDateTime::currentDateTime();
            FContarFila = true;
            emit Gravado();
            ProvarEncerrante(g.Registro);
            Restabelecido();
        } else if (g.Resultado != TResultadoGravacao::Vazia) {
            RegistrarFalha(g);
        }
        if (v.Acao == TAcaoGravador::Reter)
            Reter(v.Retido->Registro, v.Retido->Erro);
        if (v.Acao == TAcaoGravador::FalhaBanco) {
            FalhaBanco(v.Motivo);
            return;
        }
        // A row that failed waits for its verdict from the next one, however long it took.
        if (relogio.elapsed() >= OrcamentoMs && !veredito.Pendente()) {
            interrompido = true;
            Agendar(0);
            break;
        }
    }

    const auto& falhou = veredito.Pendente();
    if (falhou && !interrompido) {
        // No other record to tell by: it stays pending and is tried again after a wait,
        // said once.
        const QString texto = TextoFalhaIsolada(*falhou);
        if (texto + falhou->Erro != FUltimaRecusa) {
            FUltimaRecusa = texto + falhou->Erro;
            emit Erro(texto);
        }
        FEsperaMs = ProximaEspera(FEsperaMs, FEsperaMaximaMs);
        FDesdeFalha.start();
        Agendar(FEsperaMs);
    }
    if (gravouAlgum && FDesdeReenvio.elapsed() >= ReenvioAposGravacaoMs)
        ReenviarRetidos(QStringLiteral("outro registro gravado"));
    // The pending ones first: only a pass that got through them tries the set-aside ones.
    if (FReenvioDevido && !falhou && !interrompido)
        TentarRetidos(relogio);
}
