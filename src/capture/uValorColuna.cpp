/*
 * Turns values into the form a table column holds and compares numbers read back with the ones
 * sent. ValorColuna picks a rule by the column's kind: numbers go through Numero, dates through
 * ValorDataHora, and text through TextoParaColunaAnsi. Whatever a rule cannot take ends in
 * ValorInvalido, which throws, so a caller gets either a storable value or an EErro. MesmoNumero
 * works apart from that path, with a tolerance chosen by the declared column type.
 */
#include "capture/uValorColuna.h"

#include "platform/platform.h"
#include "regional/TConfiguracaoRegional.h"
#include "settings/EErro.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

// Decimal(18,4): the largest magnitude the driver can scale into 64 bits.
constexpr double LimiteDecimal = 9.0e14;

[[noreturn]] void ValorInvalido(const TDefinicaoColuna& AColuna, const QVariant& AValor)
{
    // Both texts go into one arg call, so a "%2" inside the value itself is not replaced by the
    // column name.
    throw EErro(QStringLiteral("'%1' não é um valor válido para o campo %2.")
                    .arg(AValor.toString(), QString::fromLatin1(AColuna.Nome)));
}

// The value as a finite number, when it is one.
std::optional<double> Numero(const QVariant& AValor)
{
    bool ok = false;
    const double valor = AValor.toDouble(&ok);
    // NaN has to stop here: comparisons with it are false, so it would pass the Decimal limit test
    // below.
    if (!ok || !std::isfinite(valor))
        return std::nullopt;
    return valor;
}

std::optional<TDataHora> ValorDataHora(const QVariant& AValor)
{
    // Text is not parsed as a date: a string falls to the default and is refused by the caller.
    switch (AValor.typeId()) {
    case QMetaType::QDate:
        return AValor.toDate().isValid() ? std::optional(DataParaValor(AValor.toDate())) : std::nullopt;
    case QMetaType::QDateTime:
        return AValor.toDateTime().isValid() ? std::optional(DataHoraParaValor(AValor.toDateTime()))
                                             : std::nullopt;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const double valor = AValor.toDouble();
        // Numbers are taken as a TDataHora already, so only NaN and infinities are turned away.
        if (!std::isfinite(valor))
            return std::nullopt;
        return valor;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

QVariant ValorColuna(const TDefinicaoColuna& AColuna, int ALargura, const QVariant& AValor)
{
    // Obrigatoria is not consulted, so a null for a required column passes through as null.
    if (!AValor.isValid() || AValor.isNull())
        return QVariant();
    switch (AColuna.Tipo) {
    case TTipoColuna::Inteiro: {
        const auto valor = Numero(AValor);
        // Tested as a double before the cast, because casting an out-of-range double to an integer
        // is undefined. 12.0 gives 12, while 12.5 and 2147483648 are refused.
        if (!valor || *valor != std::trunc(*valor) || *valor < std::numeric_limits<qint32>::min()
            || *valor > std::numeric_limits<qint32>::max())
            ValorInvalido(AColuna, AValor);
        return QVariant(static_cast<qint32>(*valor));
    }
    case TTipoColuna::Decimal: {
        const auto valor = Numero(AValor);
        // The limit applies before rounding. 1.23456 scales to 12345.6, rounds to 12346 and is
        // stored as 1.2346.
        if (!valor || std::fabs(*valor) >= LimiteDecimal)
            ValorInvalido(AColuna, AValor);
        // Half away from zero at the fourth place.
        return QVariant(std::round(*valor * 10000.0) / 10000.0);
    }
    case TTipoColuna::Real: {
        const auto valor = Numero(AValor);
        if (!valor)
            ValorInvalido(AColuna, AValor);
        return QVariant(*valor);
    }
    case TTipoColuna::Texto:
        return QVariant(TextoParaColunaAnsi(AValor.toString(), ALargura));
    case TTipoColuna::Data: {
        const auto valor = ValorDataHora(AValor);
        // An unusable input and a failed conversion both end as an invalid QDate, so one test
        // covers them.
        const QDate data = valor ? ValorParaData(*valor) : QDate();
        if (!data.isValid())
            ValorInvalido(AColuna, AValor);
        return QVariant(data);
    }
    case TTipoColuna::DataHora: {
        const auto valor = ValorDataHora(AValor);
        const QDateTime dataHora = valor ? ValorParaDataHora(*valor) : QDateTime();
        if (!dataHora.isValid())
            ValorInvalido(AColuna, AValor);
        return QVariant(dataHora);
    }
    }
    // Reached only when Tipo holds a value outside the enum, since each case above returns or
    // throws.
    ValorInvalido(AColuna, AValor);
}

bool MesmoNumero(int ATipoBanco, int AEscala, const QVariant& AGravado, double ANosso)
{
    if (AGravado.isNull())
        return false;
    const double gravado = AGravado.toDouble();
    switch (ATipoBanco) {
    case TipoCampoBanco::Smallint:
    case TipoCampoBanco::Integer:
    case TipoCampoBanco::Bigint: {
        // Scaled integers (NUMERIC, DECIMAL): ours was rounded to the column's last decimal,
        // half a unit at most either way; the hair above it is the doubles' own error.
        const double unidade = std::pow(10.0, AEscala);
        // AEscala is negative for decimal places: -2 gives a unit of 0.01 and a tolerance of
        // 0.005, so 12.344 sent and 12.34 read back match.
        return std::fabs(gravado - ANosso) <= unidade * 0.5 * (1 + 1e-6);
    }
    case TipoCampoBanco::Float: {
        // As float, give or take the last bit (a literal may reach it through another rounding).
        const float nosso = static_cast<float>(ANosso);
        return std::fabs(static_cast<float>(gravado) - nosso)
               <= std::numeric_limits<float>::epsilon() * std::max(1.0f, std::fabs(nosso));
    }
    case TipoCampoBanco::Double:
        // The tolerance is relative above 1 and absolute below it, so numbers near zero are not
        // held to an impossibly small difference.
        return std::fabs(gravado - ANosso) <= 1e-12 * std::max(1.0, std::fabs(ANosso));
    default:
        return std::fabs(gravado - ANosso) <= 1e-9 * std::max(1.0, std::fabs(ANosso));
    }
}

QString TextoParaColunaAnsi(const QString& ATexto, int ALargura)
{
    std::string ansi = Plataforma::Utf8ParaAnsi(ATexto.toStdString());
    // The cut is made on the ANSI bytes, not on the UTF-8 ones, where an accented letter takes
    // more than one. A negative width means no cut; 0 empties the text.
    if (ALargura >= 0 && ansi.size() > static_cast<size_t>(ALargura))
        ansi.resize(static_cast<size_t>(ALargura));
    return QString::fromStdString(Plataforma::AnsiParaUtf8(ansi));
}
