/*
 * Converts dates, times and numbers between the operator's text and plain doubles, following a set
 * of regional settings. A date-time value holds days in its whole part and the time as a fraction
 * of a day. One shared setting starts from the system's locale and is replaced whole by Definir,
 * but the text functions use the setting passed to them, not the shared one. The text readers give
 * nullopt, not an exception, when a text does not fit entirely.
 */
#include "regional/TConfiguracaoRegional.h"

#include <QLocale>
#include <cmath>
#include <memory>

namespace {

// 30 December 1899, day 0 of the date-time value.
constexpr qint64 DiaJulianoZero = 2415019;
// 24 * 60 * 60 * 1000.
constexpr qint64 MsPorDia = 86400000;

// Returns the pointer itself by reference, so that Definir can put another object in its place.
std::unique_ptr<TConfiguracaoRegional>& ConfiguracaoAtual()
{
    // Initialised once, thread-safely, with what the system says.
    static std::unique_ptr<TConfiguracaoRegional> atual =
        std::make_unique<TConfiguracaoRegional>(TConfiguracaoRegional::DoSistema());
    return atual;
}

// The first character that is not a letter, a quote or a blank: "dd/MM/yyyy" gives '/', "h:mm:ss
// AP" gives ':'. A format with none gives APadrao.
QChar PrimeiroSeparador(const QString& AFormato, QChar APadrao)
{
    for (const QChar c : AFormato)
        if (!c.isLetter() && c != u'\'' && !c.isSpace())
            return c;
    return APadrao;
}

}  // namespace

// By hand, not with QRegularExpression: the first use may come on the reader's or the writer's
// thread, and the Qt for MinGW keeps the expressions' JIT stack in a thread_local that breaks
// when such a thread ends.
QString SemFusoHorario(const QString& AFormato)
{
    const qsizetype n = AFormato.size();
    QString texto;
    bool citacao = false;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = AFormato[i];
        // Quoted text is literal, so a 't' inside it is not the zone and is copied. A doubled
        // quote toggles twice and leaves the state as it was.
        if (c == u'\'')
            citacao = !citacao;
        if (citacao || c != u't') {
            texto += c;
            ++i;
            continue;
        }
        // The zone's letters, the blanks around them, and brackets that held only the zone.
        while (i < n && AFormato[i] == u't')
            ++i;
        // The cut grows both ways: inicio moves back over what is already in texto, fim forward
        // over what is still unread. In "h:mm:ss AP t", inicio goes from 11 to 10 and fim is 12,
        // the end, which leaves "h:mm:ss AP".
        qsizetype inicio = texto.size();
        qsizetype fim = i;
        const auto brancosEmVolta = [&] {
            while (inicio > 0 && texto[inicio - 1].isSpace())
                --inicio;
            while (fim < n && AFormato[fim].isSpace())
                ++fim;
        };
        brancosEmVolta();
        // In "HH:mm:ss (t)" the brackets now touch the cut, so they go too, and then the blank
        // before them: "HH:mm:ss" remains. Brackets with anything else inside stay.
        if (inicio > 0 && fim < n
            && ((texto[inicio - 1] == u'(' && AFormato[fim] == u')') || (texto[inicio - 1] == u'[' && AFormato[fim] == u']'))) {
            --inicio;
            ++fim;
            brancosEmVolta();
        }
        // Must be worked out before the truncate, which removes the evidence. It is what turns
        // "HH:mm t AP" into "HH:mm AP" and not "HH:mmAP".
        const bool separava = inicio < texto.size() || fim > i;
        texto.truncate(inicio);
        // "AP, t": the comma only led to the zone.
        if (fim == n && texto.endsWith(u','))
            texto.chop(1);
        // Between two fields one blank stays.
        if (separava && !texto.isEmpty() && fim < n)
            texto += u' ';
        i = fim;
    }
    return texto.trimmed();
}

TConfiguracaoRegional TConfiguracaoRegional::DoSistema()
{
    // QLocale::system() reads the Windows user locale there and LC_* elsewhere.
    const QLocale sistema = QLocale::system();
    TConfiguracaoRegional r;
    r.FormatoDataCurta = sistema.dateFormat(QLocale::ShortFormat);
    const qsizetype d = r.FormatoDataCurta.indexOf(u'd');
    const qsizetype m = r.FormatoDataCurta.indexOf(u'M');
    const qsizetype a = r.FormatoDataCurta.indexOf(u'y');
    // The order comes from where each letter first appears: "yyyy-MM-dd" has y first, "M/d/yyyy"
    // has M at 0 before d at 2, and the rest counts as day first.
    if (a >= 0 && a < m && a < d)
        r.OrdemData = TOrdemData::AnoMesDia;
    else if (m >= 0 && m < d)
        r.OrdemData = TOrdemData::MesDiaAno;
    else
        r.OrdemData = TOrdemData::DiaMesAno;
    r.SeparadorData = PrimeiroSeparador(r.FormatoDataCurta, u'/');

    // Qt's long time format carries the time zone ("t"); the program's texts never do.
    r.FormatoHoraLonga = SemFusoHorario(sistema.timeFormat(QLocale::LongFormat));
    r.SeparadorHora = PrimeiroSeparador(r.FormatoHoraLonga, u':');

    const QString decimal = sistema.decimalPoint();
    // The locale gives a string but the setting holds one character, so only the first is kept.
    r.SeparadorDecimal = decimal.isEmpty() ? QChar(u'.') : decimal.at(0);
    const QString milhar = sistema.groupSeparator();
    r.SeparadorMilhar = milhar.isEmpty() ? QChar(u',') : milhar.at(0);
    return r;
}

TConfiguracaoRegional TConfiguracaoRegional::Brasil()
{
    // The type's own default values are the Brazilian settings; changing them changes this result.
    return TConfiguracaoRegional{};
}

TConfiguracaoRegional TConfiguracaoRegional::EstadosUnidos()
{
    // The order and separators guide reading while the two formats guide writing. They must agree,
    // or a text written with this setting would not read back as the same value.
    TConfiguracaoRegional r;
    r.OrdemData = TOrdemData::MesDiaAno;
    r.SeparadorData = u'/';
    r.SeparadorHora = u':';
    r.SeparadorDecimal = u'.';
    r.SeparadorMilhar = u',';
    r.FormatoDataCurta = QStringLiteral("M/d/yyyy");
    r.FormatoHoraLonga = QStringLiteral("h:mm:ss AP");
    return r;
}

const TConfiguracaoRegional& TConfiguracaoRegional::Atual()
{
    return *ConfiguracaoAtual();
}

// The previous object is destroyed here, so a reference taken from Atual() before this call must
// not be used after it.
void TConfiguracaoRegional::Definir(const TConfiguracaoRegional& AConfiguracao)
{
    ConfiguracaoAtual() = std::make_unique<TConfiguracaoRegional>(AConfiguracao);
}

// 30 December 1899 gives 0 and 1 January 1900 gives 2.
TDataHora DataParaValor(const QDate& AData)
{
    return static_cast<double>(AData.toJulianDay() - DiaJulianoZero);
}

TDataHora HoraParaValor(const QTime& AHora)
{
    // The cast makes this a floating division: 06:00 is 21600000 / 86400000 = 0.25. In integers
    // every time would give 0.
    return static_cast<double>(AHora.msecsSinceStartOfDay()) / MsPorDia;
}

TDataHora DataHoraParaValor(const QDateTime& ADataHora)
{
    return DataParaValor(ADataHora.date()) + HoraParaValor(ADataHora.time());
}

QDate ValorParaData(TDataHora AValor)
{
    return QDate::fromJulianDay(static_cast<qint64>(std::trunc(AValor)) + DiaJulianoZero);
}

QTime ValorParaHora(TDataHora AValor)
{
    const double fracao = std::fabs(AValor - std::trunc(AValor));
    // Rounded, not cut, because the fraction of a time is seldom exact in binary and the product
    // may fall just under the intended millisecond.
    qint64 ms = std::llround(fracao * MsPorDia);
    // A fraction just under 1 can round up to a full day, which is no valid QTime. It stays at
    // 23:59:59.999, since the date was already taken from the whole part.
    if (ms >= MsPorDia)
        ms = MsPorDia - 1;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

QDateTime ValorParaDataHora(TDataHora AValor)
{
    return QDateTime(ValorParaData(AValor), ValorParaHora(AValor));
}

TDataHora Agora()
{
    return DataHoraParaValor(QDateTime::currentDateTime());
}

namespace {

// Takes only the digits 0 to 9, so no sign and no blank. AMaxDigitos also keeps the int from
// overflowing. On failure AValor may hold a partial result: "3x" leaves 3.
bool LerInteiro(const QString& ATexto, int AMaxDigitos, int& AValor)
{
    if (ATexto.isEmpty() || ATexto.size() > AMaxDigitos)
        return false;
    AValor = 0;
    for (const QChar c : ATexto) {
        if (c < u'0' || c > u'9')
            return false;
        AValor = AValor * 10 + (c.unicode() - u'0');
    }
    return true;
}

}  // namespace

std::optional<TDataHora> TextoParaData(const QString& ATexto, const TConfiguracaoRegional& ARegional)
{
    // Two parts are a date without a year, which takes the current one; "31/12" is accepted, "31"
    // is not.
    const QStringList partes = ATexto.trimmed().split(ARegional.SeparadorData);
    if (partes.size() < 2 || partes.size() > 3)
        return std::nullopt;
    int n[3] = {0, 0, 0};
    for (qsizetype i = 0; i < partes.size(); ++i)
        if (!LerInteiro(partes[i].trimmed(), 4, n[i]))
            return std::nullopt;

    const int anoAtual = QDate::currentDate().year();
    int dia = 0, mes = 0, ano = anoAtual;
    bool anoInformado = partes.size() == 3;
    qsizetype digitosAno = 4;
    switch (ARegional.OrdemData) {
    case TOrdemData::DiaMesAno:
        dia = n[0], mes = n[1];
        if (anoInformado) ano = n[2], digitosAno = partes[2].trimmed().size();
        break;
    case TOrdemData::MesDiaAno:
        mes = n[0], dia = n[1];
        if (anoInformado) ano = n[2], digitosAno = partes[2].trimmed().size();
        break;
    case TOrdemData::AnoMesDia:
        if (anoInformado) {
            ano = n[0], mes = n[1], dia = n[2], digitosAno = partes[0].trimmed().size();
        } else {
            // Without a year, the year-first order still reads the month before the day.
            mes = n[0], dia = n[1];
        }
        break;
    }
    // What counts is the digits typed, not the value: "30" gets a century, "0030" stays the year
    // 30.
    if (anoInformado && digitosAno <= 2) {
        ano += anoAtual / 100 * 100;
        // Picks the century that puts the year within 50 of the current one. If it is 2025, "30"
        // gives 2030, while "80" gives 2080, beyond 2075, and so 1980. If it is 2060, "05" gives
        // 2005, before 2010, and so 2105.
        if (ano < anoAtual - 50)
            ano += 100;
        else if (ano > anoAtual + 50)
            ano -= 100;
    }
    const QDate data(ano, mes, dia);
    // Day and month ranges are checked only here: 31 February makes an invalid QDate. 29 February
    // without a year depends on the current year.
    if (!data.isValid() || ano < 1)
        return std::nullopt;
    return DataParaValor(data);
}

std::optional<TDataHora> TextoParaHora(const QString& ATexto, const TConfiguracaoRegional& ARegional)
{
    QString texto = ATexto.trimmed();
    int meioDia = -1;  // -1 none, 0 AM, 1 PM
    if (texto.endsWith(QStringLiteral("AM"), Qt::CaseInsensitive)) {
        meioDia = 0;
    } else if (texto.endsWith(QStringLiteral("PM"), Qt::CaseInsensitive)) {
        meioDia = 1;
    }
    if (meioDia >= 0)
        texto = texto.left(texto.size() - 2).trimmed();

    // An hour alone is enough: "14" is 14:00. An empty text gives one empty part, which LerInteiro
    // refuses.
    QStringList partes = texto.split(ARegional.SeparadorHora);
    if (partes.isEmpty() || partes.size() > 3)
        return std::nullopt;
    int h = 0, m = 0, s = 0, ms = 0;
    if (!LerInteiro(partes[0], 2, h))
        return std::nullopt;
    if (partes.size() >= 2 && !LerInteiro(partes[1], 2, m))
        return std::nullopt;
    if (partes.size() == 3) {
        QString segundos = partes[2];
        const qsizetype ponto = segundos.indexOf(ARegional.SeparadorDecimal);
        if (ponto >= 0) {
            if (!LerInteiro(segundos.mid(ponto + 1), 3, ms))
                return std::nullopt;
            segundos.truncate(ponto);
        }
        if (!LerInteiro(segundos, 2, s))
            return std::nullopt;
    }
    if (meioDia >= 0) {
        if (h < 1 || h > 12)
            return std::nullopt;
        // 12 counts as 0 before the half day is added: 12 AM is 0, 12 PM is 12, 3 PM is 15.
        h = (h % 12) + (meioDia == 1 ? 12 : 0);
    }
    if (h > 23 || m > 59 || s > 59 || ms > 999)
        return std::nullopt;
    return HoraParaValor(QTime(h, m, s, ms));
}

QString DataHoraParaTexto(TDataHora AValor, const TConfiguracaoRegional& ARegional)
{
    QString texto = ValorParaData(AValor).toString(ARegional.FormatoDataCurta);
    const QTime hora = ValorParaHora(AValor);
    // Midnight is left out, so a value without a time shows as a date alone: with the United
    // States settings 2.0 is "1/1/1900" and 2.75 is "1/1/1900 6:00:00 PM".
    if (hora != QTime(0, 0))
        texto += u' ' + hora.toString(ARegional.FormatoHoraLonga);
    return texto;
}

std::optional<double> TextoParaNumero(const QString& ATexto, const TConfiguracaoRegional& ARegional)
{
    // Checked by hand, not with QRegularExpression: this runs on the command server's thread,
    // and the Qt for MinGW keeps the regular expressions' JIT stack in a thread_local whose
    // destructor runs after the thread's storage was freed, corrupting the heap as the thread
    // ends. Accepted: [+-] digits [sep [digits]] | [+-] sep digits, then [eE][+-]digits.
    const QString texto = ATexto.trimmed();
    const QChar sep = ARegional.SeparadorDecimal;
    // Tests the bounds first, so it can be asked at the end of the text.
    const auto digito = [&](qsizetype AI) { return AI < texto.size() && texto[AI] >= u'0' && texto[AI] <= u'9'; };
    qsizetype i = 0;
    if (i < texto.size() && (texto[i] == u'+' || texto[i] == u'-'))
        ++i;
    qsizetype inteiros = 0, fracao = 0;
    while (digito(i)) {
        ++i;
        ++inteiros;
    }
    if (i < texto.size() && texto[i] == sep) {
        ++i;
        while (digito(i)) {
            ++i;
            ++fracao;
        }
    }
    // One digit on either side is enough: with a decimal comma ",5" and "5," pass, "," and "-" do
    // not.
    if (inteiros == 0 && fracao == 0)
        return std::nullopt;
    if (i < texto.size() && (texto[i] == u'e' || texto[i] == u'E')) {
        ++i;
        if (i < texto.size() && (texto[i] == u'+' || texto[i] == u'-'))
            ++i;
        if (!digito(i))
            return std::nullopt;
        while (digito(i))
            ++i;
    }
    // Anything left over refuses the text, thousands separators included: with a decimal comma
    // "1.234,5" stops at the point.
    if (i != texto.size())
        return std::nullopt;
    QString c = texto;
    // The scan has let through at most one separator, so this gives the C locale's form: "12,5"
    // becomes "12.5".
    c.replace(ARegional.SeparadorDecimal, u'.');
    bool ok = false;
    const double valor = QLocale::c().toDouble(c, &ok);
    // A well-formed number can still be too large for a double: "1e999" passes the scan and is
    // refused here.
    if (!ok || !std::isfinite(valor))
        return std::nullopt;
    return valor;
}
