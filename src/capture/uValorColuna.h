// The fuelling table's value rules, apart from the SQL: what a column of each kind takes and
// how a value is stored there, and whether a number read back is the one sent.
#pragma once

#include <QString>
#include <QVariant>

enum class TTipoColuna { Inteiro, Decimal, Real, Texto, Data, DataHora };

struct TDefinicaoColuna {
    const char* Nome;
    TTipoColuna Tipo;
    bool Obrigatoria;
};

// RDB$FIELD_TYPE codes, as the database declares its columns.
namespace TipoCampoBanco {
constexpr int Smallint = 7;
constexpr int Integer = 8;
constexpr int Float = 10;
constexpr int Char = 14;
constexpr int Bigint = 16;
constexpr int Double = 27;
constexpr int Varchar = 37;
}  // namespace TipoCampoBanco

// A value as the column holds it: text in the ANSI code page, cut to ALargura characters;
// decimals rounded to 4 places, half away from zero; integers whole and within 32 bits; dates
// keep only the day. Dates and date-times take TDataHora (double), QDate or QDateTime. An
// invalid or null QVariant gives null. Raises EErro naming the column when it cannot take it.
QVariant ValorColuna(const TDefinicaoColuna& AColuna, int ALargura, const QVariant& AValor);

// Whether a number read back from a column of this declared type and scale is the one sent
// (ours, before the database rounded it).
bool MesmoNumero(int ATipoBanco, int AEscala, const QVariant& AGravado, double ANosso);

// Text as a column of ALargura characters in the ANSI code page holds it: characters the
// code page lacks become '?', and the text is cut to the width. The result is that text again.
QString TextoParaColunaAnsi(const QString& ATexto, int ALargura);
