// Faults injected for real while fuellings flow: the capture runs in a process of its own
// (processo_captura) against cbc-emulador and a private Firebird server started here, and each
// case ends by counting rows per REGISTRO: every fuelling once, none lost, none twice. (The
// database file moved away is a case of teste_ciclo: a server keeps a file it has open.)
#include "capture/uFilaAbastecimentos.h"
#include "comum/uEmuladorTeste.h"
#include "uBancoTeste.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

enum class TFalha { Morte, ServidorParado, QuedaIncrementaAntes, QuedaIncrementaDepois };

constexpr int NumAbastecimentos = 12;

QJsonObject EstadoEmulador(TEmuladorTeste& AEmulador)
{
    return QJsonDocument::fromJson(AEmulador.Controle(QStringLiteral("estado")).mid(3).toUtf8()).object();
}

}  // namespace

class TesteFalhas : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nadaPerdidoNadaDuplicado_data();
    void nadaPerdidoNadaDuplicado();

private:
    // The capture process; waits for it to be running.
    std::unique_ptr<QProcess> IniciarCaptura(const QStringList& AArgumentos);
    void Firebird(const QString& AComando);
    // Rows per REGISTRO, through a connection of our own to the server.
    QMap<int, int> ContarPorRegistro(const QString& ABanco);
    // Runs the event loop until ACondicao holds or ATempoMs has passed.
    static bool Aguardar(const std::function<bool()>& ACondicao, int ATempoMs = 60000);

    QString FPastaServidor;
    BancoTeste::TServidor FServidor;
};

void TesteFalhas::initTestCase()
{
    // A server of this test's own, since one case stops it.
    const auto r = BancoTeste::Executar(BancoTeste::Raiz() + QStringLiteral("/scripts/firebird"), {QStringLiteral("start")});
    if (r.Codigo != 0)
        QFAIL(qPrintable(QStringLiteral("scripts/firebird start: ") + QString::fromLocal8Bit(r.Erros)));
    static const QRegularExpression exportacao(QStringLiteral("export (\\w+)='([^']*)'"));
    for (auto m = exportacao.globalMatch(QString::fromLocal8Bit(r.Saida)); m.hasNext();) {
        const auto item = m.next();
        if (item.captured(1) == QLatin1String("GANVO_FB_DIR"))
            FPastaServidor = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_SERVIDOR"))
            FServidor.Servidor = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_SENHA"))
            FServidor.Senha = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_DADOS"))
            FServidor.Dados = item.captured(2);
    }
    QVERIFY(!FPastaServidor.isEmpty() && !FServidor.Senha.isEmpty());
    // A dropped link reads as gone after a second, not three.
    qputenv("CBC_EMULADOR_TIMEOUT_MS", "1000");
}

void TesteFalhas::cleanupTestCase()
{
    if (!FPastaServidor.isEmpty())
        Firebird(QStringLiteral("stop"));
}

void TesteFalhas::Firebird(const QString& AComando)
{
    const auto r = BancoTeste::Executar(BancoTeste::Raiz() + QStringLiteral("/scripts/firebird"), {AComando, FPastaServidor});
    QVERIFY2(r.Codigo == 0, r.Erros.constData());
}

bool TesteFalhas::Aguardar(const std::function<bool()>& ACondicao, int ATempoMs)
{
    QElapsedTimer relogio;
    relogio.start();
    while (!ACondicao()) {
        if (relogio.elapsed() > ATempoMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

std::unique_ptr<QProcess> TesteFalhas::IniciarCaptura(const QStringList& AArgumentos)
{
    auto processo = std::make_unique<QProcess>();
    processo->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    processo->start(QCoreApplication::applicationDirPath() + QStringLiteral("/processo_captura"), AArgumentos);
    if (!processo->waitForStarted(10000))
        return nullptr;
    QByteArray saida;
    QElapsedTimer relogio;
    relogio.start();
    while (!saida.contains("pronto") && relogio.elapsed() < 30000 && processo->state() == QProcess::Running) {
        processo->waitForReadyRead(100);
        saida += processo->readAllStandardOutput();
    }
    return processo;
}

QMap<int, int> TesteFalhas::ContarPorRegistro(const QString& ABanco)
{
    QMap<int, int> contagem;
    const QString nome = QStringLiteral("contagem");
    {
        QSqlDatabase banco = QSqlDatabase::contains(nome) ? QSqlDatabase::database(nome, false)
                                                          : QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), nome);
        banco.setDatabaseName(ABanco);
        banco.setUserName(QStringLiteral("SYSDBA"));
        banco.setPassword(FServidor.Senha);
        if (!banco.open())
            return contagem;
        {
            QSqlQuery q(banco);
            if (q.exec(QStringLiteral("SELECT REGISTRO, COUNT(*) FROM TPOSABASTECIMENTO GROUP BY REGISTRO")))
                while (q.next())
                    contagem.insert(q.value(0).toInt(), q.value(1).toInt());
        }
        banco.close();
    }
    return contagem;
}

void TesteFalhas::nadaPerdidoNadaDuplicado_data()
{
    QTest::addColumn<bool>("identificado");
    QTest::addColumn<TFalha>("falha");
    QTest::addColumn<QString>("ponto");

    // kill -9 at each step of a fuelling's way: read, queued, moved past, ID kept, row
    // committed, marked stored.
    for (const char* ponto : {"lido", "enfileirado", "incrementado", "codigo", "inserido", "gravado"})
        QTest::addRow("padrão, kill -9 em %s", ponto) << false << TFalha::Morte << QString::fromLatin1(ponto);
    for (const char* ponto : {"enfileirado", "codigo", "inserido"})
        QTest::addRow("identificado, kill -9 em %s", ponto) << true << TFalha::Morte << QString::fromLatin1(ponto);
    QTest::newRow("identificado, servidor parado") << true << TFalha::ServidorParado << QString();
    QTest::newRow("padrão, servidor parado") << false << TFalha::ServidorParado << QString();
    QTest::newRow("padrão, link cai no Incrementar antes de descartar") << false << TFalha::QuedaIncrementaAntes << QString();
    QTest::newRow("padrão, link cai no Incrementar depois de descartar") << false << TFalha::QuedaIncrementaDepois << QString();
}

void TesteFalhas::nadaPerdidoNadaDuplicado()
{
    QFETCH(bool, identificado);
    QFETCH(TFalha, falha);
    QFETCH(QString, ponto);

    // The identified form drops a record as it is read, as those concentrators do.
    TEmuladorTeste emulador(identificado ? QStringList{QStringLiteral("--avanco"), QStringLiteral("leitura")}
                                         : QStringList{});
    QTemporaryDir pasta;
    const QString banco = BancoTeste::CriarBancoServidor(FServidor, QStringLiteral("falhas"));
    QStringList argumentos{QStringLiteral("--banco"), banco,
                           QStringLiteral("--senha"), FServidor.Senha,
                           QStringLiteral("--fila"), pasta.filePath(QStringLiteral("GanvoCBC.fila")),
                           QStringLiteral("--log"), pasta.filePath(QStringLiteral("GanvoCBC.log"))};
    argumentos << (identificado ? QStringLiteral("--ident") : QStringLiteral("--mover"));

    int proximo = 101;
    auto abastecer = [&](int AQuantos) {
        for (int i = 0; i < AQuantos; ++i, ++proximo)
            emulador.Controle(QStringLiteral("abastecimento registro=%1 bico=%2 total=%3.00")
                                  .arg(proximo)
                                  .arg(1 + proximo % 4, 2, 10, QLatin1Char('0'))
                                  .arg(10 + proximo % 7));
    };
    auto gravados = [&] { return ContarPorRegistro(banco).size(); };

    std::unique_ptr<QProcess> captura;
    switch (falha) {
    case TFalha::Morte: {
        captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--morrer"), ponto + QStringLiteral(":3")});
        QVERIFY(captura);
        abastecer(NumAbastecimentos);
        QVERIFY2(captura->waitForFinished(60000), "the capture never reached the point");
        QCOMPARE(captura->exitStatus(), QProcess::CrashExit);
        // Started again, as at the station's next boot.
        captura = IniciarCaptura(argumentos);
        break;
    }
    case TFalha::ServidorParado: {
        captura = IniciarCaptura(argumentos);
        abastecer(4);
        QVERIFY(Aguardar([&] { return gravados() == 4; }));
        Firebird(QStringLiteral("halt"));
        struct TRetomar {
            TesteFalhas* Teste;
            ~TRetomar() { Teste->Firebird(QStringLiteral("resume")); }
        } retomar{this};
        // Fuellings go on while the server is away: all are read and held in the queue.
        abastecer(NumAbastecimentos - 4);
        QVERIFY(Aguardar([&] { return EstadoEmulador(emulador).value(QStringLiteral("fila")).toInt() == 0; }));
        TFilaAbastecimentos fila(pasta.filePath(QStringLiteral("GanvoCBC.fila")));
        QVERIFY2(Aguardar([&] { return fila.EmEspera().size() == NumAbastecimentos - 4; }),
                 qPrintable(QStringLiteral("%1 na fila").arg(fila.EmEspera().size())));
        QTest::qWait(1500);  // a few store attempts fail meanwhile
        QCOMPARE(fila.EmEspera().size(), NumAbastecimentos - 4);
        break;
    }
    case TFalha::QuedaIncrementaAntes:
    case TFalha::QuedaIncrementaDepois: {
        const QString quando = falha == TFalha::QuedaIncrementaAntes ? QStringLiteral("antes") : QStringLiteral("depois");
        QVERIFY(emulador.Controle(QStringLiteral("queda-incrementa %1 4").arg(quando)) == QLatin1String("OK"));
        captura = IniciarCaptura(argumentos);
        abastecer(NumAbastecimentos);
        break;
    }
    }
    QVERIFY(captura && captura->state() == QProcess::Running);

    QVERIFY2(Aguardar([&] { return gravados() == NumAbastecimentos; }), qPrintable(QStringLiteral("%1 gravados").arg(gravados())));
    // Everything read; the standard reader moved past every record.
    QVERIFY(Aguardar([&] { return EstadoEmulador(emulador).value(QStringLiteral("fila")).toInt() == 0; }));
    QTest::qWait(500);  // a record stored twice would show up by now
    const QMap<int, int> contagem = ContarPorRegistro(banco);
    QCOMPARE(contagem.size(), NumAbastecimentos);
    for (auto item = contagem.cbegin(); item != contagem.cend(); ++item) {
        QVERIFY2(item.key() >= 101 && item.key() < 101 + NumAbastecimentos, qPrintable(QString::number(item.key())));
        QVERIFY2(item.value() == 1, qPrintable(QStringLiteral("REGISTRO %1 gravado %2 vezes").arg(item.key()).arg(item.value())));
    }
    captura->kill();
    captura->waitForFinished(10000);
}

QTEST_GUILESS_MAIN(TesteFalhas)

#include "teste_falhas.moc"
