// The price history's file on its own: real SQLite files in a private folder, written by the
// history's writer thread and read back as ganvo-diag reads them.
#include "server/uHistoricoPrecos.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// The longest wait, in milliseconds, for the writer thread to finish. The tests check the result
// of Esvaziar, so a timeout fails them.
constexpr int EsperaMs = 10000;

// A complete entry for a successful price change, with every optional value present. Tests vary
// the time and the nozzle text and override other fields where they need to.
TEntradaHistorico Entrada(const QDateTime& AMomento, const QString& ABico)
{
    TEntradaHistorico e;
    e.Momento = AMomento.toUTC();
    e.Resultado = TResultadoHistorico::Alterado;
    e.Endereco = QStringLiteral("192.168.0.7");
    e.Porta = 50123;
    e.Bico = ABico;
    e.PrecoTexto = QStringLiteral("4,599");
    e.DecimaisTexto = QStringLiteral("3");
    e.Preco = 4.599;
    e.Decimais = 3;
    e.Resposta = QStringLiteral("AlterarPreco:OK");
    e.PrecoLido = 4.599;
    e.Divergente = false;
    return e;
}

// SHA-256 of the whole file, for telling whether any byte changed. A file that cannot be opened
// gives an empty array.
QByteArray Resumo(const QString& AArquivo)
{
    QFile f(AArquivo);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

// QtTest runs each private slot as a test. A slot whose name ends in _data is not a test: it fills
// the table for the slot of the same name, which then runs once per row.
class TestesHistorico : public QObject {
    Q_OBJECT

private slots:
    void precoComparadoComoOConcentradorGuarda_data();
    void precoComparadoComoOConcentradorGuarda();
    void entradaVoltaComoFoiGravada();
    void guardaQuatrocentosDias();
    void filtrosPorDiaLocalEBico_data();
    void filtrosPorDiaLocalEBico();
    void leituraNaoCriaNemAltera();
};

// LePPL gives the price per litre times 1000; the pump holds the price in units of
// 10^-decimals, so only a difference in those units is a different price.
void TestesHistorico::precoComparadoComoOConcentradorGuarda_data()
{
    // Names and types here must match the QFETCH lines of the test, or the fetch fails when it
    // runs.
    QTest::addColumn<double>("preco");
    QTest::addColumn<int>("decimais");
    QTest::addColumn<double>("lido");
    QTest::addColumn<bool>("diverge");

    QTest::newRow("igual") << 4.599 << 3 << 4599.0 << false;
    QTest::newRow("outro preco") << 4.599 << 3 << 4499.0 << true;
    QTest::newRow("um milesimo a menos") << 4.599 << 3 << 4598.0 << true;
    // 4.5994 with three places is 4599.4 units, which rounds to 4599 and equals the price read.
    QTest::newRow("digitos alem das casas") << 4.5994 << 3 << 4599.0 << false;
    // With two places 4.599 becomes 460 units, and 4600 read is 4.60, also 460. In the next row
    // 4590 is 459 units, so the prices differ.
    QTest::newRow("duas casas arredonda") << 4.599 << 2 << 4600.0 << false;
    QTest::newRow("duas casas, um centavo") << 4.599 << 2 << 4590.0 << true;
    // The fourth place counts: 4.5991 is 45991 units, the same as 4599.1 read, but 4599.0 gives
    // 45990.
    QTest::newRow("quatro casas") << 4.5991 << 4 << 4599.1 << false;
    QTest::newRow("quatro casas, outro") << 4.5991 << 4 << 4599.0 << true;
    QTest::newRow("sem casas") << 5.0 << 0 << 5000.0 << false;
    // 6.123 has no exact binary form, so the product need not be exactly 6123. Comparing whole
    // units hides that tiny error.
    QTest::newRow("binario de 6,123") << 6.123 << 3 << 6.123 * 1000.0 << false;
}

void TestesHistorico::precoComparadoComoOConcentradorGuarda()
{
    QFETCH(double, preco);
    QFETCH(int, decimais);
    QFETCH(double, lido);
    QFETCH(bool, diverge);
    QCOMPARE(PrecoDiverge(preco, static_cast<std::uint8_t>(decimais), lido), diverge);
}

// Every field of every kind of entry comes back as it went in, the ones a line did not have
// as nothing (not as empty text).
void TestesHistorico::entradaVoltaComoFoiGravada()
{
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    const QDateTime agora = QDateTime::currentDateTimeUtc();

    // The three moments lie one second apart, in the order in which the entries are expected back,
    // so the indexes below are fixed.
    TEntradaHistorico alterado = Entrada(agora.addSecs(-3), QStringLiteral("01"));
    // The price read back differs from the one asked for, so the entry is marked as divergent.
    // Both fields are set by hand here.
    alterado.PrecoLido = 4.499;
    alterado.Divergente = true;
    TEntradaHistorico invalido;
    invalido.Momento = agora.addSecs(-2);
    invalido.Resultado = TResultadoHistorico::ValorInvalido;
    invalido.Endereco = QStringLiteral("::1");
    invalido.Porta = 40000;
    invalido.Bico = QStringLiteral("02");
    // Empty but not null: the client sent an empty price. A null string would mean that there was
    // no price field at all, and the file must keep the two apart.
    invalido.PrecoTexto = QStringLiteral("");
    invalido.DecimaisTexto = QStringLiteral("3");
    invalido.Erro = QStringLiteral("'' não é um valor de ponto flutuante válido");
    // A refused client sent no command, so only address and port are given. The moment is replaced
    // to keep the order.
    TEntradaHistorico recusado = TEntradaHistorico::Recusado(QStringLiteral("10.0.0.9"), 61000);
    recusado.Momento = agora.addSecs(-1);

    {
        // Declared before the history and so destroyed after it, which keeps the reference held by
        // the callback valid for the history's whole life.
        QStringList avisos;
        THistoricoPrecos historico(arquivo, [&](const QString& ATexto) { avisos << ATexto; });
        for (const auto& e : {alterado, invalido, recusado})
            historico.Registrar(e);
        // Registrar leaves the writing to the writer thread. Only after Esvaziar returns true are
        // the entries in the file and the list of warnings ready to be checked.
        QVERIFY(historico.Esvaziar(EsperaMs));
        QVERIFY2(avisos.isEmpty(), qPrintable(avisos.join(u'\n')));
    }
    const QList<TEntradaHistorico> lidas = THistoricoPrecos::Ler(arquivo);
    // QCOMPARE leaves the test when it fails, so the three indexes used below are valid.
    QCOMPARE(lidas.size(), 3);

    const TEntradaHistorico& a = lidas[0];
    // An exact comparison, so the stored time may not lose its milliseconds.
    QCOMPARE(a.Momento, alterado.Momento);
    QCOMPARE(a.Resultado, TResultadoHistorico::Alterado);
    QCOMPARE(a.Endereco, QStringLiteral("192.168.0.7"));
    QCOMPARE(a.Porta, quint16(50123));
    QCOMPARE(a.Bico, QStringLiteral("01"));
    QCOMPARE(a.PrecoTexto, QStringLiteral("4,599"));
    // Compared as optionals, so that a missing value fails here instead of being read as zero.
    QCOMPARE(a.Preco, std::optional<double>(4.599));
    QCOMPARE(a.Decimais, std::optional<int>(3));
    QCOMPARE(a.Resposta, std::optional<QString>(QStringLiteral("AlterarPreco:OK")));
    QCOMPARE(a.PrecoLido, std::optional<double>(4.499));
    QCOMPARE(a.Divergente, std::optional<bool>(true));

    const TEntradaHistorico& i = lidas[1];
    QCOMPARE(i.Resultado, TResultadoHistorico::ValorInvalido);
    QCOMPARE(i.Endereco, QStringLiteral("::1"));
    QVERIFY(!i.PrecoTexto.isNull() && i.PrecoTexto.isEmpty());
    // The values that come after a valid price must be absent, not zero or false.
    QVERIFY(!i.Preco && !i.Decimais && !i.Resposta && !i.PrecoLido && !i.Divergente);
    QCOMPARE(i.Erro, invalido.Erro);

    const TEntradaHistorico& r = lidas[2];
    QCOMPARE(r.Resultado, TResultadoHistorico::ClienteRecusado);
    QCOMPARE(r.Endereco, QStringLiteral("10.0.0.9"));
    QCOMPARE(r.Porta, quint16(61000));
    // Null and not merely empty, in contrast to the empty price text of the entry before.
    QVERIFY(r.Bico.isNull() && r.PrecoTexto.isNull() && r.DecimaisTexto.isNull());
}

// A new run prunes what is older than 400 days, and nothing younger, nor what a clock that was
// ahead wrote "in the future".
void TestesHistorico::guardaQuatrocentosDias()
{
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    const QDateTime agora = QDateTime::currentDateTimeUtc();
    // The two entries near the limit stand one minute to either side of it. The history takes the
    // current time a little later than agora, and the minute absorbs that delay.
    const QList<std::pair<QString, QDateTime>> momentos = {
        {QStringLiteral("401 dias"), agora.addDays(-401)},
        {QStringLiteral("400 dias e 1 minuto"), agora.addDays(-400).addSecs(-60)},
        {QStringLiteral("400 dias menos 1 minuto"), agora.addDays(-400).addSecs(60)},
        {QStringLiteral("399 dias"), agora.addDays(-399)},
        {QStringLiteral("ontem"), agora.addDays(-1)},
        {QStringLiteral("amanha"), agora.addDays(1)},
    };
    {
        THistoricoPrecos historico(arquivo, {});
        // The first write prunes; these come after it, as in a program that ran for a while.
        historico.Registrar(Entrada(agora, QStringLiteral("00")));
        // Waits here so that the pruning is over before the old entries arrive.
        QVERIFY(historico.Esvaziar(EsperaMs));
        for (const auto& [bico, momento] : momentos)
            historico.Registrar(Entrada(momento, bico));
        QVERIFY(historico.Esvaziar(EsperaMs));
    }
    // The entry "00" and the six above: the two that are too old are still there, because later
    // writes of the same run do not prune.
    QCOMPARE(THistoricoPrecos::Ler(arquivo).size(), 7);

    {
        // A second object on the same file stands for the next start of the program, and its first
        // write does the pruning.
        THistoricoPrecos historico(arquivo, {});
        historico.Registrar(Entrada(agora, QStringLiteral("novo")));
        QVERIFY(historico.Esvaziar(EsperaMs));
    }
    QStringList bicos;
    for (const TEntradaHistorico& e : THistoricoPrecos::Ler(arquivo))
        bicos << e.Bico;
    // Ordered by time. "00" and "novo" have the same moment and come in the order they were
    // written, while the entry dated tomorrow comes last.
    QCOMPARE(bicos, (QStringList{QStringLiteral("400 dias menos 1 minuto"), QStringLiteral("399 dias"),
                                 QStringLiteral("ontem"), QStringLiteral("00"), QStringLiteral("novo"),
                                 QStringLiteral("amanha")}));
}

void TestesHistorico::filtrosPorDiaLocalEBico_data()
{
    QTest::addColumn<QString>("de");
    QTest::addColumn<QString>("ate");
    QTest::addColumn<QString>("bico");
    QTest::addColumn<QStringList>("esperadas");  // bico@dd/mm hh:mm, oldest first

    const QStringList todas = {"01@02/03 23:59", "02@03/03 00:00", "01@03/03 12:00", "01@03/03 23:59", "02@04/03 00:00"};
    QTest::newRow("sem filtro") << "" << "" << "" << todas;
    // Both limits belong to the range: one day runs from its 00:00 to the end of its 23:59 minute.
    QTest::newRow("um dia") << "03/03/2026" << "03/03/2026" << ""
                            << QStringList{"02@03/03 00:00", "01@03/03 12:00", "01@03/03 23:59"};
    // An empty limit leaves that side open.
    QTest::newRow("a partir de") << "04/03/2026" << "" << "" << QStringList{"02@04/03 00:00"};
    QTest::newRow("ate") << "" << "02/03/2026" << "" << QStringList{"01@02/03 23:59"};
    QTest::newRow("bico") << "" << "" << "02" << QStringList{"02@03/03 00:00", "02@04/03 00:00"};
    QTest::newRow("bico e dia") << "03/03/2026" << "03/03/2026" << "01" << QStringList{"01@03/03 12:00", "01@03/03 23:59"};
    // The nozzle is compared as text, so "1" does not find "01".
    QTest::newRow("bico sem entradas") << "" << "" << "1" << QStringList{};
}

void TestesHistorico::filtrosPorDiaLocalEBico()
{
    QFETCH(QString, de);
    QFETCH(QString, ate);
    QFETCH(QString, bico);
    QFETCH(QStringList, esperadas);

    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    {
        THistoricoPrecos historico(arquivo, {});
        // Registered out of order: the file gives them back by time.
        for (const QString& texto : {"02@04/03 00:00", "01@02/03 23:59", "02@03/03 00:00", "01@03/03 23:59", "01@03/03 12:00"}) {
            const QStringList partes = texto.split(u'@');
            // The texts carry no year, so one is added before parsing, or Qt would fill in a
            // default. With no zone given the result is local time, which the day filter works in.
            const QDateTime local = QDateTime::fromString(partes[1] + QStringLiteral("/2026"), QStringLiteral("dd/MM hh:mm/yyyy"));
            // Moves 23:59 to 23:59:59.999, the last millisecond of the day. An upper limit that
            // stopped at the start of the last minute or second would lose these entries.
            historico.Registrar(Entrada(local.addMSecs(partes[1].endsWith(QLatin1String("23:59")) ? 59999 : 0), partes[0]));
        }
        QVERIFY(historico.Esvaziar(EsperaMs));
    }
    TFiltroHistorico filtro;
    // A field of the filter is set only when the row gives a value. Left as constructed, it does
    // not restrict the result.
    if (!de.isEmpty())
        filtro.De = QDate::fromString(de, QStringLiteral("dd/MM/yyyy"));
    if (!ate.isEmpty())
        filtro.Ate = QDate::fromString(ate, QStringLiteral("dd/MM/yyyy"));
    if (!bico.isEmpty())
        filtro.Bico = bico;
    QStringList obtidas;
    // The entries come back in UTC terms and are turned into local time before they are compared
    // with the expected texts.
    for (const TEntradaHistorico& e : THistoricoPrecos::Ler(arquivo, filtro))
        obtidas << e.Bico + u'@' + e.Momento.toLocalTime().toString(QStringLiteral("dd/MM hh:mm"));
    QCOMPARE(obtidas, esperadas);
}

// Reading opens the file read-only while the program may be writing it, and never makes one.
void TestesHistorico::leituraNaoCriaNemAltera()
{
    QTemporaryDir pasta;
    const QString faltando = pasta.filePath(QStringLiteral("faltando.precos"));
    // Ler must throw for a missing file. SQLite creates a missing database when it opens one for
    // writing, and the next check shows that nothing of the kind was left behind.
    QVERIFY_THROWS_EXCEPTION(EErro, THistoricoPrecos::Ler(faltando));
    QVERIFY(QDir(pasta.path()).isEmpty());

    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    {
        THistoricoPrecos historico(arquivo, {});
        historico.Registrar(Entrada(QDateTime::currentDateTimeUtc(), QStringLiteral("01")));
        QVERIFY(historico.Esvaziar(EsperaMs));
    }
    // Lists the names as well as hashing the content, because SQLite can leave journal files
    // beside the database without changing the database itself.
    const QStringList arquivos = QDir(pasta.path()).entryList(QDir::Files);
    const QByteArray antes = Resumo(arquivo);
    QCOMPARE(THistoricoPrecos::Ler(arquivo).size(), 1);
    QCOMPARE(Resumo(arquivo), antes);
    QCOMPARE(QDir(pasta.path()).entryList(QDir::Files), arquivos);

    // Not a history at all: an error, and the file stays as it was.
    const QString outro = pasta.filePath(QStringLiteral("outro.precos"));
    QFile f(outro);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("isto nao e um banco SQLite\n");
    // Closing writes out the buffered text, so the hash below covers the full content.
    f.close();
    const QByteArray outroAntes = Resumo(outro);
    // SQLite may notice a file that is no database only at the first query, so the error must
    // reach the caller from there too.
    QVERIFY_THROWS_EXCEPTION(EErro, THistoricoPrecos::Ler(outro));
    QCOMPARE(Resumo(outro), outroAntes);
}

// Runs with QCoreApplication, so no display is needed. The include below brings in the moc output,
// which a Q_OBJECT class defined in a .cpp file needs in order to link.
QTEST_GUILESS_MAIN(TestesHistorico)
#include "testes_historico.moc"
