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

double Litros(double ATotalDinheiro, double APrecoUnitario, double ATotalLitros, bool ACalcular)
{
    if (!ACalcular)
        return ATotalLitros;
    // A zero price would store an infinite or undefined volume; it is this tick's error instead.
    if (APrecoUnitario == 0)
        throw EErro(QStringLiteral("Preço unitário zero: não é possível calcular a quantidade de litros."));
    const double litros = ATotalDinheiro / APrecoUnitario;
    if (!std::isfinite(litros))
        throw EErro(QStringLiteral("Quantidade de litros inválida."));
    return litros;
}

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
    TLinhaAbastecimento l;
    l.CodEmpresa = 1;
    l.TotalDinheiro = A.TotalDinheiro();
    l.TotalLitros = Litros(A.TotalDinheiro(), A.PrecoUnitario(), A.TotalLitros(), ACalcularLitros);
    l.PrecoPorLitro = A.PrecoUnitario();
    l.TempoAbastec = FormatarHora(A.Tempo(), true);
    l.Data = std::trunc(A.DataHora());
    l.Hora = FormatarHora(A.DataHora(), false);
    l.StringLeitura = A.StringLeitura();
    l.Registro = A.Registro();
    l.Encerrante = A.Encerrante();
    l.NrBico = A.Canal();
    l.DataHoraSistema = AAgora;
    l.Status = QStringLiteral("P");
    return l;
}

TLinhaAbastecimento MapearAbastecimento(const IAbastecimentoPAF& A, bool ACalcularLitros, TDataHora AAgora)
{
    TLinhaAbastecimento l;
    l.CodEmpresa = 1;
    l.TotalDinheiro = A.TotalDinheiro();
    l.TotalLitros = Litros(A.TotalDinheiro(), A.PrecoUnitario(), A.TotalLitros(), ACalcularLitros);
    l.PrecoPorLitro = A.PrecoUnitario();
    l.TempoAbastec = FormatarHora(A.Tempo(), true);
    l.Data = A.Data();
    l.Hora = FormatarHora(A.Hora(), false);
    l.StringLeitura = A.StringLeitura();
    l.Registro = A.Registro();
    l.Encerrante = A.EncerranteI();
    l.NrBico = A.CodBico();
    l.DataHoraSistema = AAgora;
    l.Status = QStringLiteral("P");
    l.ComIdentificacao = true;
    l.Frentista = A.Tag1();
    l.Cliente = A.Tag2();
    return l;
}

// What one tick holds on to while it may pump messages.
struct TCicloCaptura::TContextoTick {
    std::uint64_t Geracao;
    std::shared_ptr<TConcentrador> Concentrador;
};

TCicloCaptura::TCicloCaptura(IOpcoesCaptura& AOpcoes, ILampada& ALampada, IExibicaoErro& AExibicao,
                             TConexao& AConexao, QObject* AParent)
    : QObject(AParent), FOpcoes(AOpcoes), FLampada(ALampada), FConexao(AConexao), FTabela(AConexao, &AExibicao)
{
    FTimer1.setObjectName(QStringLiteral("Timer1"));
    FTimer1.setInterval(1000);
    connect(&FTimer1, &QTimer::timeout, this, &TCicloCaptura::Timer1Timer);
}

TCicloCaptura::~TCicloCaptura()
{
    *FVivo = false;
}

void TCicloCaptura::Iniciar()
{
    FAtivo = true;
    FTimer1.start();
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
    if (!concentrador || !concentrador->Conectado())
        return;

    FTimer1.stop();
    TContextoTick contexto{geracao, concentrador};
    FTick = &contexto;
    // The timer runs again when the tick ends, also by an error; not when the window stopped
    // the cycle meanwhile, nor when the cycle itself is gone.
    struct TFimTick {
        TCicloCaptura* Ciclo;
        const std::shared_ptr<bool>& Vivo;
        ~TFimTick()
        {
            if (!*Vivo)
                return;
            Ciclo->FTick = nullptr;
            if (Ciclo->FAtivo)
                Ciclo->FTimer1.start();
        }
    } fimTick{this, vivo};

    FLampada.Pintar(TCorLampada::Amarelo);
    Bombear();
    if (!Continuar(vivo))
        return;

    if (FOpcoes.IdentVend())
        LerAbastecimentoPAF();
    else
        LerAbastecimento();
    if (!Continuar(vivo))
        return;

    FLampada.Pintar(TCorLampada::Cinza);
    Bombear();
}

void TCicloCaptura::LerAbastecimento()
{
    const std::shared_ptr<bool> vivo = FVivo;
    const std::shared_ptr<TConcentrador> concentrador = ConcentradorDoTick();
    const std::shared_ptr<IAbastecimento> abastecimento = concentrador->LerAbastecimento();
    GravarLog(QStringLiteral("Inicio LerAbastecimento"));
    if (!TConcentrador::AbastecimentoValido(abastecimento)) {
        FLampada.Pintar(TCorLampada::Cinza);
        GravarLog(QStringLiteral("LerAbastecimento: Invalido"));
        GravarLog(QString(15, u' ') + abastecimento->StringLeitura());
        return;
    }
    GravarLog(QStringLiteral("LerAbastecimento: Valido"));

    FLampada.Pintar(TCorLampada::Lima);
    Bombear();
    // Stopped while pumping: nothing is stored, and the record is still in the concentrator.
    if (!Continuar(vivo))
        return;

    Gravar(*abastecimento, QStringLiteral("LerAbastecimento: "), true);
    // A box shown during the apply pumps messages too; a cycle destroyed there is not touched.
    if (!*vivo)
        return;

    // Only a committed row lets the concentrator move on: a record whose store failed stays
    // there and the next tick tries it again.
    if (FOpcoes.MoverPonteiro() && Concentrador.Obter() == concentrador)
        concentrador->Incrementar();
}

void TCicloCaptura::LerAbastecimentoPAF()
{
    const std::shared_ptr<bool> vivo = FVivo;
    const std::shared_ptr<TConcentrador> concentrador = ConcentradorDoTick();
    const std::shared_ptr<IAbastecimentoPAF> abastecimento = concentrador->LerAbastecimentoPAF();
    if (!TConcentrador::AbastecimentoValido(abastecimento))
        return;

    FLampada.Pintar(TCorLampada::Lima);
    Bombear();
    if (!Continuar(vivo))
        return;

    Gravar(*abastecimento, QStringLiteral("LerAbastecimentPAF: "), false);
}

template <typename TRegistro>
void TCicloCaptura::Gravar(const TRegistro& AAbastecimento, const QString& APrefixoAbrir, bool ALogarPost)
{
    try {
        FTabela.Abrir();
    } catch (const std::exception& erro) {
        FTabela.Fechar();
        const QString mensagem = MensagemDe(erro);
        GravarLog(APrefixoAbrir + mensagem);
        throw EErro(mensagem);
    }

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

    FTabela.Acrescentar();
    FTabela.Definir(TColunaAbast::IDABASTECIMENTO, ProximoCodigo(FConexao));
    const TLinhaAbastecimento l = MapearAbastecimento(AAbastecimento, FOpcoes.CalcularLitros());
    FTabela.Definir(TColunaAbast::CODEMPRESA, l.CodEmpresa);
    FTabela.Definir(TColunaAbast::TOTALDINHEIRO, l.TotalDinheiro);
    FTabela.Definir(TColunaAbast::TOTALLITROS, l.TotalLitros);
    FTabela.Definir(TColunaAbast::PRECOPORLITRO, l.PrecoPorLitro);
    FTabela.Definir(TColunaAbast::TEMPOABASTEC, l.TempoAbastec);
    FTabela.Definir(TColunaAbast::DATA, l.Data);
    FTabela.Definir(TColunaAbast::HORA, l.Hora);
    FTabela.Definir(TColunaAbast::STRINGLEITURA, l.StringLeitura);
    FTabela.Definir(TColunaAbast::REGISTRO, l.Registro);
    FTabela.Definir(TColunaAbast::ENCERRANTE, l.Encerrante);
    FTabela.Definir(TColunaAbast::NRBICO, l.NrBico);
    FTabela.Definir(TColunaAbast::DATAHORASISTEMA, l.DataHoraSistema);
    FTabela.Definir(TColunaAbast::STATUS, l.Status);
    if (l.ComIdentificacao) {
        FTabela.Definir(TColunaAbast::FRENTISTA, l.Frentista);
        FTabela.Definir(TColunaAbast::CLIENTE, l.Cliente);
    }

    try {
        FTabela.Postar();
        if (FTabela.AplicarAtualizacoes() != 0)
            throw EErro(NaoSalvou);
    } catch (const std::exception& erro) {
        const QString mensagem = MensagemDe(erro);
        if (ALogarPost)
            GravarLog(QStringLiteral("LerAbastecimento/Post: ") + mensagem);
        throw EErro(mensagem);
    }
}
