#include "capture/uCicloCaptura.h"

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
    std::shared_ptr<bool> Vivo;
    std::uint64_t Geracao;
    std::shared_ptr<TConcentrador> Concentrador;
};

TCicloCaptura::TCicloCaptura(IOpcoesCaptura& AOpcoes, ILampadaLeitura& ALampada, TConexaoBanco& AConexao,
                             TTabelaAbastecimento& ATabela, QObject* AParent)
    : QObject(AParent), FOpcoes(AOpcoes), FLampada(ALampada), FConexao(AConexao), FTabela(ATabela)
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

bool TCicloCaptura::Continuar() const
{
    // Vivo first: when it is false, nothing of this object may be touched.
    if (!FTick || !*FTick->Vivo)
        return false;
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

    FLampada.DefinirCor(CoresCaptura::Cinza);
    Bombear();
    if (!*vivo || geracao != FGeracao)
        return;

    // Leftovers of an interrupted tick go: the open connection and an unsent row.
    FTabela.Fechar();
    FConexao.Fechar();

    if (!FOpcoes.IniciarLeitura()) {
        FLampada.DefinirCor(CoresCaptura::Amarelo);
        return;
    }
    std::shared_ptr<TConcentrador> concentrador = Concentrador.Obter();
    if (!concentrador || !concentrador->Conectado())
        return;

    FTimer1.stop();
    TContextoTick contexto{vivo, geracao, concentrador};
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

    FLampada.DefinirCor(CoresCaptura::Amarelo);
    Bombear();
    if (!Continuar())
        return;

    if (FOpcoes.IdentVend())
        LerAbastecimentoPAF();
    else
        LerAbastecimento();
    if (!Continuar())
        return;

    FLampada.DefinirCor(CoresCaptura::Cinza);
    Bombear();
}

void TCicloCaptura::LerAbastecimento()
{
    const std::shared_ptr<TConcentrador> concentrador = ConcentradorDoTick();
    const std::shared_ptr<IAbastecimento> abastecimento = concentrador->LerAbastecimento();
    GravarLog(QStringLiteral("Inicio LerAbastecimento"));
    if (!TConcentrador::AbastecimentoValido(abastecimento)) {
        FLampada.DefinirCor(CoresCaptura::Cinza);
        GravarLog(QStringLiteral("LerAbastecimento: Invalido"));
        GravarLog(QString(15, u' ') + abastecimento->StringLeitura());
        return;
    }
    GravarLog(QStringLiteral("LerAbastecimento: Valido"));

    FLampada.DefinirCor(CoresCaptura::Lima);
    Bombear();
    // Stopped while pumping: nothing stored, and the record is still in the concentrator.
    if (FTick && !Continuar())
        return;

    Gravar(MapearAbastecimento(*abastecimento, FOpcoes.CalcularLitros()), true);
    if (FTick && !*FTick->Vivo)
        return;

    // Only a committed row lets the concentrator move on: a record whose store failed stays
    // there and the next tick tries it again.
    if (FOpcoes.MoverPonteiro() && Concentrador.Obter() == concentrador)
        concentrador->Incrementar();
}

void TCicloCaptura::LerAbastecimentoPAF()
{
    const std::shared_ptr<TConcentrador> concentrador = ConcentradorDoTick();
    const std::shared_ptr<IAbastecimentoPAF> abastecimento = concentrador->LerAbastecimentoPAF();
    if (!TConcentrador::AbastecimentoValido(abastecimento))
        return;

    FLampada.DefinirCor(CoresCaptura::Lima);
    Bombear();
    if (FTick && !Continuar())
        return;

    Gravar(MapearAbastecimento(*abastecimento, FOpcoes.CalcularLitros()), false);
}

void TCicloCaptura::Gravar(TLinhaAbastecimento ALinha, bool APadrao)
{
    // TODO database chain
    (void)ALinha;
    (void)APadrao;
}
