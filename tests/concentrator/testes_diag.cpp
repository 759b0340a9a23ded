// ganvo-diag run as a process against a real emulator, over both links.
#include "comum/uEmuladorTeste.h"
#include "server/uHistoricoPrecos.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// What one run of ganvo-diag left behind. In these tests the exit code is 0 for success, 1 when
// the work could not be done and 2 when the arguments were refused.
struct TSaida {
    int codigo;
    QByteArray saida, erro;
};

// Runs the program beside the test program and waits up to 30 seconds for it. The child inherits
// the environment, so a qputenv made before the call reaches it. Each call is a new process that
// must connect anew: whatever carries over between two calls is kept by the emulator or in a file.
TSaida Diag(const QStringList& AArgumentos)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/ganvo-diag"), AArgumentos);
    p.waitForFinished(30000);
    TSaida r{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
#ifdef Q_OS_WIN
    // A console program's text output ends its lines with CR LF there.
    r.saida.replace("\r\n", "\n");
    r.erro.replace("\r\n", "\n");
#endif
    return r;
}

// A history file with one entry per "nozzle@dd/mm/yyyy hh:mm" (local time), made by the
// program's own writer.
void CriarHistorico(const QString& AArquivo, const QStringList& AEntradas)
{
    THistoricoPrecos historico(AArquivo, {});
    for (const QString& texto : AEntradas) {
        const QStringList partes = texto.split(u'@');
        TEntradaHistorico e;
        // The text is read as local time and then stored as UTC. The filter works by local day, so
        // "04/03/2026 00:00" must mean midnight where the test runs, whatever the time zone.
        e.Momento = QDateTime::fromString(partes[1], QStringLiteral("dd/MM/yyyy hh:mm")).toUTC();
        // From here on the entries are all alike except for the nozzle, because the filter tests
        // look only at nozzle and moment.
        e.Resultado = TResultadoHistorico::Alterado;
        e.Endereco = QStringLiteral("192.168.0.20");
        e.Porta = 40001;
        e.Bico = partes[0];
        e.PrecoTexto = QStringLiteral("4,599");
        e.DecimaisTexto = QStringLiteral("3");
        e.Preco = 4.599;
        e.Decimais = 3;
        e.Resposta = QStringLiteral("AlterarPreco:OK");
        e.PrecoLido = 4.599;
        e.Divergente = false;
        historico.Registrar(e);
    }
    // Registrar alone does not prove that the entries are in the file; Esvaziar must report
    // success before another process reads it. On failure QVERIFY marks the test as failed but
    // returns only from this helper, so the caller goes on.
    QVERIFY(historico.Esvaziar(10000));
}

// A fingerprint of the file's content, for comparing before and after a run. A file that cannot be
// opened gives an empty array.
QByteArray Resumo(const QString& AArquivo)
{
    QFile f(AArquivo);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

}  // namespace

// Every check goes through the command line, the exit code and the two output streams, as a user
// or a script would see them.
class TestesDiag : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test and is inherited by every child process. Where the locale
    // comes from the environment, this keeps the decimal comma in the expected texts independent
    // of the machine's settings.
    void initTestCase() { qputenv("LC_ALL", "pt_BR.UTF-8"); }

    void leRegistrosPelosDoisLinks_data()
    {
        QTest::addColumn<bool>("serial");
        QTest::newRow("rede") << false;
        QTest::newRow("serial") << true;
    }

    void leRegistrosPelosDoisLinks()
    {
        QFETCH(bool, serial);
        QTemporaryDir pasta;
        QStringList extra;
        // The device is called ttyS2 because the program is asked for port 3 below, and port
        // numbers start at 1 while device numbers start at 0.
        if (serial)
            extra << QStringLiteral("--serial") << pasta.filePath(QStringLiteral("ttyS2"));
        TEmuladorTeste emulador(extra);
        qputenv("CBC_EMULADOR_DEV", pasta.path().toLocal8Bit());
        // Put in front of each command below, so that the same checks run unchanged over both
        // links.
        const QStringList link = serial ? QStringList{QStringLiteral("--serial"), QStringLiteral("3")}
                                        : QStringList{QStringLiteral("--rede"), QStringLiteral("127.0.0.1")};

        QCOMPARE(Diag(link + QStringList{QStringLiteral("conectar")}).saida, QByteArray("conectado\n"));
        // One record feeds all three forms, and each shows a different part of it: PAF has tag1
        // and tag2, FId has tag, and the standard form is checked for the fields they share.
        emulador.Controle(QStringLiteral("abastecimento bico=02 total=50.00 preco=5.00 litros=9.95 data=03/03/2026 "
                                         "hora=14:07 tempo=00:01:05 registro=31 tag1=FRENT tag2=CLI tag=T1"));

        const TSaida padrao = Diag(link + QStringList{QStringLiteral("ler"), QStringLiteral("padrao")});
        QCOMPARE(padrao.codigo, 0);
        const QJsonObject p = QJsonDocument::fromJson(padrao.saida).object();
        QCOMPARE(p.value("Registro").toInt(), 31);
        QCOMPARE(p.value("TotalDinheiro").toDouble(), 50.0);
        // The standard form joins date and time in one value, while FId, further down, gives the
        // date by itself.
        QCOMPARE(p.value("DataHora_iso").toString(), QStringLiteral("2026-03-03T14:07:00.000"));
        QCOMPARE(p.value("Tempo_iso").toString(), QStringLiteral("00:01:05.000"));
        QCOMPARE(p.value("valido").toBool(), true);

        const QJsonObject paf =
            QJsonDocument::fromJson(Diag(link + QStringList{QStringLiteral("ler"), QStringLiteral("paf")}).saida).object();
        QCOMPARE(paf.value("Tag1").toString(), QStringLiteral("FRENT"));
        QCOMPARE(paf.value("Tag2").toString(), QStringLiteral("CLI"));
        const QJsonObject fid =
            QJsonDocument::fromJson(Diag(link + QStringList{QStringLiteral("ler"), QStringLiteral("fid")}).saida).object();
        QCOMPARE(fid.value("Tag").toString(), QStringLiteral("T1"));
        QCOMPARE(fid.value("Data_iso").toString(), QStringLiteral("2026-03-03"));

        // Reading did not advance; incrementar does, and says so.
        const TSaida incrementar = Diag(link + QStringList{QStringLiteral("incrementar")});
        QCOMPARE(incrementar.codigo, 0);
        QCOMPARE(incrementar.saida, QByteArray("OK\n"));
        // The only record has been passed. Reading an empty queue still prints a JSON object, with
        // valido false, so a script must look at that field.
        const QJsonObject vazio =
            QJsonDocument::fromJson(Diag(link + QStringList{QStringLiteral("ler"), QStringLiteral("padrao")}).saida).object();
        QCOMPARE(vazio.value("valido").toBool(), false);

        // A decimal comma or a decimal point, whatever the regional settings.
        for (const auto& [preco, lido] : {std::pair{"4,599", "4,599\n"}, std::pair{"4.619", "4,619\n"}}) {
            QCOMPARE(Diag(link + QStringList{QStringLiteral("alterapreco"), QStringLiteral("02"), QString::fromUtf8(preco),
                                             QStringLiteral("3")})
                         .saida,
                     QByteArray("OK\n"));
            // Read by a separate process, so the price comes from the emulator and not from
            // anything the previous run remembered.
            QCOMPARE(Diag(link + QStringList{QStringLiteral("ppl"), QStringLiteral("02")}).saida, QByteArray(lido));
        }
        // A refused change prints the concentrator's word on standard output, in the place where a
        // successful one prints OK.
        emulador.Controle(QStringLiteral("alterapreco 2"));
        QCOMPARE(Diag(link + QStringList{QStringLiteral("alterapreco"), QStringLiteral("02"), QStringLiteral("4,599"),
                                         QStringLiteral("3")})
                     .saida,
                 QByteArray("ErroCodBico\n"));
        qunsetenv("CBC_EMULADOR_DEV");
    }

    void semRespostaDizOQueTentou()
    {
        TEmuladorTeste emulador;
        // The program takes the port to dial from this variable, so the expected messages are
        // built from its value and not from a fixed number.
        const QByteArray porta = qgetenv("CBC_EMULADOR_PORTA");
        emulador.Parar();
        const TSaida conectar = Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("conectar")});
        QCOMPARE(conectar.codigo, 1);
        // For conectar the state of the link is the answer itself, so even "sem resposta" goes to
        // standard output, though the exit code is 1.
        QCOMPARE(conectar.saida, "sem resposta (127.0.0.1, porta " + porta + ")\n");
        const TSaida ppl = Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("ppl"), QStringLiteral("01")});
        QCOMPARE(ppl.codigo, 1);
        // ppl was asked for a price and has none to give, so the same text goes to the error
        // stream, where it cannot be taken for a price.
        QCOMPARE(ppl.erro, "sem resposta (127.0.0.1, porta " + porta + ")\n");
        // An empty folder in place of the devices: port 7 would be ttyS6, which is not there. The
        // message names the port as the user knows it, COM7.
        QTemporaryDir semPortas;
        qputenv("CBC_EMULADOR_DEV", semPortas.path().toLocal8Bit());
        QCOMPARE(Diag({QStringLiteral("--serial"), QStringLiteral("7"), QStringLiteral("conectar")}).saida,
                 QByteArray("sem resposta (porta serial COM7)\n"));
        qunsetenv("CBC_EMULADOR_DEV");
    }

    // Refused before anything is dialled, each with its own reason.
    void argumentosRecusados_data()
    {
        // motivo is only a part of the expected message, the part that tells one refusal from
        // another.
        QTest::addColumn<QStringList>("argumentos");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("ip de três partes") << QStringList{"--rede", "192.168.0", "conectar"} << "endereço IP inválido";
        // 256 is the first value that does not fit in one part of an IPv4 address.
        QTest::newRow("ip acima de 255") << QStringList{"--rede", "192.168.0.256", "conectar"} << "endereço IP inválido";
        // Host names are not looked up; the link takes only a numeric address.
        QTest::newRow("nome") << QStringList{"--rede", "concentrador", "conectar"} << "endereço IP inválido";
        // An argument that is present but empty, which is judged as an address and not as a
        // missing one.
        QTest::newRow("ip vazio") << QStringList{"--rede", "", "conectar"} << "endereço IP inválido";
        // With both a point and a comma it is unclear which one is the decimal separator, so the
        // price is refused and not guessed at.
        QTest::newRow("preço com dois separadores") << QStringList{"--rede", "127.0.0.1", "alterapreco", "01", "4.599,0", "3"}
                                                    << "preço inválido";
        QTest::newRow("preço negativo") << QStringList{"--rede", "127.0.0.1", "alterapreco", "01", "-4,599", "3"}
                                        << "preço inválido";
        QTest::newRow("decimais") << QStringList{"--rede", "127.0.0.1", "alterapreco", "01", "4,599", "x"} << "decimais";
        QTest::newRow("sem link") << QStringList{"conectar"} << "--rede IP ou --serial N";
        QTest::newRow("historico, data ISO") << QStringList{"historico", "--de", "2026-03-03"} << "data inválida \"2026-03-03\" em --de";
        // The right form but no such day, so a check of the digits and slashes alone would let it
        // through.
        QTest::newRow("historico, dia que nao existe") << QStringList{"historico", "--ate", "31/02/2026"}
                                                       << "data inválida \"31/02/2026\" em --ate";
        // Day and month need two digits each, even when the date could be understood without them.
        QTest::newRow("historico, dia sem zero") << QStringList{"historico", "--de", "3/3/2026"} << "use DD/MM/AAAA";
        // Each date is good by itself; only the pair is refused, because such a range could never
        // match an entry.
        QTest::newRow("historico, datas invertidas") << QStringList{"historico", "--de", "04/03/2026", "--ate", "03/03/2026"}
                                                     << "--de 04/03/2026 vem depois de --ate 03/03/2026";
        QTest::newRow("historico, bico sem valor") << QStringList{"historico", "--bico"} << "falta o valor de --bico";
        // An empty value counts as a missing one, so it does not fall back to some other file.
        QTest::newRow("historico, arquivo vazio") << QStringList{"historico", "--arquivo", ""} << "falta o valor de --arquivo";
        // historico works on a file and dials nothing, so a link option is an error there and is
        // not quietly ignored.
        QTest::newRow("historico, opcao de link") << QStringList{"historico", "--rede", "127.0.0.1"}
                                                  << "\"historico\" não conhece \"--rede\"";
    }

    void argumentosRecusados()
    {
        QFETCH(QStringList, argumentos);
        QFETCH(QString, motivo);
        const TSaida r = Diag(argumentos);
        // 2 sets a wrong command line apart from 1, an attempt that failed, so that a script can
        // tell them from each other.
        QCOMPARE(r.codigo, 2);
        QVERIFY(r.saida.isEmpty());
        // The output is decoded as UTF-8 on every platform, which the accented letters in the
        // reasons depend on.
        QVERIFY2(QString::fromUtf8(r.erro).contains(motivo), r.erro.constData());
    }

    // Oldest first, by local day (both ends inclusive) and by nozzle as it was asked.
    void historicoFiltrado_data()
    {
        // The second column is the list of nozzles in the order expected. Nozzle numbers repeat,
        // so the order and the count both matter.
        QTest::addColumn<QStringList>("filtro");
        QTest::addColumn<QStringList>("bicos");
        // By time the five entries are 02/03 23:59, 03/03 00:00, 03/03 12:00, 03/03 23:59 and
        // 04/03 00:00, which gives nozzles 01, 02, 01, 01, 02.
        QTest::newRow("tudo") << QStringList{} << QStringList{"01", "02", "01", "01", "02"};
        // The entries at 00:00 and at 23:59 of the day both belong to it, while the ones a minute
        // outside, at 23:59 the day before and 00:00 the day after, do not.
        QTest::newRow("um dia") << QStringList{"--de", "03/03/2026", "--ate", "03/03/2026"} << QStringList{"02", "01", "01"};
        QTest::newRow("a partir de") << QStringList{"--de", "04/03/2026"} << QStringList{"02"};
        QTest::newRow("ate") << QStringList{"--ate", "02/03/2026"} << QStringList{"01"};
        QTest::newRow("bico") << QStringList{"--bico", "02"} << QStringList{"02", "02"};
        // Both filters must hold: nozzle 01 also has an entry on 02/03, which the dates leave out.
        QTest::newRow("bico e dias") << QStringList{"--bico", "01", "--de", "03/03/2026", "--ate", "04/03/2026"}
                                     << QStringList{"01", "01"};
        // Nozzles are compared as text, so "1" does not find "01".
        QTest::newRow("bico escrito de outro jeito") << QStringList{"--bico", "1"} << QStringList{};
        // Finding nothing is not an error: the output is empty and the exit code is still 0.
        QTest::newRow("dias sem nada") << QStringList{"--de", "01/01/2027"} << QStringList{};
    }

    void historicoFiltrado()
    {
        QFETCH(QStringList, filtro);
        QFETCH(QStringList, bicos);
        QTemporaryDir pasta;
        const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
        // Written out of time order, so the program has to sort and cannot just print the file as
        // it stands. The times sit on the edges of the days, where a mistake in the range or in
        // the time zone would show.
        CriarHistorico(arquivo, {"02@04/03/2026 00:00", "01@02/03/2026 23:59", "02@03/03/2026 00:00", "01@03/03/2026 23:59",
                                 "01@03/03/2026 12:00"});
        // The content and the list of files are taken after the writing and before the run, for
        // the comparison at the end.
        const QByteArray antes = Resumo(arquivo);
        const QStringList arquivos = QDir(pasta.path()).entryList(QDir::Files);

        const TSaida s = Diag(QStringList{QStringLiteral("historico"), QStringLiteral("--arquivo"), arquivo} + filtro);
        QCOMPARE(s.codigo, 0);
        QVERIFY2(s.erro.isEmpty(), s.erro.constData());
        QStringList obtidos;
        QDateTime anterior;
        // The output is one JSON object per line, not an array. The line end after the last one
        // leaves an empty piece, which is skipped.
        for (const QByteArray& linha : s.saida.split('\n')) {
            if (linha.isEmpty())
                continue;
            QJsonParseError erro{};
            const QJsonObject o = QJsonDocument::fromJson(linha, &erro).object();
            QVERIFY2(erro.error == QJsonParseError::NoError, linha.constData());
            obtidos << o.value("bico").toString();
            const QDateTime momento = QDateTime::fromString(o.value("momento").toString(), Qt::ISODateWithMs);
            // anterior starts out invalid, so the first line has nothing to be compared with.
            // Equal moments are allowed; only going back in time is an error.
            QVERIFY2(momento.isValid() && (!anterior.isValid() || anterior <= momento), linha.constData());
            anterior = momento;
        }
        QCOMPARE(obtidos, bicos);
        // Only read: the file and its folder are as they were.
        QCOMPARE(Resumo(arquivo), antes);
        QCOMPARE(QDir(pasta.path()).entryList(QDir::Files), arquivos);
    }

    // Every field of an entry, with null for what the line did not have.
    void historicoEmJson()
    {
        QTemporaryDir pasta;
        const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
        // The 250 milliseconds are there to show that the moment is not cut to whole seconds on
        // its way through the file and the JSON.
        const QDateTime momento = QDateTime(QDate(2026, 3, 3), QTime(14, 7, 1, 250));
        {
            // The writer lives in its own block, so it is gone before the other process opens the
            // file.
            THistoricoPrecos historico(arquivo, {});
            TEntradaHistorico e;
            e.Momento = momento.toUTC();
            e.Resultado = TResultadoHistorico::Alterado;
            e.Endereco = QStringLiteral("192.168.0.20");
            e.Porta = 40001;
            e.Bico = QStringLiteral("04");
            e.PrecoTexto = QStringLiteral("5,199");
            e.DecimaisTexto = QStringLiteral("3");
            e.Preco = 5.199;
            e.Decimais = 3;
            e.Resposta = QStringLiteral("AlterarPreco:OK");
            // Differs from the 5.199 sent, as when the nozzle kept another price. Divergente is
            // set by hand to match; nothing here works it out from the two prices.
            e.PrecoLido = 5.0;
            e.Divergente = true;
            historico.Registrar(e);
            // A refused client has only an address and a port. The moment is replaced by one a
            // second after the first entry, so the order of the two lines is known.
            TEntradaHistorico r = TEntradaHistorico::Recusado(QStringLiteral("10.1.1.1"), 50000);
            r.Momento = momento.addSecs(1).toUTC();
            historico.Registrar(r);
            QVERIFY(historico.Esvaziar(10000));
        }
        const TSaida s = Diag({QStringLiteral("historico"), QStringLiteral("--arquivo"), arquivo});
        QCOMPARE(s.codigo, 0);
        // Trimmed first, since the final line end would otherwise count as a third, empty line.
        const QList<QByteArray> linhas = s.saida.trimmed().split('\n');
        QCOMPARE(linhas.size(), 2);
        const QJsonObject a = QJsonDocument::fromJson(linhas[0]).object();
        // QDateTime compares instants, so the JSON may give the moment in local time or in UTC and
        // still be equal.
        QCOMPARE(QDateTime::fromString(a.value("momento").toString(), Qt::ISODateWithMs), momento);
        QCOMPARE(a.value("resultado").toString(), QStringLiteral("alterado"));
        QCOMPARE(a.value("endereco").toString(), QStringLiteral("192.168.0.20"));
        QCOMPARE(a.value("porta").toInt(), 40001);
        QCOMPARE(a.value("bico").toString(), QStringLiteral("04"));
        // Price and decimals appear twice: as the text the client sent, with its comma, and
        // further down as the numbers passed on.
        QCOMPARE(a.value("preco").toString(), QStringLiteral("5,199"));
        QCOMPARE(a.value("decimais").toString(), QStringLiteral("3"));
        QCOMPARE(a.value("preco_enviado").toDouble(), 5.199);
        QCOMPARE(a.value("decimais_enviados").toInt(), 3);
        QCOMPARE(a.value("resposta").toString(), QStringLiteral("AlterarPreco:OK"));
        QCOMPARE(a.value("preco_lido").toDouble(), 5.0);
        QCOMPARE(a.value("divergente").toBool(), true);
        const QJsonObject r = QJsonDocument::fromJson(linhas[1]).object();
        QCOMPARE(r.value("resultado").toString(), QStringLiteral("cliente_recusado"));
        QCOMPARE(r.value("endereco").toString(), QStringLiteral("10.1.1.1"));
        QCOMPARE(r.value("porta").toInt(), 50000);
        // QJsonObject gives "undefined" and not null for a key that is absent, and isNull is false
        // for that. So these keys must be present with the value null.
        for (const char* nulo : {"bico", "preco", "decimais", "preco_enviado", "resposta", "preco_lido", "divergente"})
            QVERIFY2(r.value(QLatin1String(nulo)).isNull(), nulo);
    }

    // A missing file is said, and not made.
    void historicoSemArquivo()
    {
        QTemporaryDir pasta;
        const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
        const TSaida s = Diag({QStringLiteral("historico"), QStringLiteral("--arquivo"), arquivo});
        QCOMPARE(s.codigo, 1);
        QVERIFY(s.saida.isEmpty());
        // The message carries the full path, so the user sees which file was looked for.
        QCOMPARE(QString::fromUtf8(s.erro), QStringLiteral("O histórico de preços %1 não existe\n").arg(arquivo));
        // Opening a file for writing would have created it; the folder must stay empty.
        QVERIFY(QDir(pasta.path()).isEmpty());
    }

    void registroQueNaoSeConstroiVaiParaOErro()
    {
        TEmuladorTeste emulador;
        // The duration "xx" cannot be read. The FId form is used because it raises on such a text,
        // where the standard form would take it as zero.
        emulador.Controle(QStringLiteral("abastecimento bico=02 total=1 preco=1 litros=1 tempo=xx"));
        const TSaida s = Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("ler"),
                               QStringLiteral("fid")});
        // The link works and a record came, yet the run fails as a whole: no half-filled JSON is
        // printed, and the error quotes the text that was rejected.
        QCOMPARE(s.codigo, 1);
        QVERIFY(s.saida.isEmpty());
        QVERIFY2(s.erro.contains("'xx'"), s.erro.constData());
    }
};

QTEST_GUILESS_MAIN(TestesDiag)
#include "testes_diag.moc"
