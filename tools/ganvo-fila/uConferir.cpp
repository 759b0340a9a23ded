/*
 * Checks from the stored rows that each nozzle's counter runs on from one fuelling to the next.
 * Ler gathers the rows of the period into one TBico per nozzle, each row turned into a stretch of
 * the counter; Provar sorts the stretches and compares neighbours; Conferir writes the outcome as
 * text or JSON. The map of TBico is the state they share, and Provar must run exactly once on
 * each, after Ler and before any output, since the first and last readings depend on its sort.
 * Reading ends before the report starts, so a database failure leaves standard output empty.
 */
#include "uConferir.h"

#include "capture/uConexao.h"
#include "capture/uEncerrante.h"
#include "regional/EErro.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// Trecho is what gets compared; the other fields put the row in order and let the report point to
// it.
struct TLinha {
    QDate Data;
    QString Hora;
    int Registro = 0;
    int Id = 0;
    TTrechoEncerrante Trecho;
};

// Linha is the later row of the pair, the one where the counter did not start as expected. The
// earlier row is not kept; its end survives as the expected reading.
struct TQuebra {
    TLinha Linha;
    TConferenciaEncerrante Conferencia;
};

// Linhas and Litros cover only the rows that have both a reading and litres. The others are just
// counted in SemEncerrante, so the two counts together give the rows of the period.
struct TBico {
    QList<TLinha> Linhas;
    int SemEncerrante = 0;
    double Litros = 0;
    QList<TQuebra> Quebras;
    // Counts anew on each call, and gives 0 for every kind until Provar has filled Quebras.
    int Conta(TQuebraEncerrante ATipo) const
    {
        return int(std::count_if(Quebras.begin(), Quebras.end(),
                                 [&](const TQuebra& Q) { return Q.Conferencia.Quebra == ATipo; }));
    }
};

// No flush here: Conferir flushes standard output once, after the whole report.
void Escrever(std::FILE* ASaida, const QString& ATexto)
{
    std::fputs(ATexto.toUtf8().constData(), ASaida);
    std::fputc('\n', ASaida);
}

QString Plural(int AQuantos, const QString& AUm, const QString& AVarios)
{
    return QStringLiteral("%1 %2").arg(AQuantos).arg(AQuantos == 1 ? AUm : AVarios);
}

// "sem lacunas", or what broke: "1 lacuna, 2 sobreposições".
QString Resumo(const TBico& B)
{
    QStringList partes;
    const int lacunas = B.Conta(TQuebraEncerrante::Lacuna);
    // Gaps are named even when there are none, the other kinds only when they occur. A nozzle
    // whose only break is an overlap therefore reads "sem lacunas, 1 sobreposição".
    partes << (lacunas == 0 ? QStringLiteral("sem lacunas") : Plural(lacunas, QStringLiteral("lacuna"), QStringLiteral("lacunas")));
    if (const int n = B.Conta(TQuebraEncerrante::Sobreposicao))
        partes << Plural(n, QStringLiteral("sobreposição"), QStringLiteral("sobreposições"));
    if (const int n = B.Conta(TQuebraEncerrante::Recuo))
        partes << Plural(n, QStringLiteral("recuo do encerrante"), QStringLiteral("recuos do encerrante"));
    return partes.join(QStringLiteral(", "));
}

// The words of the JSON output, without accents, kept apart from the text report. With no default
// in the switch, a compiler can warn when a new kind is added.
QString Tipo(TQuebraEncerrante ATipo)
{
    switch (ATipo) {
    case TQuebraEncerrante::Lacuna: return QStringLiteral("lacuna");
    case TQuebraEncerrante::Sobreposicao: return QStringLiteral("sobreposicao");
    case TQuebraEncerrante::Recuo: return QStringLiteral("recuo");
    case TQuebraEncerrante::Nenhuma: break;
    }
    return QString();
}

QString TextoQuebra(const TQuebra& Q)
{
    const TConferenciaEncerrante& c = Q.Conferencia;
    // The form with two strings fills %1 and %2 together, leaving %3 as the lowest marker for the
    // number.
    const QString onde = QStringLiteral("%1 %2, registro %3").arg(Q.Linha.Data.toString(QStringLiteral("dd/MM/yyyy")), Q.Linha.Hora).arg(Q.Linha.Registro);
    const QString valores = QStringLiteral("esperado %1, encontrado %2").arg(FormatarEncerrante(c.Esperado), FormatarEncerrante(c.Encontrado));
    switch (c.Quebra) {
    case TQuebraEncerrante::Lacuna:
        return QStringLiteral("  %1: lacuna de %2 L (%3)").arg(onde, FormatarEncerrante(c.Litros), valores);
    case TQuebraEncerrante::Sobreposicao:
        return QStringLiteral("  %1: sobreposição de %2 L (%3)").arg(onde, FormatarEncerrante(c.Litros), valores);
    case TQuebraEncerrante::Recuo:
        return QStringLiteral("  %1: encerrante voltou (%2; contador zerado ou bomba trocada)").arg(onde, valores);
    case TQuebraEncerrante::Nenhuma: break;
    }
    return QString();
}

// The rows of the range, per nozzle, and every nozzle the table knows (one without fuellings
// in the range is said too).
QMap<QString, TBico> Ler(TConexao& AConexao, const TOpcoesConferir& AOpcoes)
{
    // The map keeps its keys in text order, and the report follows it: "10" comes before "2".
    QMap<QString, TBico> bicos;
    TUsoConexao uso(AConexao);
    QSqlQuery q(AConexao.BancoDados());
    // Must come before exec. Each row is read once and in order, so the driver need not keep those
    // already passed.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT DISTINCT NRBICO FROM TPOSABASTECIMENTO WHERE NRBICO IS NOT NULL")))
        throw EErro(MensagemCliente(q.lastError()));
    // The bare lookup is the whole work: operator[] creates an empty TBico for a new key. Trimming
    // here and in the second query makes a padded column give the same key in both.
    while (q.next())
        bicos[q.value(0).toString().trimmed()];
    // The identified form is stored with the reading before the fuelling, and only it sets
    // FRENTISTA and CLIENTE.
    q.prepare(QStringLiteral(
        "SELECT NRBICO, DATA, HORA, REGISTRO, IDABASTECIMENTO, ENCERRANTE, TOTALLITROS, "
        "CASE WHEN FRENTISTA IS NULL AND CLIENTE IS NULL THEN 0 ELSE 1 END "
        "FROM TPOSABASTECIMENTO WHERE DATA BETWEEN ? AND ? AND NRBICO IS NOT NULL"));
    // Bound in the order of the question marks; BETWEEN includes both days. The query asks for no
    // order, because Provar sorts.
    q.addBindValue(AOpcoes.De);
    q.addBindValue(AOpcoes.Ate);
    if (!q.exec())
        throw EErro(MensagemCliente(q.lastError()));
    while (q.next()) {
        TBico& b = bicos[q.value(0).toString().trimmed()];
        // A null would turn into 0.0 and pass for a real reading, making false breaks on both
        // sides of it.
        if (q.value(5).isNull() || q.value(6).isNull()) {
            ++b.SemEncerrante;
            continue;
        }
        TLinha l;
        l.Data = q.value(1).toDate();
        l.Hora = q.value(2).toString().trimmed();
        l.Registro = q.value(3).toInt();
        l.Id = q.value(4).toInt();
        const double encerrante = q.value(5).toDouble();
        const double litros = q.value(6).toDouble();
        // With a reading of 1000 and 20 litres, the identified form covers 1000 to 1020, the other
        // 980 to 1000. Taking one for the other would shift the stretch by the litres sold and
        // show breaks where there are none.
        l.Trecho = q.value(7).toInt() == 1 ? TrechoDesde(encerrante, litros) : TrechoAte(encerrante, litros);
        b.Linhas << l;
        b.Litros += litros;
    }
    return bicos;
}

// Appends to Quebras, so a second call on the same nozzle would report each break twice. The first
// stretch has nothing before it and is not judged: litres missing between the start of the period
// and the first fuelling do not show.
void Provar(TBico& B)
{
    // In the order pumped: by date and time, and within a minute by reading, whatever order
    // the IDs and record numbers say (the ID only settles a tie). A counter that went back
    // then shows as such.
    std::sort(B.Linhas.begin(), B.Linhas.end(), [](const TLinha& A, const TLinha& C) {
        if (A.Data != C.Data)
            return A.Data < C.Data;
        // Compared as text, which follows the clock only for hours of equal width: "09:05" sorts
        // before "10:00", but "9:05" would sort after it.
        if (A.Hora != C.Hora)
            return A.Hora < C.Hora;
        // Two fuellings of 10:15 starting at 1020 and 1000 are put as 1000, 1020, so a continuous
        // pair is not taken for a break.
        if (A.Trecho.Inicial != C.Trecho.Inicial)
            return A.Trecho.Inicial < C.Trecho.Inicial;
        return A.Id < C.Id;
    });
    for (qsizetype i = 1; i < B.Linhas.size(); ++i) {
        // Compares with the direct neighbour, not with a running total, so a break is reported
        // once. For 1000-1020, 1030-1040 and 1040-1050 only the second differs: 1020 expected,
        // 1030 found.
        const TConferenciaEncerrante c = ConferirEncerrante(B.Linhas[i - 1].Trecho, B.Linhas[i].Trecho);
        if (c.Quebra != TQuebraEncerrante::Nenhuma)
            B.Quebras << TQuebra{B.Linhas[i], c};
    }
}

// To the millilitre, as shown: a difference of two readings carries binary dust.
double Mililitros(double AValor) { return std::round(AValor * 1000.0) / 1000.0; }

// Expects a nozzle already through Provar; before it, the first and last rows are in no set order
// and there are no breaks.
QJsonObject ParaJson(const QString& ANome, const TBico& B)
{
    QJsonObject o;
    o.insert(QStringLiteral("bico"), ANome);
    o.insert(QStringLiteral("abastecimentos"), int(B.Linhas.size()));
    // Sums drift too: 0.1 + 0.2 gives 0.30000000000000004 and is written as 0.3.
    o.insert(QStringLiteral("litros"), Mililitros(B.Litros));
    // Null, not 0, when there is no row to take it from, since 0 could be read as a counter at
    // zero. The test also guards first(), which needs a non-empty list.
    o.insert(QStringLiteral("encerrante_inicial"), B.Linhas.isEmpty() ? QJsonValue() : QJsonValue(B.Linhas.first().Trecho.Inicial));
    o.insert(QStringLiteral("encerrante_final"), B.Linhas.isEmpty() ? QJsonValue() : QJsonValue(B.Linhas.last().Trecho.Final));
    o.insert(QStringLiteral("sem_encerrante"), B.SemEncerrante);
    o.insert(QStringLiteral("lacunas"), B.Conta(TQuebraEncerrante::Lacuna));
    o.insert(QStringLiteral("sobreposicoes"), B.Conta(TQuebraEncerrante::Sobreposicao));
    o.insert(QStringLiteral("recuos"), B.Conta(TQuebraEncerrante::Recuo));
    QJsonArray quebras;
    for (const TQuebra& q : B.Quebras) {
        QJsonObject j;
        j.insert(QStringLiteral("tipo"), Tipo(q.Conferencia.Quebra));
        j.insert(QStringLiteral("data"), q.Linha.Data.toString(Qt::ISODate));
        j.insert(QStringLiteral("hora"), q.Linha.Hora);
        j.insert(QStringLiteral("registro"), q.Linha.Registro);
        j.insert(QStringLiteral("idabastecimento"), q.Linha.Id);
        j.insert(QStringLiteral("esperado"), q.Conferencia.Esperado);
        j.insert(QStringLiteral("encontrado"), q.Conferencia.Encontrado);
        j.insert(QStringLiteral("litros"), Mililitros(q.Conferencia.Litros));
        quebras << j;
    }
    o.insert(QStringLiteral("quebras"), quebras);
    return o;
}

}  // namespace

int Conferir(const TOpcoesConferir& AOpcoes)
{
    // Declared outside the try because it outlives the connection: the report is made from memory
    // after the database is closed.
    QMap<QString, TBico> bicos;
    try {
        QString banco = AOpcoes.Banco;
        if (banco.isEmpty()) {
            QString arquivoIni;
            banco = LocalBancoKzm(&arquivoIni);
            if (banco.isEmpty())
                throw EErro(QStringLiteral("Local do banco de dados não definido em %1 (seção GERAL, BaseDados e "
                                           "NomeArquivo); use --banco")
                                .arg(arquivoIni));
        }
        // The password never on the command line: Firebird's own variable, else the program's
        // protected setting.
        TCredenciaisBanco credenciais;
        // The password leads the pair: ISC_USER is looked at only when ISC_PASSWORD is set.
        // Otherwise both come from the program's settings.
        if (qEnvironmentVariableIsSet("ISC_PASSWORD")) {
            credenciais.Senha = qEnvironmentVariable("ISC_PASSWORD");
            if (qEnvironmentVariableIsSet("ISC_USER"))
                credenciais.Usuario = qEnvironmentVariable("ISC_USER");
        } else {
            credenciais = LerCredenciaisBanco();
        }
        // Comes last so that it wins over either source; it replaces the user alone and keeps the
        // password found above.
        if (!AOpcoes.Usuario.isEmpty())
            credenciais.Usuario = AOpcoes.Usuario;

        TConexao conexao(QStringLiteral("ganvo-fila"));
        conexao.DefinirParametros(banco, credenciais.Usuario, credenciais.Senha);
        conexao.VerificarDriver();
        try {
            // The inner catch adds the database path to the reason, and simplified() folds a
            // reason of several lines into one.
            conexao.AbrirComLimite(conexao.TempoLimiteAbertura());
        } catch (const EErro& e) {
            throw EErro(QStringLiteral("Não foi possível abrir o banco de dados \"%1\": %2").arg(banco, e.Mensagem().simplified()));
        }
        bicos = Ler(conexao, AOpcoes);
        conexao.Fechar();
    } catch (const std::exception& erro) {
        Escrever(stderr, QStringLiteral("ganvo-fila: ") + MensagemDe(erro));
        return 1;
    }

    bool quebrou = false;
    for (TBico& b : bicos) {
        // Called on its own line, before the test: inside the || it would be skipped after the
        // first nozzle with a break, leaving the later ones unsorted and unjudged. The loop takes
        // references because Provar changes the nozzle in the map.
        Provar(b);
        quebrou = quebrou || !b.Quebras.isEmpty();
    }

    if (AOpcoes.Json) {
        QJsonObject o;
        o.insert(QStringLiteral("de"), AOpcoes.De.toString(Qt::ISODate));
        o.insert(QStringLiteral("ate"), AOpcoes.Ate.toString(Qt::ISODate));
        QJsonArray lista;
        // Iterators instead of a range loop, which would give the values without the nozzle names.
        for (auto i = bicos.cbegin(); i != bicos.cend(); ++i)
            lista << ParaJson(i.key(), i.value());
        o.insert(QStringLiteral("bicos"), lista);
        // Indented JSON ends in a line break and Escrever adds its own; trimming leaves just one.
        Escrever(stdout, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)).trimmed());
    } else {
        Escrever(stdout, QStringLiteral("Conferência dos encerrantes de %1 a %2")
                             .arg(AOpcoes.De.toString(QStringLiteral("dd/MM/yyyy")), AOpcoes.Ate.toString(QStringLiteral("dd/MM/yyyy"))));
        // True only when the table has no nozzle at all, in any period. A known nozzle without
        // rows in the period gets its own line below.
        if (bicos.isEmpty())
            Escrever(stdout, QStringLiteral("nenhum abastecimento na tabela"));
        for (auto i = bicos.cbegin(); i != bicos.cend(); ++i) {
            const TBico& b = i.value();
            Escrever(stdout, QString());
            // Leaves before first() and last() are used, as they need at least one row.
            if (b.Linhas.isEmpty()) {
                Escrever(stdout, QStringLiteral("Bico %1: nenhum abastecimento no período").arg(i.key()));
                continue;
            }
            Escrever(stdout, QStringLiteral("Bico %1: %2, %3 L, encerrante de %4 a %5")
                                 .arg(i.key(), Plural(int(b.Linhas.size()), QStringLiteral("abastecimento"), QStringLiteral("abastecimentos")),
                                      FormatarEncerrante(b.Litros), FormatarEncerrante(b.Linhas.first().Trecho.Inicial),
                                      FormatarEncerrante(b.Linhas.last().Trecho.Final)));
            if (b.SemEncerrante > 0)
                Escrever(stdout, QStringLiteral("  %1 sem encerrante ou litros, fora da conferência")
                                     .arg(Plural(b.SemEncerrante, QStringLiteral("abastecimento"), QStringLiteral("abastecimentos"))));
            for (const TQuebra& q : b.Quebras)
                Escrever(stdout, TextoQuebra(q));
            Escrever(stdout, QStringLiteral("  ") + Resumo(b));
        }
    }
    std::fflush(stdout);
    // 3 is kept apart from the 1 of a failed reading, so a script can tell a break from a check
    // that did not happen. Rows without a reading do not change the code.
    return quebrou ? 3 : 0;
}
