#include "settings/uSenhaDoDia.h"

#include "regional/TConfiguracaoRegional.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"

#include <cmath>
#include <limits>

// The sum of the code's second group must be formed with a 64-bit mantissa, as on the
// stations' x87: other precisions round some halfway cases differently.
static_assert(std::numeric_limits<long double>::digits == 64, "the day code needs x87 extended precision");

namespace {

// Rounds halfway cases to the even neighbour (the default rounding mode).
long long Arredondar(long double AValor) { return std::llrint(AValor); }

// A group of more than two characters keeps its second and third ones.
long long Encurtar(long long AValor)
{
    const QString texto = QString::number(AValor);
    return texto.size() > 2 ? texto.mid(1, 2).toLongLong() : AValor;
}

QString DoisDigitos(long long AValor) { return QString::number(Encurtar(AValor)).rightJustified(2, u'0'); }

}  // namespace

QDate DeslocarMeses(const QDate& AData, int AMeses)
{
    const long long total = static_cast<long long>(AData.year()) * 12 + (AData.month() - 1) + AMeses;
    const long long ano = total >= 0 ? total / 12 : -((-total + 11) / 12);
    const int mes = static_cast<int>(total - ano * 12) + 1;
    const int ultimoDia = QDate(static_cast<int>(ano), mes, 1).daysInMonth();
    return QDate(static_cast<int>(ano), mes, std::min(AData.day(), ultimoDia));
}

QString SenhaDoDia(const QDate& AHoje, const QDate& ABase)
{
    if (!AHoje.isValid() || !ABase.isValid())
        throw EErro(QStringLiteral("Senha do dia: data inválida."));

    // Whole years Y and then whole months T from the base date to today, by stepping back.
    int Y = 0, T = 0;
    if (ABase < AHoje) {
        QDate W = AHoje;
        int passos = 0;
        do {
            W = DeslocarMeses(W, -12);
            ++passos;
        } while (!(W < ABase));
        Y = passos - 1;
        W = DeslocarMeses(W, passos * 12);

        passos = 0;
        do {
            W = DeslocarMeses(W, -1);
            ++passos;
        } while (!(W < ABase));
        T = passos - 1;
    }
    if (Y == 0)
        throw EErro(QStringLiteral(
            "Senha do dia: a data base da senha deve estar mais de doze meses antes da data de hoje."));

    const int M = AHoje.month();
    const long long A = Arredondar(static_cast<long double>(T) / M);
    const int K = T % 2 != 0 ? 4 : 2;
    long double soma = static_cast<long double>(M) / Y * 10;
    soma += static_cast<long double>(T) / (M + Y);
    soma += static_cast<long double>(A) / K;
    const long long B2 = Arredondar(soma);
    const long long C = A + B2 - M;

    return DoisDigitos(A) + DoisDigitos(B2) + DoisDigitos(C);
}

QDate DataBaseSenha()
{
    const QString texto = ConfigSegredo(QStringLiteral("DataBaseSenha"));
    // The base date is a secret too: the message does not repeat it.
    const std::optional<TDataHora> base = texto.isEmpty() ? std::nullopt : TextoParaData(texto);
    if (!base)
        throw EErro(QStringLiteral("Senha do dia: a data base da senha (DataBaseSenha) não está configurada "
                                   "ou não é uma data válida."));
    return ValorParaData(*base);
}

QString SenhaDoDia() { return SenhaDoDia(QDate::currentDate(), DataBaseSenha()); }
