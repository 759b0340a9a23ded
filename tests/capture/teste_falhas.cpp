// Faults injected for real while fuellings flow: the capture runs in a process of its own
// (processo_captura) against cbc-emulador and a private Firebird server started here, and each
// case ends by counting rows per REGISTRO: every fuelling once, none lost, none twice. (The
// database file moved away is a case of teste_ciclo: a server keeps a file it has open.)
// Faults: kill -9 at every step, the server stopped, frozen (SIGSTOP) or away from the start,
// the link dropped in Incrementar, the queue file held by another writer, an orphaned
// uncommitted row under the next ID, a trigger refusing every INSERT or one nozzle's rows,
// columns of 2 decimals, an unusable queue file or program folder, the clock 8 days ahead at a
// restart, the queue damaged between two runs, an identified record with an unreadable time,
// the queue held by another writer as a committed row is marked stored, the server frozen in
// the middle of a row's store.
#include "capture/uFilaAbastecimentos.h"
#include "comum/uEmuladorTeste.h"
#include "comum/uBancoTeste.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

enum class TFalha {
    Morte,
    ServidorParado,
    QuedaIncrementaAntes,
    QuedaIncrementaDepois,
    // Another connection holds the queue's write lock longer than the reader's busy time-out.
    FilaPresa,
    // The server's process stopped (SIGSTOP): connections open, nothing answers.
    ServidorCongelado,
    // A dead client's uncommitted row under the ID the counter hands out next.
    LinhaOrfa,
    // A trigger refuses every INSERT for a while.
    GatilhoRecusa,
    // A trigger refuses the rows of one nozzle (an inactive one), while the others store.
    BicoRecusado,
    // The server is down when the capture starts.
    BancoForaNaPartida,
    // The program's own queue cannot be used: garbage in its file, or its folder under a file.
    FilaCorrompida,
    PastaSobArquivo,
    // Another writer holds the queue from the row's commit on: the writer cannot mark it stored.
    FilaPresaNaMarca,
    // The server's process stopped (SIGSTOP) while the writer is storing a row.
    CongeladoNaGravacao,
    // Between two fuellings, with the writer's attachment kept: the server restarted, its
    // process stopped for a while, or the network between them cut.
    ReiniciadoOcioso,
    CongeladoOcioso,
    RedeCortada
};

constexpr int NumAbastecimentos = 12;

QJsonObject EstadoEmulador(TEmuladorTeste& AEmulador)
{
    return QJsonDocument::fromJson(AEmulador.Controle(QStringLiteral("estado")).mid(3).toUtf8()).object();
}

int NaFilaDoEmulador(TEmuladorTeste& AEmulador) { return EstadoEmulador(AEmulador).value(QStringLiteral("fila")).toInt(); }

// Bytes no SQLite file starts with: whatever the queue's opening does, they must stay as they are.
QByteArray Lixo()
{
    QByteArray lixo;
    for (int i = 0; i < 4096; ++i)
        lixo += static_cast<char>((i * 37 + 11) % 251);
    return lixo;
}

QByteArray Conteudo(const QString& AArquivo)
{
    QFile arquivo(AArquivo);
    return arquivo.open(QIODevice::ReadOnly) ? arquivo.readAll() : QByteArray("<ilegível>");
}

// The program's log is written in the ANSI code page (Windows-1252), like the station's.
QString LerLog(const QString& AArquivo) { return QString::fromLatin1(Conteudo(AArquivo)); }

// The log's last lines, to go with a failure; without the three every empty tick writes.
QString FimDoLog(const QString& AArquivo, int ALinhas = 12)
{
    QStringList linhas;
    for (const QString& linha : LerLog(AArquivo).split(QStringLiteral("\r\n"))) {
        const QString texto = linha.mid(linha.indexOf(QStringLiteral(" - ")) + 3);
        if (texto.trimmed().isEmpty() || texto == QLatin1String("Inicio LerAbastecimento")
            || texto == QLatin1String("LerAbastecimento: Invalido"))
            continue;
        linhas << linha;
    }
    return linhas.mid(qMax<qsizetype>(0, linhas.size() - ALinhas)).join(u'\n');
}

// What waits in the queue, to go with a failure.
QString DescreverFila(const QString& AArquivo)
{
    QStringList linhas;
    try {
        TFilaAbastecimentos fila(AArquivo);
        for (const TRegistroFila& r : fila.EmEspera())
            linhas << QStringLiteral("REGISTRO %1 ID %2 %3, %4 tentativa(s): %5")
                          .arg(r.Registro)
                          .arg(r.IdAbastecimento ? QString::number(*r.IdAbastecimento) : QStringLiteral("-"), r.Estado)
                          .arg(r.Tentativas)
                          .arg(r.Erro);
    } catch (const std::exception& erro) {
        linhas << QString::fromUtf8(erro.what());
    }
    return linhas.join(u'\n');
}

bool Escrever(const QString& AArquivo, const QByteArray& AConteudo)
{
    QFile arquivo(AArquivo);
    return arquivo.open(QIODevice::WriteOnly | QIODevice::Truncate) && arquivo.write(AConteudo) == AConteudo.size();
}

// A TCP relay between the capture and the server, on this test's event loop; Cortar drops
// every connection through it as a network would (a reset), and new ones go through again.
class TRele : public QObject {
public:
    explicit TRele(quint16 ADestino) : FDestino(ADestino)
    {
        connect(&FEscuta, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* cliente = FEscuta.nextPendingConnection()) {
                auto* servidor = new QTcpSocket(this);
                cliente->setParent(this);
                FPares.append(qMakePair(cliente, servidor));
                ++Conexoes;
                connect(cliente, &QTcpSocket::readyRead, servidor, [=] { servidor->write(cliente->readAll()); });
                connect(servidor, &QTcpSocket::readyRead, cliente, [=] { cliente->write(servidor->readAll()); });
                connect(cliente, &QTcpSocket::disconnected, servidor, &QTcpSocket::disconnectFromHost);
                connect(servidor, &QTcpSocket::disconnected, cliente, &QTcpSocket::disconnectFromHost);
                servidor->connectToHost(QHostAddress::LocalHost, FDestino);
            }
        });
        FEscuta.listen(QHostAddress::LocalHost);
    }
    quint16 Porta() const { return FEscuta.serverPort(); }
    // Connections through the relay still open at both ends.
    int Abertas() const
    {
        int n = 0;
        for (const auto& par : FPares)
            if (par.first->state() == QAbstractSocket::ConnectedState && par.second->state() == QAbstractSocket::ConnectedState)
                ++n;
        return n;
    }
    void Cortar()
    {
        for (const auto& par : FPares) {
            par.first->abort();
            par.second->abort();
        }
    }
    int Conexoes = 0;

private:
    QTcpServer FEscuta;
    quint16 FDestino;
    QList<QPair<QTcpSocket*, QTcpSocket*>> FPares;
};

}  // namespace

class TesteFalhas : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void nadaPerdidoNadaDuplicado_data();
    void nadaPerdidoNadaDuplicado();
    void semFilaDuravelNadaLido_data();
    void semFilaDuravelNadaLido();
    void relogioAdiantadoNaoRegravaCabeca();
    void filaDanificadaNaoRegravaCabeca();
    void identificadoHoraIlegivelFicaRetido();

private:
    // The capture process; waits for it to be running.
    std::unique_ptr<QProcess> IniciarCaptura(const QStringList& AArgumentos,
                                             const QProcessEnvironment& AAmbiente = QProcessEnvironment::systemEnvironment(),
                                             QProcess::ProcessChannelMode ACanais = QProcess::ForwardedErrorChannel);
    void Firebird(const QString& AComando);
    // Rows per REGISTRO, through a connection of our own to the server.
    QMap<int, int> ContarPorRegistro(const QString& ABanco);
    // The first column of every row of ASql, through a connection of our own.
    QVariantList Consultar(const QString& ABanco, const QString& ASql);
    // The ID the counter hands out next (its row may not exist yet).
    int ProximoId(const QString& ABanco);
    // The attachments the server holds for the process APid.
    int AnexosDoProcesso(const QString& ABanco, qint64 APid);
    // Drops a trigger; the writer's connection may hold the table for a moment.
    bool RemoverGatilho(const QString& ABanco, const QString& ANome);
    // Runs the event loop until ACondicao holds or ATempoMs has passed.
    static bool Aguardar(const std::function<bool()>& ACondicao, int ATempoMs = 60000);

    QString FPastaServidor;
    BancoTeste::TServidor FServidor;
};

void TesteFalhas::initTestCase()
{
    // A server of this test's own, since one case stops it.
    QString erro;
    FPastaServidor = BancoTeste::IniciarServidorProprio(FServidor, &erro);
    if (FPastaServidor.isEmpty())
        QFAIL(qPrintable(QStringLiteral("scripts/firebird start: ") + erro));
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

bool TesteFalhas::RemoverGatilho(const QString& ABanco, const QString& ANome)
{
    for (int tentativa = 0; tentativa < 20; ++tentativa) {
        try {
            BancoTeste::Isql(ABanco, QStringLiteral("DROP TRIGGER %1;\nCOMMIT;\n").arg(ANome).toUtf8(), FServidor.Senha);
            return true;
        } catch (const std::exception& erro) {
            qInfo("DROP TRIGGER: %s", erro.what());
            QTest::qWait(500);
        }
    }
    return false;
}

std::unique_ptr<QProcess> TesteFalhas::IniciarCaptura(const QStringList& AArgumentos, const QProcessEnvironment& AAmbiente,
                                                      QProcess::ProcessChannelMode ACanais)
{
    auto processo = std::make_unique<QProcess>();
    processo->setProcessChannelMode(ACanais);
    processo->setProcessEnvironment(AAmbiente);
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

QVariantList TesteFalhas::Consultar(const QString& ABanco, const QString& ASql)
{
    QVariantList valores;
    const QString nome = QStringLiteral("consulta");
    {
        QSqlDatabase banco = QSqlDatabase::contains(nome) ? QSqlDatabase::database(nome, false)
                                                          : QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), nome);
        banco.setDatabaseName(ABanco);
        banco.setUserName(QStringLiteral("SYSDBA"));
        banco.setPassword(FServidor.Senha);
        if (!banco.open())
            throw std::runtime_error(banco.lastError().text().toStdString());
        {
            QSqlQuery q(banco);
            if (!q.exec(ASql))
                throw std::runtime_error(q.lastError().text().toStdString());
            while (q.next())
                valores << q.value(0);
        }
        banco.close();
    }
    return valores;
}

int TesteFalhas::ProximoId(const QString& ABanco)
{
    // As the program reads it: no row yet hands out 0.
    const QVariantList valor = Consultar(ABanco, QStringLiteral("SELECT VALOR FROM GAUTOINC WHERE TABELA = 'TPOSABASTECIMENTO' "
                                                                "AND CAMPO = 'IDABASTECIMENTO' AND CODEMPRESA = 1"));
    return valor.isEmpty() ? 0 : valor.first().toInt() + 1;
}

int TesteFalhas::AnexosDoProcesso(const QString& ABanco, qint64 APid)
{
    return Consultar(ABanco, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PID = %1").arg(APid))
        .value(0)
        .toInt();
}

void TesteFalhas::nadaPerdidoNadaDuplicado_data()
{
    QTest::addColumn<bool>("identificado");
    QTest::addColumn<TFalha>("falha");
    QTest::addColumn<QString>("ponto");
    // The one REGISTRO a case loses by its nature (0: none).
    QTest::addColumn<int>("perdido");
    // TOTALDINHEIRO and ENCERRANTE as NUMERIC(18,2), fed with 3 decimals.
    QTest::addColumn<bool>("duasCasas");

    // kill -9 at each step of a fuelling's way: read, queued, moved past, ID kept, row
    // committed, marked stored.
    for (const char* ponto : {"lido", "enfileirado", "incrementado", "codigo", "inserido", "gravado"})
        QTest::addRow("padrão, kill -9 em %s", ponto) << false << TFalha::Morte << QString::fromLatin1(ponto) << 0 << false;
    for (const char* ponto : {"enfileirado", "codigo", "inserido", "gravado"})
        QTest::addRow("identificado, kill -9 em %s", ponto) << true << TFalha::Morte << QString::fromLatin1(ponto) << 0 << false;
    // The identified concentrator drops a record as it hands it over: a death before the
    // queue's commit loses that one record, and only it (the third read).
    QTest::newRow("identificado, kill -9 em lido perde o registro lido") << true << TFalha::Morte << QStringLiteral("lido")
                                                                         << 103 << false;
    // The retry must recognise its own row through the columns' rounding.
    for (const char* ponto : {"inserido", "gravado"})
        QTest::addRow("padrão, NUMERIC(18,2), kill -9 em %s", ponto) << false << TFalha::Morte << QString::fromLatin1(ponto)
                                                                       << 0 << true;
    QTest::newRow("identificado, servidor parado") << true << TFalha::ServidorParado << QString() << 0 << false;
    QTest::newRow("padrão, servidor parado") << false << TFalha::ServidorParado << QString() << 0 << false;
    QTest::newRow("padrão, servidor congelado 20 s") << false << TFalha::ServidorCongelado << QString() << 0 << false;
    QTest::newRow("identificado, banco fora do ar na partida") << true << TFalha::BancoForaNaPartida << QString() << 0 << false;
    QTest::newRow("padrão, banco fora do ar na partida") << false << TFalha::BancoForaNaPartida << QString() << 0 << false;
    QTest::newRow("padrão, link cai no Incrementar antes de descartar") << false << TFalha::QuedaIncrementaAntes << QString()
                                                                        << 0 << false;
    QTest::newRow("padrão, link cai no Incrementar depois de descartar") << false << TFalha::QuedaIncrementaDepois << QString()
                                                                         << 0 << false;
    QTest::newRow("identificado, fila presa por outro gravador 8 s") << true << TFalha::FilaPresa << QString() << 0 << false;
    QTest::newRow("padrão, fila presa por outro gravador 8 s") << false << TFalha::FilaPresa << QString() << 0 << false;
    QTest::newRow("padrão, linha órfã não confirmada no próximo ID") << false << TFalha::LinhaOrfa << QString() << 0 << false;
    QTest::newRow("padrão, gatilho recusa toda inserção por 15 s") << false << TFalha::GatilhoRecusa << QString() << 0 << false;
    QTest::newRow("padrão, gatilho recusa as linhas de um bico") << false << TFalha::BicoRecusado << QString() << 0 << false;
    QTest::newRow("padrão, fila do programa corrompida") << false << TFalha::FilaCorrompida << QString() << 0 << false;
    QTest::newRow("padrão, pasta do programa sob um arquivo") << false << TFalha::PastaSobArquivo << QString() << 0 << false;
    QTest::newRow("padrão, fila presa ao marcar o gravado") << false << TFalha::FilaPresaNaMarca << QString() << 0 << false;
    QTest::newRow("padrão, servidor congelado no meio da gravação") << false << TFalha::CongeladoNaGravacao << QString() << 0
                                                                    << false;
    QTest::newRow("padrão, servidor reiniciado entre dois abastecimentos") << false << TFalha::ReiniciadoOcioso << QString()
                                                                          << 0 << false;
    QTest::newRow("padrão, servidor congelado com a conexão ociosa") << false << TFalha::CongeladoOcioso << QString() << 0
                                                                     << false;
    QTest::newRow("padrão, rede cortada sob a conexão mantida") << false << TFalha::RedeCortada << QString() << 0 << false;
}

void TesteFalhas::nadaPerdidoNadaDuplicado()
{
    QFETCH(bool, identificado);
    QFETCH(TFalha, falha);
    QFETCH(QString, ponto);
    QFETCH(int, perdido);
    QFETCH(bool, duasCasas);

    // The identified form drops a record as it is read, as those concentrators do.
    TEmuladorTeste emulador(identificado ? QStringList{QStringLiteral("--avanco"), QStringLiteral("leitura")}
                                         : QStringList{});
    QTemporaryDir pasta;
    const QString banco = BancoTeste::CriarBancoServidor(FServidor, QStringLiteral("falhas"));
    QStringList argumentos{QStringLiteral("--banco"), banco,
                           QStringLiteral("--senha"), FServidor.Senha,
                           QStringLiteral("--log"), pasta.filePath(QStringLiteral("GanvoCBC.log"))};
    argumentos << (identificado ? QStringLiteral("--ident") : QStringLiteral("--mover"));
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    QString arquivoFila = pasta.filePath(QStringLiteral("GanvoCBC.fila"));
    // What the program's own queue held before it started: it must be left untouched.
    QString intocado;
    QByteArray conteudoIntocado;
    if (falha == TFalha::FilaCorrompida || falha == TFalha::PastaSobArquivo) {
        QString pastaPrograma = pasta.filePath(QStringLiteral("programa"));
        if (falha == TFalha::FilaCorrompida) {
            QVERIFY(QDir().mkpath(pastaPrograma));
            intocado = pastaPrograma + QStringLiteral("/GanvoCBC.fila");
        } else {
            // No folder can be made under a regular file, root or not.
            intocado = pasta.filePath(QStringLiteral("arquivo"));
            pastaPrograma = intocado + QStringLiteral("/programa");
        }
        conteudoIntocado = Lixo();
        QVERIFY(Escrever(intocado, conteudoIntocado));
        arquivoFila = pasta.filePath(QStringLiteral("alternativa/GanvoCBC.fila"));
        ambiente.insert(QStringLiteral("GANVO_FILA_ALTERNATIVA"), arquivoFila);
        argumentos << QStringLiteral("--pasta-programa") << pastaPrograma;
    } else {
        argumentos << QStringLiteral("--fila") << arquivoFila;
    }
    if (duasCasas) {
        // DOUBLE PRECISION cannot be altered to NUMERIC in place; the table is empty.
        BancoTeste::Isql(banco,
                         "ALTER TABLE TPOSABASTECIMENTO ALTER COLUMN TOTALDINHEIRO TYPE NUMERIC(18,2);\n"
                         "ALTER TABLE TPOSABASTECIMENTO DROP ENCERRANTE;\n"
                         "ALTER TABLE TPOSABASTECIMENTO ADD ENCERRANTE NUMERIC(18,2);\n"
                         "ALTER TABLE TPOSABASTECIMENTO ALTER COLUMN ENCERRANTE POSITION 11;\n"
                         "COMMIT;\n",
                         FServidor.Senha);
    }
    const int primeiroId = ProximoId(banco);

    int proximo = 101;
    auto abastecer = [&](int AQuantos) {
        for (int i = 0; i < AQuantos; ++i, ++proximo) {
            QString linha = QStringLiteral("abastecimento registro=%1 bico=%2").arg(proximo).arg(1 + proximo % 4, 2, 10, QLatin1Char('0'));
            // Three decimals where the columns keep two: the stored row differs from the queued one.
            linha += duasCasas ? QStringLiteral(" total=%1.345 encerrante=%2.678").arg(10 + proximo % 7).arg(1000 + proximo)
                               : QStringLiteral(" total=%1.00").arg(10 + proximo % 7);
            QCOMPARE(emulador.Controle(linha).left(2), QStringLiteral("OK"));
        }
    };
    auto gravados = [&] { return ContarPorRegistro(banco).size(); };
    const QString arquivoLog = pasta.filePath(QStringLiteral("GanvoCBC.log"));
    auto lerLog = [&] { return LerLog(arquivoLog); };
    auto gravadosELog = [&] {
        return QStringLiteral("%1 gravados; fila:\n%2\nlog:\n%3").arg(gravados()).arg(DescreverFila(arquivoFila), FimDoLog(arquivoLog));
    };

    std::unique_ptr<QProcess> captura;
    switch (falha) {
    case TFalha::Morte: {
        captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--morrer"), ponto + QStringLiteral(":3")});
        QVERIFY(captura);
        abastecer(NumAbastecimentos);
        QVERIFY2(captura->waitForFinished(60000), "the capture never reached the point");
        QCOMPARE(captura->exitStatus(), QProcess::CrashExit);
        // Started again, as at the station's next boot; the identified one says how long a
        // record lies between the read and the queue's commit.
        captura = IniciarCaptura(argumentos + (perdido ? QStringList{QStringLiteral("--medir-janela")} : QStringList{}));
        break;
    }
    case TFalha::ServidorParado:
    case TFalha::BancoForaNaPartida: {
        const bool naPartida = falha == TFalha::BancoForaNaPartida;
        if (!naPartida) {
            captura = IniciarCaptura(argumentos);
            abastecer(4);
            QVERIFY(Aguardar([&] { return gravados() == 4; }));
        }
        Firebird(QStringLiteral("halt"));
        struct TRetomar {
            TesteFalhas* Teste;
            ~TRetomar() { Teste->Firebird(QStringLiteral("resume")); }
        } retomar{this};
        if (naPartida)
            captura = IniciarCaptura(argumentos);
        const int aGuardar = NumAbastecimentos - (naPartida ? 0 : 4);
        // Fuellings go on while the server is away: all are read and held in the queue.
        abastecer(aGuardar);
        QVERIFY(Aguardar([&] { return NaFilaDoEmulador(emulador) == 0; }));
        TFilaAbastecimentos fila(arquivoFila);
        QVERIFY2(Aguardar([&] { return fila.EmEspera().size() == aGuardar; }),
                 qPrintable(QStringLiteral("%1 na fila").arg(fila.EmEspera().size())));
        QTest::qWait(1500);  // a few store attempts fail meanwhile
        QCOMPARE(fila.EmEspera().size(), aGuardar);
        break;
    }
    case TFalha::ServidorCongelado: {
        captura = IniciarCaptura(argumentos);
        abastecer(4);
        QVERIFY(Aguardar([&] { return gravados() == 4; }));
        Firebird(QStringLiteral("freeze"));
        struct TDescongelar {
            TesteFalhas* Teste;
            ~TDescongelar() { Teste->Firebird(QStringLiteral("thaw")); }
        } descongelar{this};
        QElapsedTimer congelado;
        congelado.start();
        // No query here while it is frozen: it would hang like the writer's.
        abastecer(NumAbastecimentos - 4);
        QVERIFY(Aguardar([&] { return NaFilaDoEmulador(emulador) == 0; }, 15000));
        TFilaAbastecimentos fila(arquivoFila);
        QVERIFY2(Aguardar([&] { return fila.EmEspera().size() == NumAbastecimentos - 4; }, 15000),
                 qPrintable(QStringLiteral("%1 na fila").arg(fila.EmEspera().size())));
        // Still frozen: the server is let go only below.
        QTest::qWait(static_cast<int>(qMax<qint64>(0, 20000 - congelado.elapsed())));
        QCOMPARE(fila.EmEspera().size(), NumAbastecimentos - 4);
        break;
    }
    case TFalha::FilaPresa: {
        captura = IniciarCaptura(argumentos);
        abastecer(4);
        QVERIFY(Aguardar([&] { return gravados() == 4; }));
        const int incrementos = EstadoEmulador(emulador).value(QStringLiteral("incrementos")).toInt();
        const QString nome = QStringLiteral("outro-gravador");
        {
            QSqlDatabase outro = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
            outro.setDatabaseName(arquivoFila);
            QVERIFY2(outro.open(), qPrintable(outro.lastError().text()));
            QSqlQuery q(outro);
            QVERIFY2(q.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(q.lastError().text()));
            abastecer(NumAbastecimentos - 4);
            // Longer than the reader's 5 s busy time-out: its commit fails at least once.
            QTest::qWait(8000);
            const QJsonObject estado = EstadoEmulador(emulador);
            // The identified reader holds the one record it read and reads no further; the
            // standard one never moves past a record it could not queue.
            QCOMPARE(estado.value(QStringLiteral("fila")).toInt(), NumAbastecimentos - 4 - (identificado ? 1 : 0));
            if (!identificado)
                QCOMPARE(estado.value(QStringLiteral("incrementos")).toInt(), incrementos);
            QVERIFY2(q.exec(QStringLiteral("COMMIT")), qPrintable(q.lastError().text()));
            outro.close();
        }
        QSqlDatabase::removeDatabase(nome);
        QVERIFY2(lerLog().contains(QStringLiteral("recusou o registro 105")), "the reader's commit never failed");
        break;
    }
    case TFalha::LinhaOrfa: {
        // A client died holding an uncommitted row under the ID the counter hands out next.
        const QString nome = QStringLiteral("orfa");
        {
            QSqlDatabase orfa = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), nome);
            orfa.setDatabaseName(banco);
            orfa.setUserName(QStringLiteral("SYSDBA"));
            orfa.setPassword(FServidor.Senha);
            QVERIFY2(orfa.open(), qPrintable(orfa.lastError().text()));
            QVERIFY(orfa.transaction());
            {
                QSqlQuery q(orfa);
                q.prepare(QStringLiteral("INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, REGISTRO, NRBICO, STATUS) "
                                         "VALUES (?, 1, 9999, '02', 'P')"));
                q.addBindValue(primeiroId);
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
            captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--limite-comando"), QStringLiteral("1500"),
                                                              QStringLiteral("--reenvio"), QStringLiteral("3000")});
            abastecer(NumAbastecimentos);
            // The first record waits on the orphan's lock past the limit; the others store.
            QVERIFY2(Aguardar([&] { return gravados() == NumAbastecimentos - 1; }), qPrintable(gravadosELog()));
            TFilaAbastecimentos fila(arquivoFila);
            const QList<TRegistroFila> emEspera = fila.EmEspera();
            QCOMPARE(emEspera.size(), 1);
            QCOMPARE(emEspera.first().Registro, 101);
            QCOMPARE(emEspera.first().IdAbastecimento.value_or(-1), primeiroId);
            QTest::qWait(2000);
            QCOMPARE(gravados(), NumAbastecimentos - 1);
            // The orphan goes; nobody acts: the held record stores by itself.
            QVERIFY(orfa.rollback());
            orfa.close();
        }
        QSqlDatabase::removeDatabase(nome);
        break;
    }
    case TFalha::GatilhoRecusa: {
        BancoTeste::Isql(banco,
                         "CREATE EXCEPTION E_RECUSA 'inserção recusada';\n"
                         "SET TERM ^;\n"
                         "CREATE TRIGGER T_RECUSA FOR TPOSABASTECIMENTO BEFORE INSERT AS BEGIN EXCEPTION E_RECUSA; END^\n"
                         "SET TERM ;^\n"
                         "COMMIT;\n",
                         FServidor.Senha);
        captura = IniciarCaptura(argumentos);
        abastecer(NumAbastecimentos);
        QTest::qWait(15000);
        QCOMPARE(gravados(), 0);
        {
            // Every row refused is the database's fault: all wait in line, none set aside.
            TFilaAbastecimentos fila(arquivoFila);
            const QList<TRegistroFila> emEspera = fila.EmEspera();
            QCOMPARE(emEspera.size(), NumAbastecimentos);
            for (const TRegistroFila& r : emEspera)
                QVERIFY2(r.Estado == QLatin1String("pendente"), qPrintable(QStringLiteral("%1: %2").arg(r.Registro).arg(r.Estado)));
        }
        // The writer's connection may hold the table for a moment.
        bool removido = false;
        for (int tentativa = 0; tentativa < 20 && !removido; ++tentativa) {
            try {
                BancoTeste::Isql(banco, "DROP TRIGGER T_RECUSA;\nCOMMIT;\n", FServidor.Senha);
                removido = true;
            } catch (const std::exception& erro) {
                qInfo("DROP TRIGGER: %s", erro.what());
                QTest::qWait(500);
            }
        }
        QVERIFY(removido);
        break;
    }
    case TFalha::BicoRecusado: {
        // Nozzle 03 is inactive for the business system: REGISTRO 102, 106 and 110.
        BancoTeste::Isql(banco,
                         "CREATE EXCEPTION E_BICO 'bico inativo';\n"
                         "SET TERM ^;\n"
                         "CREATE TRIGGER T_BICO FOR TPOSABASTECIMENTO BEFORE INSERT AS BEGIN "
                         "IF (NEW.NRBICO = '03') THEN EXCEPTION E_BICO; END^\n"
                         "SET TERM ;^\n"
                         "COMMIT;\n",
                         FServidor.Senha);
        captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--reenvio"), QStringLiteral("1500")});
        abastecer(6);
        QVERIFY2(Aguardar([&] { return gravados() == 4; }), qPrintable(gravadosELog()));
        // Set-aside rows tried again a few times meanwhile: they must not hold up the next ones.
        QTest::qWait(4000);
        abastecer(NumAbastecimentos - 6);
        QVERIFY2(Aguardar([&] { return gravados() == NumAbastecimentos - 3; }), qPrintable(gravadosELog()));
        {
            TFilaAbastecimentos fila(arquivoFila);
            QList<int> retidos;
            for (const TRegistroFila& r : fila.EmEspera()) {
                QCOMPARE(r.Estado, QStringLiteral("retido"));
                retidos << r.Registro;
            }
            QCOMPARE(retidos, (QList<int>{102, 106, 110}));
        }
        // The nozzle active again: the set-aside rows store at their next try.
        QVERIFY(RemoverGatilho(banco, QStringLiteral("T_BICO")));
        break;
    }
    case TFalha::FilaCorrompida:
    case TFalha::PastaSobArquivo:
        captura = IniciarCaptura(argumentos, ambiente);
        abastecer(NumAbastecimentos);
        break;
    case TFalha::FilaPresaNaMarca:
        // The third row committed, the queue is held for 8 s before it is marked stored.
        captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--prender-fila"), QStringLiteral("inserido:3")},
                                 ambiente, QProcess::SeparateChannels);
        abastecer(NumAbastecimentos);
        break;
    case TFalha::CongeladoNaGravacao: {
        // Frozen while the writer holds its ID for the fifth row and its INSERT comes next.
        captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--limite-comando"), QStringLiteral("1500"),
                                                          QStringLiteral("--pausar"), QStringLiteral("codigo:5")},
                                 ambiente, QProcess::SeparateChannels);
        QVERIFY(captura);
        abastecer(NumAbastecimentos);
        QByteArray saida;
        QVERIFY2(Aguardar([&] {
                     saida += captura->readAllStandardOutput();
                     return saida.contains("pausa codigo");
                 }),
                 qPrintable(gravadosELog()));
        Firebird(QStringLiteral("freeze"));
        struct TDescongelar {
            TesteFalhas* Teste;
            ~TDescongelar() { Teste->Firebird(QStringLiteral("thaw")); }
        } descongelar{this};
        QVERIFY(captura->write("\n") == 1);
        // The call on the frozen server ends within the limits, and the operator is told the
        // database does not answer, while it is still frozen.
        QString erros;
        QVERIFY2(Aguardar([&] {
                     erros += QString::fromLocal8Bit(captura->readAllStandardError());
                     return erros.contains(QStringLiteral("motor: falha do banco:"));
                 }, 15000),
                 qPrintable(erros + FimDoLog(arquivoLog)));
        const QString falha = erros.mid(erros.indexOf(QStringLiteral("motor: falha do banco:"))).section(u'\n', 0, 0);
        QVERIFY2(falha.contains(QStringLiteral("tempo limite")), qPrintable(falha));
        break;
    }
    case TFalha::ReiniciadoOcioso: {
        captura = IniciarCaptura(argumentos);
        QVERIFY(captura);
        abastecer(4);
        QVERIFY(Aguardar([&] { return gravados() == 4; }));
        // The writer holds its attachment while nothing waits.
        QTest::qWait(1500);
        QVERIFY(AnexosDoProcesso(banco, captura->processId()) >= 1);
        Firebird(QStringLiteral("halt"));
        Firebird(QStringLiteral("resume"));
        QCOMPARE(AnexosDoProcesso(banco, captura->processId()), 0);
        abastecer(NumAbastecimentos - 4);
        break;
    }
    case TFalha::CongeladoOcioso: {
        captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--limite-comando"), QStringLiteral("1500")});
        QVERIFY(captura);
        abastecer(4);
        QVERIFY(Aguardar([&] { return gravados() == 4; }));
        QTest::qWait(1500);
        QVERIFY(AnexosDoProcesso(banco, captura->processId()) >= 1);
        Firebird(QStringLiteral("freeze"));
        {
            struct TDescongelar {
                TesteFalhas* Teste;
                ~TDescongelar() { Teste->Firebird(QStringLiteral("thaw")); }
            } descongelar{this};
            // Idle first, then fuellings meet the kept attachment on a server that does not answer.
            QTest::qWait(3000);
            abastecer(4);
            QVERIFY(Aguardar([&] { return NaFilaDoEmulador(emulador) == 0; }, 15000));
            TFilaAbastecimentos fila(arquivoFila);
            QVERIFY2(Aguardar([&] { return fila.EmEspera().size() == 4; }, 15000),
                     qPrintable(QStringLiteral("%1 na fila").arg(fila.EmEspera().size())));
            QTest::qWait(5000);
            QCOMPARE(fila.EmEspera().size(), 4);
        }
        abastecer(NumAbastecimentos - 8);
        break;
    }
    case TFalha::RedeCortada: {
        TRele rele(static_cast<quint16>(FServidor.Servidor.section(u'/', 1).toUInt()));
        QStringList porRele = argumentos;
        porRele[1] = QStringLiteral("127.0.0.1/%1:").arg(rele.Porta()) + banco.section(u':', 1);
        captura = IniciarCaptura(porRele);
        QVERIFY(captura);
        abastecer(4);
        QVERIFY(Aguardar([&] { return gravados() == 4; }));
        QTest::qWait(1500);
        // The kept attachment is the one connection through the relay.
        QCOMPARE(rele.Abertas(), 1);
        const int antes = rele.Conexoes;
        rele.Cortar();
        abastecer(NumAbastecimentos - 4);
        QVERIFY2(Aguardar([&] { return gravados() == NumAbastecimentos; }), qPrintable(gravadosELog()));
        // A commit whose answer the cut swallowed is found in the table at the writer's next
        // try, after its wait: only then is it marked in the queue.
        QVERIFY2(Aguardar([&] { return TFilaAbastecimentos(arquivoFila).EmEspera().isEmpty(); }), qPrintable(gravadosELog()));
        // Stored through a new attachment.
        QVERIFY(rele.Conexoes > antes);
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

    const int esperados = NumAbastecimentos - (perdido ? 1 : 0);
    QVERIFY2(Aguardar([&] { return gravados() == esperados; }), qPrintable(gravadosELog()));
    // Everything read; the standard reader moved past every record.
    QVERIFY(Aguardar([&] { return NaFilaDoEmulador(emulador) == 0; }));
    QTest::qWait(500);  // a record stored twice would show up by now
    const QMap<int, int> contagem = ContarPorRegistro(banco);
    QCOMPARE(contagem.size(), esperados);
    for (auto item = contagem.cbegin(); item != contagem.cend(); ++item) {
        QVERIFY2(item.key() >= 101 && item.key() < 101 + NumAbastecimentos, qPrintable(QString::number(item.key())));
        QVERIFY2(item.key() != perdido, qPrintable(QStringLiteral("REGISTRO %1 gravado").arg(item.key())));
        QVERIFY2(item.value() == 1, qPrintable(QStringLiteral("REGISTRO %1 gravado %2 vezes").arg(item.key()).arg(item.value())));
    }
    {
        TFilaAbastecimentos fila(arquivoFila);
        QVERIFY(fila.EmEspera().isEmpty());
        // The lost one never reached the queue: it died in the window, not later.
        if (perdido) {
            for (const TRegistroFila& r : fila.Todos())
                QVERIFY(r.Registro != perdido);
        }
        if (!intocado.isEmpty())
            QCOMPARE(fila.Todos().size(), NumAbastecimentos);
    }
    if (!intocado.isEmpty()) {
        // The program's own file (or the file its folder sits under) byte for byte as it was.
        QVERIFY(Conteudo(intocado) == conteudoIntocado);
        QVERIFY2(lerLog().contains(arquivoFila), qPrintable(lerLog().right(2000)));
    }
    if (duasCasas) {
        // The row the death hit, found again by the retry though rounded by its columns.
        const QVariantList encerrante = Consultar(banco, QStringLiteral("SELECT ENCERRANTE FROM TPOSABASTECIMENTO WHERE REGISTRO = 103"));
        QCOMPARE(encerrante.size(), 1);
        QCOMPARE(qRound64(encerrante.first().toDouble() * 100), 110368);
    }
    if (falha == TFalha::LinhaOrfa) {
        // The held record under the ID it kept, now freed.
        const QVariantList id = Consultar(banco, QStringLiteral("SELECT IDABASTECIMENTO FROM TPOSABASTECIMENTO WHERE REGISTRO = 101"));
        QCOMPARE(id.size(), 1);
        QCOMPARE(id.first().toInt(), primeiroId);
    }
    if (falha == TFalha::FilaPresaNaMarca) {
        // The writer said it itself; nothing left its thread for the application's handler.
        const QString erros = QString::fromLocal8Bit(captura->readAllStandardError());
        QVERIFY2(!erros.contains(QStringLiteral("manipulador da aplicação:")), qPrintable(erros));
        QVERIFY2(erros.contains(QStringLiteral("motor: Fila de abastecimentos ") + arquivoFila), qPrintable(erros));
        QVERIFY2(lerLog().contains(QStringLiteral("Fila de abastecimentos ") + arquivoFila), qPrintable(lerLog().right(2000)));
    }
    if (falha == TFalha::GatilhoRecusa) {
        // One ID per record, none burnt per refused attempt.
        QCOMPARE(ProximoId(banco), primeiroId + NumAbastecimentos);
        const QVariantList ids = Consultar(banco, QStringLiteral("SELECT IDABASTECIMENTO FROM TPOSABASTECIMENTO ORDER BY 1"));
        QCOMPARE(ids.size(), NumAbastecimentos);
        QCOMPARE(ids.first().toInt(), primeiroId);
        QCOMPARE(ids.last().toInt(), primeiroId + NumAbastecimentos - 1);
    }
    captura->kill();
    captura->waitForFinished(10000);
}

void TesteFalhas::semFilaDuravelNadaLido_data()
{
    QTest::addColumn<bool>("identificado");
    QTest::newRow("padrão") << false;
    QTest::newRow("identificado") << true;
}

void TesteFalhas::semFilaDuravelNadaLido()
{
    QFETCH(bool, identificado);
    // Neither the program's queue nor the alternative one can be used: a record read could
    // not be kept, so none is read at all.
    TEmuladorTeste emulador(identificado ? QStringList{QStringLiteral("--avanco"), QStringLiteral("leitura")}
                                         : QStringList{});
    QTemporaryDir pasta;
    const QString banco = BancoTeste::CriarBancoServidor(FServidor, QStringLiteral("semfila"));
    const QString pastaPrograma = pasta.filePath(QStringLiteral("programa"));
    QVERIFY(QDir().mkpath(pastaPrograma));
    const QString corrompida = pastaPrograma + QStringLiteral("/GanvoCBC.fila");
    const QString arquivo = pasta.filePath(QStringLiteral("arquivo"));
    QVERIFY(Escrever(corrompida, Lixo()));
    QVERIFY(Escrever(arquivo, Lixo()));
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("GANVO_FILA_ALTERNATIVA"), arquivo + QStringLiteral("/Ganvo/GanvoCBC.fila"));

    for (int registro = 101; registro < 101 + NumAbastecimentos; ++registro)
        QCOMPARE(emulador.Controle(QStringLiteral("abastecimento registro=%1").arg(registro)).left(2), QStringLiteral("OK"));
    auto captura = IniciarCaptura({QStringLiteral("--banco"), banco, QStringLiteral("--senha"), FServidor.Senha,
                                   QStringLiteral("--log"), pasta.filePath(QStringLiteral("GanvoCBC.log")),
                                   QStringLiteral("--pasta-programa"), pastaPrograma,
                                   identificado ? QStringLiteral("--ident") : QStringLiteral("--mover")},
                                  ambiente);
    QVERIFY(captura && captura->state() == QProcess::Running);
    QVERIFY(Aguardar([&] { return EstadoEmulador(emulador).value(QStringLiteral("conectado")).toBool(); }, 10000));
    // 30 ticks, two more attempts at the queue.
    QTest::qWait(3000);
    QVERIFY(captura->state() == QProcess::Running);
    const QJsonObject estado = EstadoEmulador(emulador);
    QCOMPARE(estado.value(QStringLiteral("fila")).toInt(), NumAbastecimentos);
    QCOMPARE(estado.value(QStringLiteral("leituras")).toInt(), 0);
    QCOMPARE(estado.value(QStringLiteral("incrementos")).toInt(), 0);
    QVERIFY(ContarPorRegistro(banco).isEmpty());
    QVERIFY(Conteudo(corrompida) == Lixo());
    QVERIFY(Conteudo(arquivo) == Lixo());
    QVERIFY2(LerLog(pasta.filePath(QStringLiteral("GanvoCBC.log"))).contains(QStringLiteral("Sem fila de abastecimentos durável")),
             qPrintable(FimDoLog(pasta.filePath(QStringLiteral("GanvoCBC.log")))));
    captura->kill();
    captura->waitForFinished(10000);
}

void TesteFalhas::relogioAdiantadoNaoRegravaCabeca()
{
    // Without "Mover ponteiro" the concentrator keeps showing its last record; only its key in
    // the queue keeps it from being stored again, and pruning keeps it whatever its age.
#ifdef Q_OS_WIN
    QSKIP("the clock is set ahead with libfaketime, a Linux preload that does not reach a program under Wine");
#endif
    const QString faketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");
    if (!QFile::exists(faketime))
        QFAIL("libfaketime ausente: scripts/setup instala o pacote faketime");
    TEmuladorTeste emulador;
    QTemporaryDir pasta;
    const QString banco = BancoTeste::CriarBancoServidor(FServidor, QStringLiteral("relogio"));
    const QString arquivoFila = pasta.filePath(QStringLiteral("GanvoCBC.fila"));
    const QStringList argumentos{QStringLiteral("--banco"), banco, QStringLiteral("--senha"), FServidor.Senha,
                                 QStringLiteral("--fila"), arquivoFila,
                                 QStringLiteral("--log"), pasta.filePath(QStringLiteral("GanvoCBC.log"))};
    auto gravados = [&] { return ContarPorRegistro(banco).size(); };
    auto abastecer = [&](int ARegistro) {
        QCOMPARE(emulador.Controle(QStringLiteral("abastecimento registro=%1 bico=01").arg(ARegistro)).left(2),
                 QStringLiteral("OK"));
    };

    // Two records stored and moved past on nozzle 01, then a third that stays the head.
    abastecer(101);
    abastecer(102);
    auto captura = IniciarCaptura(argumentos + QStringList{QStringLiteral("--mover")});
    QVERIFY(captura);
    QVERIFY(Aguardar([&] { return gravados() == 2 && NaFilaDoEmulador(emulador) == 0; }));
    captura->kill();
    captura->waitForFinished(10000);
    abastecer(103);
    captura = IniciarCaptura(argumentos);
    QVERIFY(Aguardar([&] { return gravados() == 3; }));
    captura->kill();
    captura->waitForFinished(10000);

    // The next start, 8 days later by the clock (timers keep the real monotonic one).
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("LD_PRELOAD"), faketime);
    ambiente.insert(QStringLiteral("FAKETIME"), QStringLiteral("+8d"));
    ambiente.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    const int leituras = EstadoEmulador(emulador).value(QStringLiteral("leituras")).toInt();
    captura = IniciarCaptura(argumentos, ambiente);
    QVERIFY(captura && captura->state() == QProcess::Running);
    TFilaAbastecimentos fila(arquivoFila);
    // The week-old records pruned, the head's kept: the clock did run 8 days ahead.
    QVERIFY2(Aguardar([&] { return fila.Todos().size() == 1; }, 15000), qPrintable(QString::number(fila.Todos().size())));
    QCOMPARE(fila.Todos().first().Registro, 103);
    QVERIFY(Aguardar([&] { return EstadoEmulador(emulador).value(QStringLiteral("leituras")).toInt() > leituras + 5; }));
    QTest::qWait(1500);
    const QMap<int, int> contagem = ContarPorRegistro(banco);
    QCOMPARE(contagem, (QMap<int, int>{{101, 1}, {102, 1}, {103, 1}}));
    QVERIFY(fila.EmEspera().isEmpty());
    QCOMPARE(NaFilaDoEmulador(emulador), 1);
    QVERIFY(captura->state() == QProcess::Running);
    captura->kill();
    captura->waitForFinished(10000);
}

void TesteFalhas::filaDanificadaNaoRegravaCabeca()
{
    // Without "Mover ponteiro" the concentrator keeps showing its last record. The program's
    // queue damaged between two runs, the next one starts on the fallback file, which holds
    // none of the stored keys: the business table is what tells the record is stored already.
    TEmuladorTeste emulador;
    QTemporaryDir pasta;
    const QString banco = BancoTeste::CriarBancoServidor(FServidor, QStringLiteral("danificada"));
    const QString pastaPrograma = pasta.filePath(QStringLiteral("programa"));
    QVERIFY(QDir().mkpath(pastaPrograma));
    const QString arquivoAlternativo = pasta.filePath(QStringLiteral("alternativa/GanvoCBC.fila"));
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("GANVO_FILA_ALTERNATIVA"), arquivoAlternativo);
    const QStringList argumentos{QStringLiteral("--banco"), banco, QStringLiteral("--senha"), FServidor.Senha,
                                 QStringLiteral("--pasta-programa"), pastaPrograma,
                                 QStringLiteral("--log"), pasta.filePath(QStringLiteral("GanvoCBC.log"))};
    QCOMPARE(emulador.Controle(QStringLiteral("abastecimento registro=101 bico=01 total=12.00")).left(2), QStringLiteral("OK"));
    auto captura = IniciarCaptura(argumentos, ambiente);
    QVERIFY(captura);
    const QString arquivoPrograma = pastaPrograma + QStringLiteral("/GanvoCBC.fila");
    QVERIFY(Aguardar([&] { return ContarPorRegistro(banco).size() == 1; }));
    {
        TFilaAbastecimentos fila(arquivoPrograma);
        QVERIFY(Aguardar([&] { return fila.EmEspera().isEmpty(); }));
    }
    captura->kill();
    captura->waitForFinished(10000);

    // Damaged whole, its WAL gone with it.
    QFile::remove(arquivoPrograma + QStringLiteral("-wal"));
    QFile::remove(arquivoPrograma + QStringLiteral("-shm"));
    QVERIFY(Escrever(arquivoPrograma, Lixo()));
    const int leituras = EstadoEmulador(emulador).value(QStringLiteral("leituras")).toInt();
    captura = IniciarCaptura(argumentos, ambiente);
    QVERIFY(captura && captura->state() == QProcess::Running);
    QVERIFY(Aguardar([&] { return EstadoEmulador(emulador).value(QStringLiteral("leituras")).toInt() > leituras + 5; }));
    QVERIFY(QFile::exists(arquivoAlternativo));
    TFilaAbastecimentos fila(arquivoAlternativo);
    QVERIFY2(Aguardar([&] { return fila.Todos().size() == 1 && fila.EmEspera().isEmpty(); }, 15000),
             qPrintable(DescreverFila(arquivoAlternativo)));
    QTest::qWait(1000);
    QCOMPARE(ContarPorRegistro(banco), (QMap<int, int>{{101, 1}}));
    // Marked stored under the row's own ID.
    QCOMPARE(fila.Todos().first().Estado, QStringLiteral("gravado"));
    QCOMPARE(fila.Todos().first().IdAbastecimento.value_or(-1),
             Consultar(banco, QStringLiteral("SELECT IDABASTECIMENTO FROM TPOSABASTECIMENTO")).value(0).toInt());
    QVERIFY(Conteudo(arquivoPrograma) == Lixo());
    captura->kill();
    captura->waitForFinished(10000);
}

void TesteFalhas::identificadoHoraIlegivelFicaRetido()
{
    // The identified concentrator drops a record as it hands it over: one whose time cannot be
    // read is kept in the queue with its raw reading, set aside with the reason, never stored.
    TEmuladorTeste emulador({QStringLiteral("--avanco"), QStringLiteral("leitura")});
    QTemporaryDir pasta;
    const QString banco = BancoTeste::CriarBancoServidor(FServidor, QStringLiteral("hora"));
    const QString arquivoFila = pasta.filePath(QStringLiteral("GanvoCBC.fila"));
    const QString arquivoLog = pasta.filePath(QStringLiteral("GanvoCBC.log"));
    for (int registro = 101; registro <= 104; ++registro) {
        const QString hora = registro == 102 ? QStringLiteral(" hora=99:99") : QString();
        QCOMPARE(emulador.Controle(QStringLiteral("abastecimento registro=%1 bico=01%2").arg(registro).arg(hora)).left(2),
                 QStringLiteral("OK"));
    }
    auto captura = IniciarCaptura({QStringLiteral("--banco"), banco, QStringLiteral("--senha"), FServidor.Senha,
                                   QStringLiteral("--fila"), arquivoFila, QStringLiteral("--log"), arquivoLog,
                                   QStringLiteral("--ident"), QStringLiteral("--reenvio"), QStringLiteral("500")});
    QVERIFY(captura && captura->state() == QProcess::Running);
    QVERIFY2(Aguardar([&] { return ContarPorRegistro(banco).size() == 3; }), qPrintable(FimDoLog(arquivoLog)));
    QVERIFY(Aguardar([&] { return NaFilaDoEmulador(emulador) == 0; }));
    // A few rounds of set-aside records meanwhile: it is never stored with a made-up time.
    QTest::qWait(2000);
    QCOMPARE(ContarPorRegistro(banco), (QMap<int, int>{{101, 1}, {103, 1}, {104, 1}}));
    {
        TFilaAbastecimentos fila(arquivoFila);
        const QList<TRegistroFila> emEspera = fila.EmEspera();
        QCOMPARE(emEspera.size(), 1);
        QCOMPARE(emEspera.first().Registro, 102);
        QCOMPARE(emEspera.first().Estado, QStringLiteral("retido"));
        QVERIFY2(emEspera.first().Erro.contains(QStringLiteral("99:99")), qPrintable(emEspera.first().Erro));
        QVERIFY(!emEspera.first().StringLeitura.isEmpty());
        QVERIFY(!emEspera.first().IdAbastecimento);
    }
    // What the operator's tool lists.
    const auto lista = BancoTeste::Executar(QCoreApplication::applicationDirPath() + QStringLiteral("/ganvo-fila"),
                                            {QStringLiteral("--arquivo"), arquivoFila, QStringLiteral("listar")});
    QCOMPARE(lista.Codigo, 0);
    const QJsonObject listado = QJsonDocument::fromJson(lista.Saida.trimmed()).object();
    QCOMPARE(listado.value(QStringLiteral("registro")).toInt(), 102);
    QCOMPARE(listado.value(QStringLiteral("estado")).toString(), QStringLiteral("retido"));
    QVERIFY(listado.value(QStringLiteral("erro")).toString().contains(QStringLiteral("99:99")));
    QVERIFY(!listado.value(QStringLiteral("leitura")).toString().isEmpty());
    QVERIFY2(LerLog(arquivoLog).contains(QStringLiteral("99:99")), qPrintable(FimDoLog(arquivoLog)));
    captura->kill();
    captura->waitForFinished(10000);
}

QTEST_GUILESS_MAIN(TesteFalhas)

#include "teste_falhas.moc"
