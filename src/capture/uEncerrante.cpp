#include "capture/uEncerrante.h"

#include "capture/uFilaAbastecimentos.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A totalizer or a pump shows litres to the millilitre at best.
constexpr int MaxDecimais = 3;

// How many decimals the value shows (up to MaxDecimais); a double's own noise is not a digit.
int Decimais(double AValor)
{
    double escala = 1;
    for (int d = 0; d < MaxDecimais; ++d, escala *= 10) {
        const double v = std::abs(AValor) * escala;
        if (std::abs(v - std::round(v)) <= 64 * std::numeric_limits<double>::epsilon() * std::max(1.0, v))
            return d;
    }
    return MaxDecimais;
}

}  // namespace

TTrechoEncerrante TrechoAte(double AEncerranteFinal, double ALitros)
{
    return {AEncerranteFinal - ALitros, AEncerranteFinal, ALitros};
}

TTrechoEncerrante TrechoDesde(double AEncerranteInicial, double ALitros)
{
    return {AEncerranteInicial, AEncerranteInicial + ALitros, ALitros};
}

double ToleranciaEncerrante(const TTrechoEncerrante& AAnterior, const TTrechoEncerrante& AAtual)
{
    // The readings' last digit is the finest of the numbers involved: a reading that happens to
    // be whole (10050) does not make the counter a whole-litre one.
    const int leituras = std::max({Decimais(AAnterior.Final), Decimais(AAtual.Inicial), Decimais(AAtual.Final),
                                   Decimais(AAtual.Litros)});
    const double unidade = std::pow(10.0, -leituras);
    const double unidadeLitros = std::pow(10.0, -Decimais(AAtual.Litros));
    // Two readings, half a unit each; the litres, half a unit of theirs; and the subtraction's
    // own noise at the counter's size.
    const double ruido = 1e-12 * std::max(std::abs(AAnterior.Final), std::abs(AAtual.Final));
    return unidade + unidadeLitros / 2 + ruido;
}

TConferenciaEncerrante ConferirEncerrante(const TTrechoEncerrante& AAnterior, const TTrechoEncerrante& AAtual)
{
    TConferenciaEncerrante c;
    c.Esperado = AAnterior.Final;
    c.Encontrado = AAtual.Inicial;
    const double tolerancia = ToleranciaEncerrante(AAnterior, AAtual);
    const double diferenca = AAtual.Inicial - AAnterior.Final;
    if (std::abs(diferenca) <= tolerancia)
        return c;
    if (diferenca > 0) {
        c.Quebra = TQuebraEncerrante::Lacuna;
        c.Litros = diferenca;
    } else if (AAtual.Inicial < AAnterior.Inicial - tolerancia) {
        // Back past the start of the previous fuelling: more than a repeat of it.
        c.Quebra = TQuebraEncerrante::Recuo;
    } else {
        c.Quebra = TQuebraEncerrante::Sobreposicao;
        c.Litros = std::min(AAnterior.Final, AAtual.Final) - AAtual.Inicial;
    }
    return c;
}

QString FormatarEncerrante(double AValor)
{
    return QString::number(AValor, 'f', 3).replace(u'.', u',');
}

QString TextoQuebraEncerrante(const QString& ABico, const TConferenciaEncerrante& C)
{
    switch (C.Quebra) {
    case TQuebraEncerrante::Nenhuma:
        return QString();
    case TQuebraEncerrante::Lacuna:
        return QStringLiteral("Lacuna no encerrante do bico %1: esperado %2, encontrado %3; faltam %4 L "
                              "(abastecimento não recebido)")
            .arg(ABico, FormatarEncerrante(C.Esperado), FormatarEncerrante(C.Encontrado), FormatarEncerrante(C.Litros));
    case TQuebraEncerrante::Sobreposicao:
        return QStringLiteral("Sobreposição no encerrante do bico %1: esperado %2, encontrado %3; %4 L repetidos "
                              "(abastecimento gravado duas vezes)")
            .arg(ABico, FormatarEncerrante(C.Esperado), FormatarEncerrante(C.Encontrado), FormatarEncerrante(C.Litros));
    case TQuebraEncerrante::Recuo:
        return QStringLiteral("Encerrante do bico %1 voltou: esperado %2, encontrado %3 (contador zerado ou bomba "
                              "trocada)")
            .arg(ABico, FormatarEncerrante(C.Esperado), FormatarEncerrante(C.Encontrado));
    }
    return QString();
}

TTrechoEncerrante TrechoDoRegistro(const TRegistroFila& R)
{
    return R.Forma == TFormaRegistro::PAF ? TrechoDesde(R.Encerrante, R.TotalLitros)
                                          : TrechoAte(R.Encerrante, R.TotalLitros);
}

QString TextoQuebraEntreRegistros(const TRegistroFila& AAnterior, const TRegistroFila& AAtual)
{
    const TConferenciaEncerrante c = ConferirEncerrante(TrechoDoRegistro(AAnterior), TrechoDoRegistro(AAtual));
    if (c.Quebra == TQuebraEncerrante::Nenhuma)
        return QString();
    return TextoQuebraEncerrante(AAtual.Bico, c) + QStringLiteral(", registro %1").arg(AAtual.Registro);
}
