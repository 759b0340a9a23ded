#include "capture/uCicloCaptura.h"

#include "capture/uConexao.h"
#include "capture/uProximoCodigo.h"
#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "settings/uLog.h"

#include <QCoreApplication>

#include <cmath>
#include <exception>

namespace {

const QString NaoSalvou = QStringLiteral("Não foi possível salvar registro de abastecimento.");

QString MensagemDe(const std::exception& AErro)
{
    if (const auto* erro = dynamic_cast<const EErro*>(&AErro))
        return erro->Mensagem();
    return QString::fromUtf8(AErro.what());
}

// Reads and stores for at most this long per tick each, so the window stays responsive.
constexpr qint64 OrcamentoMs = 250;
constexpr int LeiturasPorTick = 50;

}  // namespace

QString FormatarHora(TDataHora AValor, bool ASegundos, const TConfiguracaoRegional& ARegional)
{
    // ValorParaHora takes the fraction only, so whole days drop out.
    const QTime hora = ValorParaHora(AValor);
    auto dois = [](int AValor) { return QStringLiteral("%1").arg(AValor, 2, 10, QLatin1Char('0')); };
    QString texto = dois(hora.hour()) + ARegional.SeparadorHora + dois(hora.minute());
    if (ASegundos)
        texto += ARegional.SeparadorHora + dois(hora.second());
    return texto;
}

TLinhaAbastecimento MapearAbastecimento(const IAbastecimento& A, bool ACalcularLitros, TDataHora AAgora)
{
    return MapearRegistroFila(RegistroDe(A, AAgora), ACalcularLitros);
}

TLinhaAbastecimento MapearAbastecimento(const IAbastecimentoPAF& A, bool ACalcularLitros, TDataHora AAgora)
{
    return MapearRegistroFila(RegistroDe(A, AAgora), ACalcularLitros);
}

// What one tick holds on to while it may pump messages.
struct TCicloCaptura::TContextoTick {
    std::uint64_t Geracao;
    std::shared_ptr<TConcentrador> Concentrador;
};

TCicloCaptura::TCicloCaptura(IOpcoesCaptura& AOpcoes, ILampada& ALampada, IExibicaoErro& AExibicao,
                             TConexao& AConexao, TFilaAbastecimentos& AFila, QObject* AParent)
    : QObject(AParent), FOpcoes(AOpcoes), FLampada(ALampada), FExibicao(AExibicao), FConexao(AConexao), FFila(AFila),
      FTabela(AConexao, &AExibicao), FGravacao(AFila, FTabela, AConexao)
{
    FTimer1.setObjectName(QStringLiteral("Timer1"));
    FTimer1.setInterval(1000);
    connect(&FTimer1, &QTimer::timeout, this, &TCicloCaptura::Timer1Timer);
}

TCicloCaptura::~TCicloCaptura()
{
    *FVivo = false;
}

void TCicloCaptura::DefinirPontoTeste(std::function<void(const char*)> APonto)
{
    FPonto = APonto;
    FGravacao.DefinirPontoTeste(std::move(APonto));
}

void TCicloCaptura::Iniciar()
{
    FAtivo = true;
    FTimer1.start();
    // Stored records are kept a week for diagnosis.
    try {
        FFila.Podar(7);
    } catch (const std::exception& erro) {
        Exibir(MensagemDe(erro));
    }
}

void TCicloCaptura::Exibir(const QString& AMensagem)
{
    FExibicao.ExibirErro(AMensagem);
}

void TCicloCaptura::Parar()
{
    FAtivo = false;
    ++FGeracao;
    FTimer1.stop();
}

void TCicloCaptura::Bombear()
{
    QCoreApplication::processEvents();
}

bool TCicloCaptura::Continuar(const std::shared_ptr<bool>& AVivo) const
{
    // Vivo first: when it is false, nothing of this object may be touched.
    if (!*AVivo)
        return false;
    if (!FTick)
        return true;  // a reader called on its own, outside a tick
    return FTick->Geracao == FGeracao && Concentrador.Obter() == FTick->Concentrador;
}

std::shared_ptr<TConcentrador> TCicloCaptura::ConcentradorDoTick() const
{
    if (FTick)
        return FTick->Concentrador;
    auto concentrador = Concentrador.Obter();
    if (!concentrador)
        throw EErro(QStringLiteral("Concentrador não disponível."));
    return concentrador;
}

void TCicloCaptura::Timer1Timer()
{
    // Ticks never nest: a tick that pumps messages does not start another one.
    if (FTick)
        return;
    const std::shared_ptr<bool> vivo = FVivo;
    const std::uint64_t geracao = FGeracao;
    ++FTicks;

    FLampada.Pintar(TCorLampada::Cinza);
    Bombear();
    // Stopped or destroyed meanwhile: the window has tidied up and wants no more of this tick.
    if (!*vivo || geracao != FGeracao)
        return;

    // Leftovers of an interrupted tick go: the open connection and an unsent row.
    if (FConexao.Aberta())
        FConexao.Fechar();
    if (FTabela.Aberta())
        FTabela.Fechar();

    if (!FOpcoes.IniciarLeitura()) {
        FLampada.Pintar(TCorLampada::Amarelo);
        return;
    }
    std::shared_ptr<TConcentrador> concentrador = Concentrador.Obter();
    const bool conectado = concentrador && concentrador->Conectado();
    emit EnlaceVerificado(conectado);
    if (!*vivo || geracao != FGeracao)
        return;
    bool pendentes = false;
    try {
        pendentes = FFila.TemPendentes();
    } catch (const std::exception& erro) {
        Exibir(MensagemDe(erro));
    }
    // Without the link, what is already queued still goes to the database.
    if (!conectado && !pendentes)
        return;

    FTimer1.stop();
    TContextoTick contexto{geracao, concentrador};
    FTick = &contexto;
    bool mais = false;
    // The timer runs again when the tick ends, also by an error; not when the window stopped
    // the cycle meanwhile, nor when the cycle itself is gone. With more records waiting, the
    // next tick follows at once.
    struct TFimTick {
        TCicloCaptura* Ciclo;
        const std::shared_ptr<bool>& Vivo;
        const bool& Mais;
        ~TFimTick()
        {
            if (!*Vivo)
                return;
            Ciclo->FTick = nullptr;
            if (!Ciclo->FAtivo)
                return;
            Ciclo->FTimer1.start();
            if (Mais)
                QTimer::singleShot(0, Ciclo, [Ciclo = Ciclo] {
                    if (Ciclo->FAtivo && !Ciclo->FTick)
                        Ciclo->Timer1Timer();
                });
        }
    } fimTick{this, vivo, mais};

    FLampada.Pintar(TCorLampada::Amarelo);
    Bombear();
    if (!Continuar(vivo))
        return;

    if (conectado) {
        // A backlog in the concentrator is read in one go, so that its records are stored
        // together over one connection.
        QElapsedTimer relogio;
        relogio.start();
        try {
            for (int i = 0; i < LeiturasPorTick && relogio.elapsed() < OrcamentoMs; ++i) {
                mais = FOpcoes.IdentVend() ? LerAbastecimentoPAF() : LerAbastecimento();
                if (!mais || !Continuar(vivo))
                    break;
            }
        } catch (const std::exception& erro) {
            if (!*vivo)
                return;
            Exibir(MensagemDe(erro));
        }
        if (!Continuar(vivo))
            return;
    }

    try {
        mais = GravarFila() || mais;
    } catch (const std::exception& erro) {
        if (!*vivo)
            return;
        Exibir(MensagemDe(erro));
    }
    if (!Continuar(vivo))
        return;

    FLampada.Pintar(TCorLampada::Cinza);
    Bombear();
}

bool TCicloCaptura::Enfileirar(const TRegistroFila& ARegistro)
{
    Ponto("lido");
    const bool novo = FFila.Enfileirar(ARegistro);
    Ponto("enfileirado");
    return novo;
}

bool TCicloCaptura::LerAbastecimento()
{
    const std::shared_ptr<TConcentrador> concentrador = ConcentradorDoTick();
    const std::shared_ptr<IAbastecimento> abastecimento = concentrador->LerAbastecimento();
    GravarLog(QStringLiteral("Inicio LerAbastecimento"));
    if (!TConcentrador::AbastecimentoValido(abastecimento)) {
        FLampada.Pintar(TCorLampada::Cinza);
        GravarLog(QStringLiteral("LerAbastecimento: Invalido"));
        GravarLog(QString(15, u' ') + abastecimento->StringLeitura());
        return false;
    }
    GravarLog(QStringLiteral("LerAbastecimento: Valido"));

    // Committed to the queue before anything else happens to it. A record the queue already
    // holds is the concentrator showing it again (a move that did not reach it, or a restart
    // after the queue took it): it is only moved past.
    const bool novo = Enfileirar(RegistroDe(*abastecimento, Agora()));
    if (FOpcoes.MoverPonteiro() && Concentrador.Obter() == concentrador) {
        concentrador->Incrementar();
        Ponto("incrementado");
        return true;
    }
    return novo;
}

bool TCicloCaptura::LerAbastecimentoPAF()
{
    const std::shared_ptr<TConcentrador> concentrador = ConcentradorDoTick();
    const std::shared_ptr<IAbastecimentoPAF> abastecimento = concentrador->LerAbastecimentoPAF();
    if (!TConcentrador::AbastecimentoValido(abastecimento))
        return false;
    // Never Incrementar here: a concentrator in this mode drops a record as it is read, and
    // one that does not shows the same record again, which the queue recognises.
    return Enfileirar(RegistroDe(*abastecimento, Agora()));
}

bool TCicloCaptura::GravarFila()
{
    const std::shared_ptr<bool> vivo = FVivo;
    if (FEsperaMs > 0 && FDesdeFalha.isValid() && FDesdeFalha.elapsed() < FEsperaMs)
        return false;
    if (!FFila.TemPendentes())
        return false;

    FLampada.Pintar(TCorLampada::Lima);
    Bombear();
    if (!Continuar(vivo))
        return false;

    // The view is closed on every way out: a row left behind by an error is never sent.
    struct TFecharTabela {
        TTabelaAbastecimento& Tabela;
        const std::shared_ptr<bool> Vivo;
        ~TFecharTabela()
        {
            if (*Vivo)
                Tabela.Fechar();
        }
    } fechar{FTabela, FVivo};

    QElapsedTimer relogio;
    relogio.start();
    for (;;) {
        const TGravacao g = FGravacao.GravarProximo(FOpcoes.CalcularLitros());
        const bool padrao = g.Registro.Forma == TFormaRegistro::Padrao;
        switch (g.Resultado) {
        case TResultadoGravacao::Vazia:
            return false;
        case TResultadoGravacao::Gravado:
            FEsperaMs = 0;
            if (FBancoFalhando) {
                FBancoFalhando = false;
                emit GravacaoRestabelecida();
            }
            break;
        case TResultadoGravacao::FalhaConexao:
            if (g.AntesDoInsert)
                GravarLog((padrao ? QStringLiteral("LerAbastecimento: ") : QStringLiteral("LerAbastecimentPAF: "))
                          + g.Erro);
            else if (padrao)
                GravarLog(QStringLiteral("LerAbastecimento/Post: ") + g.Erro);
            // The record stays pending as it is; the store waits a little longer each time.
            FEsperaMs = FEsperaMs == 0 ? 1000 : qMin(FEsperaMs * 2, FEsperaMaximaMs);
            FDesdeFalha.start();
            if (!FBancoFalhando) {
                FBancoFalhando = true;
                Exibir(g.Erro);
                emit GravacaoFalhou(g.Erro);
            }
            return false;
        case TResultadoGravacao::FalhaRegistro:
        case TResultadoGravacao::Retido:
            if (g.Recusado) {
                if (padrao)
                    GravarLog(QStringLiteral("LerAbastecimento/Post: ") + NaoSalvou);
                Exibir(NaoSalvou);
            } else {
                Exibir(g.Erro);
            }
            if (g.Resultado == TResultadoGravacao::FalhaRegistro)
                return false;  // tried again at the next tick
            {
                const QString texto = QStringLiteral("Abastecimento retido na fila: registro %1, bico %2: %3")
                                          .arg(g.Registro.Registro)
                                          .arg(g.Registro.Bico, g.Erro);
                GravarLog(texto);
                emit RegistroRetido(texto);
            }
            break;
        }
        if (!*vivo)
            return false;
        if (relogio.elapsed() >= OrcamentoMs)
            return FFila.TemPendentes();
    }
}
