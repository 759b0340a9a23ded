// ganvo-diag run as a process against a real emulator, over both links.
#include "comum/uEmuladorTeste.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace {

struct TSaida {
    int codigo;
    QByteArray saida, erro;
};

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

}  // namespace

class TestesDiag : public QObject {
    Q_OBJECT

private slots:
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
        if (serial)
            extra << QStringLiteral("--serial") << pasta.filePath(QStringLiteral("ttyS2"));
        TEmuladorTeste emulador(extra);
        qputenv("CBC_EMULADOR_DEV", pasta.path().toLocal8Bit());
        const QStringList link = serial ? QStringList{QStringLiteral("--serial"), QStringLiteral("3")}
                                        : QStringList{QStringLiteral("--rede"), QStringLiteral("127.0.0.1")};

        QCOMPARE(Diag(link + QStringList{QStringLiteral("conectar")}).saida, QByteArray("conectado\n"));
        emulador.Controle(QStringLiteral("abastecimento bico=02 total=50.00 preco=5.00 litros=9.95 data=03/03/2026 "
                                         "hora=14:07 tempo=00:01:05 registro=31 tag1=FRENT tag2=CLI tag=T1"));

        const TSaida padrao = Diag(link + QStringList{QStringLiteral("ler"), QStringLiteral("padrao")});
        QCOMPARE(padrao.codigo, 0);
        const QJsonObject p = QJsonDocument::fromJson(padrao.saida).object();
        QCOMPARE(p.value("Registro").toInt(), 31);
        QCOMPARE(p.value("TotalDinheiro").toDouble(), 50.0);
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
        const QJsonObject vazio =
            QJsonDocument::fromJson(Diag(link + QStringList{QStringLiteral("ler"), QStringLiteral("padrao")}).saida).object();
        QCOMPARE(vazio.value("valido").toBool(), false);

        // A decimal comma or a decimal point, whatever the regional settings.
        for (const auto& [preco, lido] : {std::pair{"4,599", "4,599\n"}, std::pair{"4.619", "4,619\n"}}) {
            QCOMPARE(Diag(link + QStringList{QStringLiteral("alterapreco"), QStringLiteral("02"), QString::fromUtf8(preco),
                                             QStringLiteral("3")})
                         .saida,
                     QByteArray("OK\n"));
            QCOMPARE(Diag(link + QStringList{QStringLiteral("ppl"), QStringLiteral("02")}).saida, QByteArray(lido));
        }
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
        const QByteArray porta = qgetenv("CBC_EMULADOR_PORTA");
        emulador.Parar();
        const TSaida conectar = Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("conectar")});
        QCOMPARE(conectar.codigo, 1);
        QCOMPARE(conectar.saida, "sem resposta (127.0.0.1, porta " + porta + ")\n");
        const TSaida ppl = Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("ppl"), QStringLiteral("01")});
        QCOMPARE(ppl.codigo, 1);
        QCOMPARE(ppl.erro, "sem resposta (127.0.0.1, porta " + porta + ")\n");
        QTemporaryDir semPortas;
        qputenv("CBC_EMULADOR_DEV", semPortas.path().toLocal8Bit());
        QCOMPARE(Diag({QStringLiteral("--serial"), QStringLiteral("7"), QStringLiteral("conectar")}).saida,
                 QByteArray("sem resposta (porta serial COM7)\n"));
        qunsetenv("CBC_EMULADOR_DEV");
    }

    // Refused before anything is dialled, each with its own reason.
    void argumentosRecusados_data()
    {
        QTest::addColumn<QStringList>("argumentos");
        QTest::addColumn<QString>("motivo");
        QTest::newRow("ip de três partes") << QStringList{"--rede", "192.168.0", "conectar"} << "endereço IP inválido";
        QTest::newRow("ip acima de 255") << QStringList{"--rede", "192.168.0.256", "conectar"} << "endereço IP inválido";
        QTest::newRow("nome") << QStringList{"--rede", "concentrador", "conectar"} << "endereço IP inválido";
        QTest::newRow("ip vazio") << QStringList{"--rede", "", "conectar"} << "endereço IP inválido";
        QTest::newRow("preço com dois separadores") << QStringList{"--rede", "127.0.0.1", "alterapreco", "01", "4.599,0", "3"}
                                                    << "preço inválido";
        QTest::newRow("preço negativo") << QStringList{"--rede", "127.0.0.1", "alterapreco", "01", "-4,599", "3"}
                                        << "preço inválido";
        QTest::newRow("decimais") << QStringList{"--rede", "127.0.0.1", "alterapreco", "01", "4,599", "x"} << "decimais";
        QTest::newRow("sem link") << QStringList{"conectar"} << "--rede IP ou --serial N";
    }

    void argumentosRecusados()
    {
        QFETCH(QStringList, argumentos);
        QFETCH(QString, motivo);
        const TSaida r = Diag(argumentos);
        QCOMPARE(r.codigo, 2);
        QVERIFY(r.saida.isEmpty());
        QVERIFY2(QString::fromUtf8(r.erro).contains(motivo), r.erro.constData());
    }

    void registroQueNaoSeConstroiVaiParaOErro()
    {
        TEmuladorTeste emulador;
        emulador.Controle(QStringLiteral("abastecimento bico=02 total=1 preco=1 litros=1 tempo=xx"));
        const TSaida s = Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("ler"),
                               QStringLiteral("fid")});
        QCOMPARE(s.codigo, 1);
        QVERIFY(s.saida.isEmpty());
        QVERIFY2(s.erro.contains("'xx'"), s.erro.constData());
    }
};

QTEST_GUILESS_MAIN(TestesDiag)
#include "testes_diag.moc"
