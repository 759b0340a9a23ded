/*
 * Checks how dates, times and numbers are read and written under a region's settings, using the
 * Brazilian and United States ones side by side. Text goes in and an optional value comes out,
 * with an empty optional for unreadable text. Dates and times share one number, with whole days
 * before the decimal point and the time of day after it. Other tests cover the removal of the time
 * zone from Qt's time formats, first on fixed examples and then on the locales that Qt lists, and
 * the conversion to Windows-1252.
 */
#include "concentrator/uComInt.h"
#include "regional/TConfiguracaoRegional.h"

#include <gtest/gtest.h>

#include <QList>
#include <QLocale>
#include <QPair>

#include <ostream>

// Failures show texts, not their code units.
inline void PrintTo(const QString& ATexto, std::ostream* AS) { *AS << '"' << ATexto.toStdString() << '"'; }

namespace {

// Both are only read, so the tests can share them in any order.
const TConfiguracaoRegional BR = TConfiguracaoRegional::Brasil();
const TConfiguracaoRegional US = TConfiguracaoRegional::EstadosUnidos();

struct CasoData {
    const char* texto;
    bool brasil;
    int ano, mes, dia;  // ano 0: unreadable
};

TEST(Regional, DatasNaOrdemESeparadorDaRegiao)
{
    // Blanks around the text and single digits are accepted. "12/31/2026" fails in Brazil and
    // "14/03/2026" in the United States, because the order is fixed and neither 31 nor 14 is a
    // month. 29/02 depends on the leap year.
    const CasoData casos[] = {
        {"03/03/2026", true, 2026, 3, 3},
        {"31/12/1999", true, 1999, 12, 31},
        {" 1/2/2024 ", true, 2024, 2, 1},
        {"29/02/2024", true, 2024, 2, 29},
        {"29/02/2023", true, 0, 0, 0},
        {"12/31/2026", true, 0, 0, 0},
        {"2026-03-03", true, 0, 0, 0},
        {"", true, 0, 0, 0},
        {"3/14/2026", false, 2026, 3, 14},
        {"14/03/2026", false, 0, 0, 0},
    };
    for (const auto& c : casos) {
        const auto valor = TextoParaData(QString::fromUtf8(c.texto), c.brasil ? BR : US);
        // For an unreadable text the other fields of the row are not looked at.
        if (c.ano == 0) {
            EXPECT_FALSE(valor.has_value()) << c.texto;
        } else {
            // ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(valor.has_value()) << c.texto;
            EXPECT_EQ(ValorParaData(*valor), QDate(c.ano, c.mes, c.dia)) << c.texto;
        }
    }
}

TEST(Regional, DiaZeroE30DeDezembroDe1899)
{
    EXPECT_EQ(DataParaValor(QDate(1899, 12, 30)), 0.0);
    // 46084 is the number of days from 30/12/1899 to 03/03/2026.
    EXPECT_EQ(DataParaValor(QDate(2026, 3, 3)), 46084.0);
    // Half a day is noon, and the time of day must not move the date.
    EXPECT_EQ(ValorParaData(0.5), QDate(1899, 12, 30));
}

TEST(Regional, HorasComSeparadorDaRegiao)
{
    // "14:07" is 50820 seconds and "2:30 PM" is 52200: AM and PM are understood although the
    // region is Brazil, and "12:00 AM" is 0. "24:00" and "12:60" are out of range, and "14.07" has
    // the wrong separator.
    struct {
        const char* texto;
        int segundos;  // -1: unreadable
    } casos[] = {
        {"14:07", 14 * 3600 + 7 * 60}, {"00:01:05", 65}, {"23:59:59", 86399},
        {"24:00", -1},  {"12:60", -1},  {"", -1},  {"ab:cd", -1}, {"14.07", -1},
        {"2:30 PM", 14 * 3600 + 30 * 60}, {"12:00 AM", 0},
    };
    for (const auto& c : casos) {
        const auto valor = TextoParaHora(QString::fromUtf8(c.texto), BR);
        if (c.segundos < 0) {
            EXPECT_FALSE(valor.has_value()) << c.texto;
        } else {
            ASSERT_TRUE(valor.has_value()) << c.texto;
            // The value is a fraction of a day, so times 86400 it gives seconds. Fractions such as
            // 65/86400 are not exact in binary, hence the tolerance.
            EXPECT_NEAR(*valor * 86400.0, c.segundos, 1e-6) << c.texto;
        }
    }
}

TEST(Regional, TextoDeDataHoraOmiteAMeiaNoite)
{
    const TDataHora dia = DataParaValor(QDate(2026, 3, 3));
    EXPECT_EQ(DataHoraParaTexto(dia, BR), QStringLiteral("03/03/2026"));
    // Date and time are joined by plain addition: the date gives the whole part and HoraParaValor
    // the fraction. With a fraction of zero, as in the check above, the time is left out.
    EXPECT_EQ(DataHoraParaTexto(dia + HoraParaValor(QTime(14, 7, 30)), BR), QStringLiteral("03/03/2026 14:07:30"));
    EXPECT_EQ(DataHoraParaTexto(dia + HoraParaValor(QTime(14, 7, 30)), US), QStringLiteral("3/3/2026 2:07:30 PM"));
}

TEST(Regional, NumerosComSeparadorDecimalDaRegiao)
{
    // Thousands separators are refused, so "1.000,5" is unreadable in Brazil and not 1000.5.
    // Digits may be missing on one side of the comma but not on both: ",5" and "5," are numbers,
    // "," is not. An exponent needs digits before and after the "e". "1e400" is too large for a
    // double and counts as unreadable, not as infinity.
    struct {
        const char* texto;
        bool brasil;
        bool legivel;
        double valor;
    } casos[] = {
        {"4,599", true, true, 4.599},   {" 4,599 ", true, true, 4.599}, {"4,599e1", true, true, 45.99},
        {"-1", true, true, -1},         {"4.599", true, false, 0},      {"1.000,5", true, false, 0},
        {"", true, false, 0},           {"abc", true, false, 0},        {"4.599", false, true, 4.599},
        {"4,599", false, false, 0},     {"1,000.5", false, false, 0},   {",5", true, true, 0.5},
        {"5,", true, true, 5},          {"+,5", true, true, 0.5},       {"1E-2", true, true, 0.01},
        {",", true, false, 0},          {"+", true, false, 0},          {"1e", true, false, 0},
        {"1e+", true, false, 0},        {"e5", true, false, 0},         {"1,5,5", true, false, 0},
        {"1 5", true, false, 0},        {"\xD9\xA3", true, false, 0},   {"0x10", true, false, 0},
        {"inf", false, false, 0},       {"nan", false, false, 0},       {"1e400", true, false, 0},
    };
    for (const auto& c : casos) {
        const auto valor = TextoParaNumero(QString::fromUtf8(c.texto), c.brasil ? BR : US);
        EXPECT_EQ(valor.has_value(), c.legivel) << c.texto;
        // The EXPECT above does not stop the test, so the optional is checked again before use and
        // the remaining rows still run.
        if (c.legivel && valor) {
            EXPECT_DOUBLE_EQ(*valor, c.valor) << c.texto;
        }
    }
}

TEST(Regional, FormatoDeHoraSemFusoHorario)
{
    // With the letters t go the brackets that held only them and the blank or comma left at the
    // end, and "HH:mm t ss" keeps a single blank. Brackets around other content stay, as in
    // "(HH:mm) t", and so does a full stop. A format of nothing but "t" ends up empty.
    const struct {
        const char* formato;
        const char* esperado;
    } casos[] = {
        {"HH:mm:ss", "HH:mm:ss"},
        {"HH:mm:ss t", "HH:mm:ss"},
        {"HH:mm:ss tttt", "HH:mm:ss"},
        {"t HH:mm:ss", "HH:mm:ss"},
        {"t", ""},
        {"", ""},
        {"h:mm:ss AP t", "h:mm:ss AP"},
        {"h:mm:ss AP, t", "h:mm:ss AP"},
        {"HH:mm t ss", "HH:mm ss"},
        {"HH:mm:ss (t)", "HH:mm:ss"},
        {"APh:mm:ss [t]", "APh:mm:ss"},
        {"(HH:mm) t", "(HH:mm)"},
        {"HH 'h' mm 'min' ss 's' t", "HH 'h' mm 'min' ss 's'"},
        {"'Klock' H.mm:ss (t)", "'Klock' H.mm:ss"},
        {"H:mm:ss '\xD1\x87'. t", "H:mm:ss '\xD1\x87'."},
        {"H\xE6\x99\x82mm\xE5\x88\x86ss\xE7\xA7\x92 t", "H\xE6\x99\x82mm\xE5\x88\x86ss\xE7\xA7\x92"},
        // Quoted text is text, whatever letters it has.
        {"HH:mm 'at the' ss", "HH:mm 'at the' ss"},
        {"'t' HH:mm", "'t' HH:mm"},
        {"'o''clock t' HH t", "'o''clock t' HH"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(SemFusoHorario(QString::fromUtf8(c.formato)), QString::fromUtf8(c.esperado)) << c.formato;
}

// The format's letters and signs outside quoted text.
QString ForaDeCitacao(const QString& AFormato)
{
    QString fora;
    bool citacao = false;
    for (const QChar c : AFormato) {
        // A doubled quote inside quoted text switches the flag twice and so changes nothing:
        // 'o''clock t' HH leaves only the blank and HH.
        if (c == u'\'')
            citacao = !citacao;
        else if (!citacao)
            fora += c;
    }
    return fora;
}

TEST(Regional, HoraLongaDeTodaRegiaoSemFusoHorario)
{
    // Every locale Qt knows, and the system's own as DoSistema reads it.
    QList<QPair<QString, QString>> formatos;
    for (const QLocale& l : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory))
        formatos.append({l.name(), SemFusoHorario(l.timeFormat(QLocale::LongFormat))});
    // The system's own format goes through DoSistema and not through SemFusoHorario here, so this
    // also checks that DoSistema has already removed the zone.
    formatos.append({QStringLiteral("DoSistema"), TConfiguracaoRegional::DoSistema().FormatoHoraLonga});
    for (const auto& [nome, formato] : formatos) {
        const QString fora = ForaDeCitacao(formato);
        EXPECT_FALSE(fora.contains(u't')) << qPrintable(nome) << ": " << qPrintable(formato);
        // Brackets left empty would mean that the zone was taken out but not what surrounded it.
        EXPECT_FALSE(fora.contains(QLatin1String("()")) || fora.contains(QLatin1String("[]")))
            << qPrintable(nome) << ": " << qPrintable(formato);
        EXPECT_EQ(formato, formato.trimmed()) << qPrintable(nome);
        EXPECT_FALSE(formato.endsWith(u',')) << qPrintable(nome) << ": " << qPrintable(formato);
        // The seconds must survive the removal. In 14:07:30 neither hour nor minute can print
        // "30", so finding it proves that they did.
        EXPECT_TRUE(QTime(14, 7, 30).toString(formato).contains(QLatin1String("30")))
            << qPrintable(nome) << ": " << qPrintable(formato);
    }
}

TEST(Regional, TextoAnsiWindows1252)
{
    // The euro sign has a place in Windows-1252, byte 80, while U+4E2D has none and becomes a
    // question mark.
    const QByteArray ansi = TextoParaAnsi(QStringLiteral("ação € \u4E2D"));
    EXPECT_EQ(ansi, QByteArray("a\xE7\xE3o \x80 ?"));
    // The way back takes a pointer and a length. The replaced character is lost for good and stays
    // a question mark.
    EXPECT_EQ(AnsiParaTexto(ansi.constData(), static_cast<std::size_t>(ansi.size())), QStringLiteral("ação € ?"));
}

}  // namespace
