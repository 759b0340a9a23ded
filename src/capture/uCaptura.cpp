/*
 * Turns a fuelling into a table row and formats times of day. Both mapping overloads first reduce
 * their interface to one queue record, so a single routine works out the columns for either
 * reader.
 */
#include "capture/uCaptura.h"

#include "capture/uGravacaoFila.h"
#include "concentrator/uComInt.h"

QString FormatarHora(TDataHora AValor, bool ASegundos, const TConfiguracaoRegional& ARegional)
{
    // ValorParaHora takes the fraction only, so whole days drop out.
    const QTime hora = ValorParaHora(AValor);
    // Pads to two digits: 9:05:07 becomes 09:05:07 when the separator is a colon.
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
