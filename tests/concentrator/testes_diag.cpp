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
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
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

        // Reading did not advance; incrementar does.
        QCOMPARE(Diag(link + QStringList{QStringLiteral("incrementar")}).codigo, 0);
        const QJsonObject vazio =
            QJsonDocument::fromJson(Diag(link + QStringList{QStringLiteral("ler"), QStringLiteral("padrao")}).saida).object();
        QCOMPARE(vazio.value("valido").toBool(), false);

        QCOMPARE(Diag(link + QStringList{QStringLiteral("alterapreco"), QStringLiteral("02"), QStringLiteral("4,599"),
                                         QStringLiteral("3")})
                     .saida,
                 QByteArray("OK\n"));
        QCOMPARE(Diag(link + QStringList{QStringLiteral("ppl"), QStringLiteral("02")}).saida, QByteArray("4,599\n"));
        emulador.Controle(QStringLiteral("alterapreco 2"));
        QCOMPARE(Diag(link + QStringList{QStringLiteral("alterapreco"), QStringLiteral("02"), QStringLiteral("4,599"),
                                         QStringLiteral("3")})
                     .saida,
                 QByteArray("ErroCodBico\n"));
        qunsetenv("CBC_EMULADOR_DEV");
    }

    void semRespostaEUsoErrado()
    {
        TEmuladorTeste emulador;
        emulador.Parar();
        const TSaida semResposta = Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("conectar")});
        QCOMPARE(semResposta.codigo, 1);
        QCOMPARE(semResposta.saida, QByteArray("sem resposta\n"));
        QCOMPARE(Diag({QStringLiteral("--rede"), QStringLiteral("127.0.0.1"), QStringLiteral("ler"), QStringLiteral("x")})
                     .codigo,
                 2);
        QCOMPARE(Diag({QStringLiteral("conectar")}).codigo, 2);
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
