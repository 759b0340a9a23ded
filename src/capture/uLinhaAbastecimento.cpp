/*
 * Turns a queued record into a table row: most values are copied, the two times become text, and
 * the volume is either kept or recomputed. An unreadable time is refused first, then a volume that
 * cannot be computed, so a failing record raises EErro and yields no row.
 */
#include "capture/uLinhaAbastecimento.h"

#include "regional/EErro.h"

#include <QTime>

#include <cmath>

QString FormatarHora(TDataHora AValor, bool ASegundos, const TConfiguracaoRegional& ARegional)
{
    // ValorParaHora takes the fraction only, so whole days drop out.
    const QTime hora = ValorParaHora(AValor);
    // Pads to two digits, so 7 h 5 min gives 07 and 05 around the separator.
    auto dois = [](int AValor) { return QStringLiteral("%1").arg(AValor, 2, 10, QLatin1Char('0')); };
    QString texto = dois(hora.hour()) + ARegional.SeparadorHora + dois(hora.minute());
    if (ASegundos)
        texto += ARegional.SeparadorHora + dois(hora.second());
    return texto;
}

namespace {

double Litros(double ATotalDinheiro, double APrecoUnitario, double ATotalLitros, bool ACalcular)
{
    // The recorded volume passes through unchecked, even when the price is zero.
    if (!ACalcular)
        return ATotalLitros;
    // A zero price would store an infinite or undefined volume; it is this row's error instead.
    if (APrecoUnitario == 0)
        throw EErro(QStringLiteral("Preço unitário zero: não é possível calcular a quantidade de litros."));
    const double litros = ATotalDinheiro / APrecoUnitario;
    // Catches what the zero test lets through: a NaN operand, or a price so small that the
    // division overflows.
    if (!std::isfinite(litros))
        throw EErro(QStringLiteral("Quantidade de litros inválida."));
    return litros;
}

}  // namespace

TLinhaAbastecimento MapearRegistroFila(const TRegistroFila& R, bool ACalcularLitros)
{
    // Must precede the formatting below, as FormatarHora has no test for this marker.
    if (R.Hora == TRegistroFila::HoraIlegivel)
        throw EErro(QStringLiteral("Hora do abastecimento ilegível; veja a leitura do concentrador."));
    TLinhaAbastecimento l;
    l.CodEmpresa = 1;
    l.TotalDinheiro = R.TotalDinheiro;
    l.TotalLitros = Litros(R.TotalDinheiro, R.PrecoUnitario, R.TotalLitros, ACalcularLitros);
    l.PrecoPorLitro = R.PrecoUnitario;
    l.TempoAbastec = FormatarHora(R.Tempo, true);
    l.Data = R.Data;
    l.Hora = FormatarHora(R.Hora, false);
    l.StringLeitura = R.StringLeitura;
    l.Registro = R.Registro;
    l.Encerrante = R.Encerrante;
    l.NrBico = R.Bico;
    l.DataHoraSistema = R.LidoEm;
    l.Status = QStringLiteral("P");
    l.ComIdentificacao = R.Forma == TFormaRegistro::PAF;
    // For other forms both texts stay empty, even if the record carries them.
    if (l.ComIdentificacao) {
        l.Frentista = R.Frentista;
        l.Cliente = R.Cliente;
    }
    return l;
}

