// The machine's regional settings (date order and separators, decimal separator,
// short-date and long-time formats) and the date-time value the program passes around:
// days since 30 December 1899, the time of day being the fraction.
// One place reads them from the system; tests replace them with fixed settings.
#pragma once

#include <QChar>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <optional>

enum class TOrdemData { DiaMesAno, MesDiaAno, AnoMesDia };

struct TConfiguracaoRegional {
    TOrdemData OrdemData = TOrdemData::DiaMesAno;
    QChar SeparadorData = u'/';
    QChar SeparadorHora = u':';
    QChar SeparadorDecimal = u',';
    QChar SeparadorMilhar = u'.';
    // Qt format texts (QDate::toString / QTime::toString).
    QString FormatoDataCurta = QStringLiteral("dd/MM/yyyy");
    QString FormatoHoraLonga = QStringLiteral("HH:mm:ss");

    // What the system says now (Windows: the user locale; elsewhere LC_* through QLocale).
    static TConfiguracaoRegional DoSistema();
    // Fixed settings for tests and tools.
    static TConfiguracaoRegional Brasil();        // dd/MM/yyyy, HH:mm:ss, decimal ','
    static TConfiguracaoRegional EstadosUnidos(); // M/d/yyyy, h:mm:ss AP, decimal '.'

    // The settings in force; read from the system on first use.
    static const TConfiguracaoRegional& Atual();
    // Replaces the settings in force (tests); main thread only.
    static void Definir(const TConfiguracaoRegional& AConfiguracao);
};

// A Qt time format without its time-zone field ("t"), the blanks around it and the brackets or
// comma that only went with it; quoted text is kept as it is.
QString SemFusoHorario(const QString& AFormato);

// --- date-time values --------------------------------------------------------

using TDataHora = double;

TDataHora DataParaValor(const QDate& AData);
TDataHora HoraParaValor(const QTime& AHora);
TDataHora DataHoraParaValor(const QDateTime& ADataHora);
QDate ValorParaData(TDataHora AValor);
// The time of day of the value's fraction, to the millisecond.
QTime ValorParaHora(TDataHora AValor);
QDateTime ValorParaDataHora(TDataHora AValor);
TDataHora Agora();

// A date text in the regional order and separator: two or three numbers (a missing year is
// this year; a two-digit year is taken within 50 years of today). nullopt when unreadable.
std::optional<TDataHora> TextoParaData(const QString& ATexto,
                                      const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual());
// A time text with the regional time separator: hours and minutes, optionally seconds
// and milliseconds, optionally AM/PM. The fraction of a day; nullopt when unreadable.
std::optional<TDataHora> TextoParaHora(const QString& ATexto,
                                      const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual());

// The default date-time text: short date, a blank and the long time; the time is left out
// when the value is exactly midnight.
QString DataHoraParaTexto(TDataHora AValor,
                          const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual());

// A floating-point text with the regional decimal separator: blanks around it and an
// exponent allowed, thousands separators not. nullopt when unreadable.
std::optional<double> TextoParaNumero(const QString& ATexto,
                                     const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual());
