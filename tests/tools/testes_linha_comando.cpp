// What every program answers on its command line, as a user at a terminal sees it.
#include "ganvo_versao.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest/QtTest>

namespace {

// Runs the built programs as child processes and checks their exit code, standard output and
// standard error for --version, --help and wrong usage. Rodar starts a program from the test's own
// folder and hands back a TSaida; both test slots are data-driven, each run once for every row its
// _data partner adds. The program list comes from GANVO_PROGRAMAS. A program that does not start
// or finish in time leaves Codigo at -1 and a crash gives -2, so neither can pass for the 0 or 2
// the tests expect.
struct TSaida {
    int Codigo = -1;
    QString Saida, Erro;
};

TSaida Rodar(const QString& APrograma, const QStringList& AArgumentos)
{
    QProcess p;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    // No display: --version and --help must not need one; wrong usage is found without a window.
    ambiente.remove(QStringLiteral("DISPLAY"));
    ambiente.remove(QStringLiteral("WAYLAND_DISPLAY"));
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The expected texts are Portuguese and the output is decoded as UTF-8, so the child's locale
    // is fixed instead of inherited from whoever runs the tests.
    ambiente.insert(QStringLiteral("LC_ALL"), QStringLiteral("pt_BR.UTF-8"));
    p.setProcessEnvironment(ambiente);
    p.start(QCoreApplication::applicationDirPath() + u'/' + APrograma, AArgumentos);
    TSaida r;
    // This is also false when the program could not be started, so a missing executable ends here
    // too. The second wait lets the killed child go before the QProcess is destroyed.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    // exitCode() means something only after a normal exit, hence the separate value for a crash.
    r.Codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.Saida = QString::fromUtf8(p.readAllStandardOutput());
    r.Erro = QString::fromUtf8(p.readAllStandardError());
#ifdef Q_OS_WIN
    // A console program's text output ends its lines with CR LF there.
    r.Saida.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    r.Erro.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return r;
}

// The list is split at commas without trimming, so each entry must be exactly the name that Rodar
// appends to the folder.
QStringList Programas() { return QString::fromUtf8(GANVO_PROGRAMAS).split(u','); }

// Qt's own warnings (no runtime folder and the like) are not the program's answer.
QStringList LinhasDoPrograma(const QString& ATexto)
{
    // Empty parts are skipped so that the closing line break does not count: "a: b\n" gives one
    // line, not two.
    QStringList linhas;
    for (const QString& linha : ATexto.split(u'\n', Qt::SkipEmptyParts))
        if (!linha.startsWith(QLatin1String("QStandardPaths:")))
            linhas << linha;
    return linhas;
}

}  // namespace

class TestesLinhaComando : public QObject {
    Q_OBJECT

private slots:
    void versaoEAjuda_data()
    {
        QTest::addColumn<QString>("programa");
        for (const QString& programa : Programas())
            QTest::newRow(programa.toUtf8()) << programa;
    }

    void versaoEAjuda()
    {
        QFETCH(QString, programa);

        const TSaida versao = Rodar(programa, {QStringLiteral("--version")});
        QCOMPARE(versao.Codigo, 0);
        // The whole output is compared: name, one space, version, one line break and nothing else.
        QCOMPARE(versao.Saida, QStringLiteral("%1 %2\n").arg(programa, QStringLiteral(GANVO_VERSAO)));

        const TSaida ajuda = Rodar(programa, {QStringLiteral("--help")});
        QCOMPARE(ajuda.Codigo, 0);
        QCOMPARE(Rodar(programa, {QStringLiteral("-h")}).Saida, ajuda.Saida);
        QVERIFY2(ajuda.Saida.startsWith(QStringLiteral("Uso: %1").arg(programa)), qPrintable(ajuda.Saida));
        QVERIFY(ajuda.Saida.contains(QLatin1String("  -h, --help")));
        QVERIFY(ajuda.Saida.contains(QLatin1String("  --version")));
        // One layout of headings: after "Uso: ..." and a free description come sections, each
        // headed at the margin by a capitalised word and a colon, their entries indented.
        QVERIFY(ajuda.Saida.split(u'\n').contains(QStringLiteral("Opções:")));
        // Accepts one capitalised word, then optionally a remark in brackets, then the colon:
        // "Opções:" matches, and so does "Chaves (PADRÃO: ...):".
        static const QRegularExpression titulo(QStringLiteral("^[A-ZÇÁÉÍÓÚ][a-zçãõáéíóúâê]+( \\(.*\\))?:$"));
        bool nasSecoes = false;
        // mid(1) leaves out the "Uso:" line. Unindented text passes until the first heading is
        // met; from there on an unindented line must itself be a heading.
        for (const QString& linha : ajuda.Saida.split(u'\n').mid(1)) {
            if (linha.isEmpty() || linha.startsWith(u' '))
                continue;
            if (titulo.match(linha).hasMatch())
                nasSecoes = true;
            else
                QVERIFY2(!nasSecoes, qPrintable(QStringLiteral("out of style: \"%1\"").arg(linha)));
        }
    }

    void usoErradoNumaLinha_data()
    {
        QTest::addColumn<QString>("programa");
        QTest::addColumn<QStringList>("argumentos");
        // A fragment the error line must contain, so that a program refusing the arguments for
        // some other reason does not pass.
        QTest::addColumn<QString>("motivo");
        QTest::newRow("GanvoCBC opção") << QStringLiteral("GanvoCBC") << QStringList{"--xpto"} << "--xpto";
        QTest::newRow("GanvoCBC argumento") << QStringLiteral("GanvoCBC") << QStringList{"abrir"} << "abrir";
        // The number is valid here, so the absence of --encerrar is the only thing left to
        // complain about.
        QTest::newRow("GanvoCBC --esperar sozinho") << QStringLiteral("GanvoCBC") << QStringList{"--esperar", "5"}
                                                   << "--esperar só vale com --encerrar";
        // The quotes belong to the expected text: the message has to repeat the refused value
        // itself, not just name the option.
        QTest::newRow("GanvoCBC --esperar sem número") << QStringLiteral("GanvoCBC")
                                                       << QStringList{"--encerrar", "--esperar", "-1"} << "\"-1\"";
        QTest::newRow("GanvoCBC --encerrar e mais") << QStringLiteral("GanvoCBC") << QStringList{"--encerrar", "-platform"}
                                                    << "-platform";
        QTest::newRow("config sem comando") << QStringLiteral("ganvo-config") << QStringList{} << "falta o comando";
        QTest::newRow("config comando") << QStringLiteral("ganvo-config") << QStringList{"apagar"} << "apagar";
        QTest::newRow("config opção") << QStringLiteral("ganvo-config") << QStringList{"--xpto", "listar"} << "--xpto";
        QTest::newRow("config argumentos") << QStringLiteral("ganvo-config") << QStringList{"ler"} << "ler";
        QTest::newRow("diag sem nada") << QStringLiteral("ganvo-diag") << QStringList{} << "--rede";
        QTest::newRow("diag comando") << QStringLiteral("ganvo-diag") << QStringList{"--rede", "127.0.0.1", "ligar"}
                                      << "ligar";
        QTest::newRow("diag forma") << QStringLiteral("ganvo-diag") << QStringList{"--rede", "127.0.0.1", "ler", "x"}
                                    << "\"x\"";
        QTest::newRow("diag serial") << QStringLiteral("ganvo-diag") << QStringList{"--serial", "COM1", "conectar"}
                                     << "porta serial inválida";
        if (Programas().contains(QLatin1String("cbc-emulador"))) {
            QTest::newRow("emulador opção") << QStringLiteral("cbc-emulador") << QStringList{"--porta", "1"} << "--porta";
            QTest::newRow("emulador valor") << QStringLiteral("cbc-emulador") << QStringList{"--rede", "x"} << "\"x\"";
            QTest::newRow("emulador sem valor") << QStringLiteral("cbc-emulador") << QStringList{"--controle"}
                                                << "--controle";
        }
        if (Programas().contains(QLatin1String("ganvo-fila")))
            QTest::newRow("fila comando") << QStringLiteral("ganvo-fila") << QStringList{"apagar"} << "apagar";
    }

    void usoErradoNumaLinha()
    {
        QFETCH(QString, programa);
        QFETCH(QStringList, argumentos);
        QFETCH(QString, motivo);
        const TSaida r = Rodar(programa, argumentos);
        QCOMPARE(r.Codigo, 2);
        QCOMPARE(r.Saida, QString());
        const QStringList linhas = LinhasDoPrograma(r.Erro);
        // A failed QCOMPARE returns from the slot, which keeps the first() calls below from
        // running on an empty list.
        QCOMPARE(linhas.size(), 1);
        QVERIFY2(linhas.first().startsWith(programa + QStringLiteral(": ")), qPrintable(r.Erro));
        QVERIFY2(linhas.first().contains(motivo), qPrintable(r.Erro));
        QVERIFY2(linhas.first().endsWith(QLatin1String("(use --help)")), qPrintable(r.Erro));
    }
};

// Supplies a QCoreApplication without any GUI; Rodar needs one for applicationDirPath().
QTEST_GUILESS_MAIN(TestesLinhaComando)
#include "testes_linha_comando.moc"
