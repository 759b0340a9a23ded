// The program as a process: a second start is refused while the first keeps running.
// Each test runs a copy of GanvoCBC under a name of its own, so that no other copy on the
// machine (the demo, another test run) counts as a running Ganvo.
#include "comum/uEmuladorTeste.h"
#include "settings/uConfiguracoes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool Copiar(const QString& AOrigem, const QString& ADestino)
{
    return QFile::copy(AOrigem, ADestino) &&
           QFile::setPermissions(ADestino, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString LerArquivo(const QString& ACaminho)
{
    QFile f(ACaminho);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

}  // namespace

class TestesPrograma : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void segundaInicializacaoRecusada();
    void outroUsuarioRecusado();
    void mensagemNaTelaFechadaPeloUsuario();
    void sinalDeTerminoEncerra();
    void sinalComJanelaAberta_data();
    void sinalComJanelaAberta();
    void limiteDeArquivosElevado();
    void segundoSinalEncerraComAThreadPrincipalPresa();
    void encerrarPedeAoProgramaEmExecucao();
    void encerrarSemProgramaOuSemResposta();
    void encerraEmVinteSegundosComTudoPreso();

private:
    // A logon of its own: the folder of the single-instance object and the user's folders.
    QProcessEnvironment Sessao(const QString& ANome) const;
    // Starts the program and waits until its window was created ("Iniciado..." in its log).
    bool IniciarPrimeiro(QProcess& AProcesso, const QProcessEnvironment& AAmbiente);
    void Parar(QProcess& AProcesso);
    // Starts Xvfb; its display (":N") or empty when it is not there.
    QString IniciarXvfb(QProcess& AServidorX);
    // The ids of the program's visible windows named ANome on ADisplay.
    QStringList JanelasVisiveis(const QString& ADisplay, qint64 APid, const QString& ANome);

    std::unique_ptr<QTemporaryDir> FPasta;
    QString FPrograma;
};

void TestesPrograma::init()
{
    FPasta = std::make_unique<QTemporaryDir>();
    const QString bin = QCoreApplication::applicationDirPath();
    FPrograma = FPasta->filePath(QStringLiteral("GanvoCBC-t%1").arg(getpid()));
    QVERIFY(Copiar(bin + QStringLiteral("/GanvoCBC"), FPrograma));
    // The stand-in vendor library is found beside the executable.
    QVERIFY(Copiar(bin + QStringLiteral("/libcompanytec.so"), FPasta->filePath(QStringLiteral("libcompanytec.so"))));
}

void TestesPrograma::cleanup() { FPasta.reset(); }

QProcessEnvironment TestesPrograma::Sessao(const QString& ANome) const
{
    const QString pasta = FPasta->filePath(ANome);
    QDir().mkpath(pasta + QStringLiteral("/run"));
    QDir().mkpath(pasta + QStringLiteral("/config"));
    QFile::setPermissions(pasta + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("XDG_RUNTIME_DIR"), pasta + QStringLiteral("/run"));
    ambiente.insert(QStringLiteral("XDG_CONFIG_HOME"), pasta + QStringLiteral("/config"));
    ambiente.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    ambiente.insert(QStringLiteral("CBC_EMULADOR_TIMEOUT_MS"), QStringLiteral("500"));
    return ambiente;
}

bool TestesPrograma::IniciarPrimeiro(QProcess& AProcesso, const QProcessEnvironment& AAmbiente)
{
    AProcesso.setProcessEnvironment(AAmbiente);
    AProcesso.start(FPrograma, {});
    if (!AProcesso.waitForStarted(10000))
        return false;
    QElapsedTimer relogio;
    relogio.start();
    while (relogio.elapsed() < 30000) {
        if (LerArquivo(FPrograma + QStringLiteral(".log")).contains(QStringLiteral("Iniciado...")))
            return true;
        if (AProcesso.waitForFinished(100))
            return false;
    }
    return false;
}

void TestesPrograma::Parar(QProcess& AProcesso)
{
    if (AProcesso.state() == QProcess::NotRunning)
        return;
    AProcesso.terminate();
    if (!AProcesso.waitForFinished(10000)) {
        AProcesso.kill();
        AProcesso.waitForFinished(10000);
    }
}

QString TestesPrograma::IniciarXvfb(QProcess& AServidorX)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return {};
    AServidorX.setProcessChannelMode(QProcess::SeparateChannels);
    AServidorX.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
    if (!AServidorX.waitForStarted(10000))
        return {};
    QByteArray numero;
    QElapsedTimer relogio;
    relogio.start();
    while (!numero.contains('\n') && relogio.elapsed() < 20000) {
        AServidorX.waitForReadyRead(200);
        numero += AServidorX.readAllStandardOutput();
    }
    return numero.contains('\n') ? QStringLiteral(":") + QString::fromLatin1(numero.trimmed()) : QString();
}

QStringList TestesPrograma::JanelasVisiveis(const QString& ADisplay, qint64 APid, const QString& ANome)
{
    QProcessEnvironment ambienteX = QProcessEnvironment::systemEnvironment();
    ambienteX.insert(QStringLiteral("DISPLAY"), ADisplay);
    QProcess busca;
    busca.setProcessEnvironment(ambienteX);
    busca.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(APid), QStringLiteral("--name"), ANome});
    busca.waitForFinished(10000);
    return QString::fromLatin1(busca.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

void TestesPrograma::segundaInicializacaoRecusada()
{
    const QProcessEnvironment sessao = Sessao(QStringLiteral("usuario1"));
    QProcess primeiro;
    QVERIFY2(IniciarPrimeiro(primeiro, sessao), primeiro.readAllStandardError().constData());

    QProcess segundo;
    segundo.setProcessEnvironment(sessao);
    segundo.start(FPrograma, {});
    QVERIFY(segundo.waitForFinished(30000));
    QCOMPARE(segundo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(segundo.exitCode(), 0);
    QVERIFY2(QString::fromUtf8(segundo.readAllStandardError()).contains(QStringLiteral("O Ganvo já está em execução.\n")),
             "the refusal notice");

    // The first copy is not disturbed: still running, its window made once.
    QVERIFY(!primeiro.waitForFinished(500));
    QCOMPARE(primeiro.state(), QProcess::Running);
    QCOMPARE(LerArquivo(FPrograma + QStringLiteral(".log")).count(QStringLiteral("Iniciado...")), 1);
    Parar(primeiro);

    // Once it has gone, the program starts again.
    QProcess terceiro;
    QFile::remove(FPrograma + QStringLiteral(".log"));
    QVERIFY(IniciarPrimeiro(terceiro, sessao));
    Parar(terceiro);
}

void TestesPrograma::outroUsuarioRecusado()
{
    // Another logon runs a program whose executable has the same file name (in another folder,
    // letters in another case): it counts as a running copy.
    const QString outraPasta = FPasta->filePath(QStringLiteral("outro"));
    QDir().mkpath(outraPasta);
    const QString homonimo = outraPasta + u'/' + QFileInfo(FPrograma).fileName().toUpper();
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    QVERIFY(!sleep.isEmpty());
    QVERIFY(Copiar(sleep, homonimo));
    QProcess outro;
    outro.start(homonimo, {QStringLiteral("60")});
    QVERIFY(outro.waitForStarted(10000));

    QProcess programa;
    programa.setProcessEnvironment(Sessao(QStringLiteral("usuario2")));
    programa.start(FPrograma, {});
    QVERIFY(programa.waitForFinished(30000));
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 0);
    QVERIFY(QString::fromUtf8(programa.readAllStandardError())
                .contains(QStringLiteral("O Ganvo já está em execução em outro usuário.\n")));
    // No window was made.
    QVERIFY(!QFile::exists(FPrograma + QStringLiteral(".log")));
    Parar(outro);

    // A copy under another file name is not a running Ganvo.
    const QString outroNome = outraPasta + QStringLiteral("/OutroNome");
    QVERIFY(Copiar(sleep, outroNome));
    QProcess diferente;
    diferente.start(outroNome, {QStringLiteral("60")});
    QVERIFY(diferente.waitForStarted(10000));
    QProcess inicia;
    QVERIFY(IniciarPrimeiro(inicia, Sessao(QStringLiteral("usuario3"))));
    Parar(inicia);
    Parar(diferente);
}

void TestesPrograma::mensagemNaTelaFechadaPeloUsuario()
{
    // With a display the refusal is a real message box that waits for the user.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        QSKIP("Xvfb and xdotool are needed");
    QProcess servidorX;
    QProcess primeiro;
    QProcess segundo;
    // Whatever the outcome, nothing started here outlives the test.
    const auto pararTudo = qScopeGuard([&] {
        Parar(segundo);
        Parar(primeiro);
        Parar(servidorX);
    });
    servidorX.setProcessChannelMode(QProcess::SeparateChannels);
    servidorX.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(servidorX.waitForStarted(10000));
    QByteArray numero;
    QElapsedTimer relogio;
    relogio.start();
    while (!numero.contains('\n') && relogio.elapsed() < 20000) {
        servidorX.waitForReadyRead(200);
        numero += servidorX.readAllStandardOutput();
    }
    QVERIFY2(numero.contains('\n'), "Xvfb did not tell its display");
    const QString display = QStringLiteral(":") + QString::fromLatin1(numero.trimmed());

    QProcessEnvironment sessao = Sessao(QStringLiteral("usuario4"));
    sessao.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    sessao.insert(QStringLiteral("DISPLAY"), display);
    QVERIFY2(IniciarPrimeiro(primeiro, sessao), primeiro.readAllStandardError().constData());

    segundo.setProcessEnvironment(sessao);
    segundo.start(FPrograma, {});
    QVERIFY(segundo.waitForStarted(10000));

    // The box "Atenção" of the second copy, found on the display and answered with Enter.
    QProcessEnvironment ambienteX = QProcessEnvironment::systemEnvironment();
    ambienteX.insert(QStringLiteral("DISPLAY"), display);
    QString janela;
    relogio.restart();
    while (janela.isEmpty() && relogio.elapsed() < 30000) {
        QProcess busca;
        busca.setProcessEnvironment(ambienteX);
        // --all: the process and the name together (xdotool takes either by default), as
        // the first copy, without a notification area here, shows a notice of that name too.
        busca.start(xdotool, {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                              QString::number(segundo.processId()),
                              QStringLiteral("--name"), QStringLiteral("^Atenção$")});
        busca.waitForFinished(10000);
        janela = QString::fromLatin1(busca.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).value(0);
        if (janela.isEmpty())
            QTest::qWait(200);
    }
    QVERIFY2(!janela.isEmpty(), "no message box on the display");
    // It waits for the user.
    QVERIFY(!segundo.waitForFinished(1000));
    // No window manager runs here: the focus is given directly, the key typed through XTEST.
    for (int tentativa = 0; tentativa < 10 && segundo.state() != QProcess::NotRunning; ++tentativa) {
        QProcess tecla;
        tecla.setProcessEnvironment(ambienteX);
        tecla.start(xdotool, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), janela, QStringLiteral("key"),
                              QStringLiteral("Return")});
        tecla.waitForFinished(10000);
        segundo.waitForFinished(1000);
    }
    QVERIFY(segundo.state() == QProcess::NotRunning || segundo.waitForFinished(20000));
    QCOMPARE(segundo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(segundo.exitCode(), 0);
    QVERIFY(QString::fromUtf8(segundo.readAllStandardError()).contains(QStringLiteral("O Ganvo já está em execução.")));
    QCOMPARE(primeiro.state(), QProcess::Running);

    // This display has no notification area: the first copy did not hide, and said why.
    for (const QString& nome : {QStringLiteral("^Configuração$"), QStringLiteral("^Atenção$")}) {
        QProcess busca;
        busca.setProcessEnvironment(ambienteX);
        busca.start(xdotool, {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--pid"), QString::number(primeiro.processId()), QStringLiteral("--name"),
                              nome});
        busca.waitForFinished(10000);
        QVERIFY2(!busca.readAllStandardOutput().trimmed().isEmpty(), qPrintable(nome));
    }
}

void TestesPrograma::sinalDeTerminoEncerra()
{
    // Capturing into an embedded database, so the database engine (which catches SIGTERM
    // for itself) is loaded when the signal comes.
    TEmuladorTeste emulador;
    emulador.Controle(QStringLiteral("abastecimento bico=02"));
    const QString banco = FPasta->filePath(QStringLiteral("banco.fdb"));
    QCOMPARE(QProcess::execute(QStringLiteral(GANVO_CRIAR_BANCO), {banco}), 0);
    QProcessEnvironment sessao = Sessao(QStringLiteral("usuario5"));
    const QString kzm = FPasta->filePath(QStringLiteral("usuario5/config/KZM"));
    QDir().mkpath(kzm);
    QFile ini(kzm + QStringLiteral("/KZM.INI"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[GERAL]\r\nBaseDados=%1/\r\nNomeArquivo=banco.fdb\r\n").arg(FPasta->path()).toUtf8());
    ini.close();
    DefinirArquivoConfig(FPasta->filePath(QStringLiteral("config.ini")));
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    DefinirArquivoConfig(QString());
    sessao.insert(QStringLiteral("CBC_EMULADOR_PORTA"), QString::number(emulador.PortaRede()));

    QProcess programa;
    const auto parar = qScopeGuard([&] { Parar(programa); });
    QVERIFY(IniciarPrimeiro(programa, sessao));
    QElapsedTimer relogio;
    relogio.start();
    while (!LerArquivo(FPrograma + QStringLiteral(".log")).contains(QStringLiteral("LerAbastecimento: Valido")) &&
           relogio.elapsed() < 30000)
        QTest::qWait(100);
    QVERIFY(LerArquivo(FPrograma + QStringLiteral(".log")).contains(QStringLiteral("LerAbastecimento: Valido")));

    QVERIFY(kill(pid_t(programa.processId()), SIGTERM) == 0);
    QVERIFY(programa.waitForFinished(15000));
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 0);
    // The end is on record, as the log's last line.
    QVERIFY2(LerArquivo(FPrograma + QStringLiteral(".log")).endsWith(QStringLiteral(" - Encerrado\r\n")),
             qPrintable(LerArquivo(FPrograma + QStringLiteral(".log")).right(200)));
}

// With the main window open on a real display, SIGINT or SIGTERM ends the program (closing
// the window only hides it, so a polite "quit" is refused by it).
void TestesPrograma::sinalComJanelaAberta_data()
{
    QTest::addColumn<int>("sinal");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestesPrograma::sinalComJanelaAberta()
{
    QFETCH(int, sinal);
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("Xvfb and xdotool are needed");
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (openbox.isEmpty() || trayer.isEmpty())
        QSKIP("openbox and trayer are needed");
    QProcess servidorX;
    QProcess gerenciador;
    QProcess bandeja;
    QProcess programa;
    const auto pararTudo = qScopeGuard([&] {
        Parar(programa);
        Parar(bandeja);
        Parar(gerenciador);
        Parar(servidorX);
    });
    const QString display = IniciarXvfb(servidorX);
    if (display.isEmpty())
        QSKIP("Xvfb and xdotool are needed");
    // A desktop as the stations have it: a window manager and a notification area, where the
    // tray icon is a window of the program's own.
    QProcessEnvironment ambienteX = QProcessEnvironment::systemEnvironment();
    ambienteX.insert(QStringLiteral("DISPLAY"), display);
    gerenciador.setProcessEnvironment(ambienteX);
    gerenciador.start(openbox, {});
    QVERIFY(gerenciador.waitForStarted(10000));
    bandeja.setProcessEnvironment(ambienteX);
    bandeja.start(trayer, {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                           QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request")});
    QVERIFY(bandeja.waitForStarted(10000));
    QElapsedTimer espera;
    espera.start();
    while (JanelasVisiveis(display, bandeja.processId(), QStringLiteral(".*")).isEmpty() && espera.elapsed() < 20000)
        QTest::qWait(100);

    // Automatic reading with no concentrator to answer: the failed connection opens the window.
    DefinirArquivoConfig(FPasta->filePath(QStringLiteral("config.ini")));
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    DefinirArquivoConfig(QString());
    QProcessEnvironment sessao = Sessao(QStringLiteral("usuario6"));
    sessao.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    sessao.insert(QStringLiteral("DISPLAY"), display);
    sessao.insert(QStringLiteral("CBC_EMULADOR_PORTA"), QStringLiteral("1"));
    QVERIFY2(IniciarPrimeiro(programa, sessao), programa.readAllStandardError().constData());

    // Seen once is enough: the window manager may be re-mapping it at the next look.
    QElapsedTimer relogio;
    relogio.start();
    bool aberta = false;
    while (!(aberta = !JanelasVisiveis(display, programa.processId(), QStringLiteral("^Configuração$")).isEmpty())
           && relogio.elapsed() < 30000)
        QTest::qWait(200);
    QVERIFY2(aberta, "the main window is not open");

    QVERIFY(kill(pid_t(programa.processId()), sinal) == 0);
    QVERIFY2(programa.waitForFinished(15000), "the signal did not end the program");
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 0);
}

// The program's end is held by a call that does not return (the writer opening a database
// whose server takes the connection and never answers, which the end waits for): the first
// signal starts the end, the second ends the process at once.
void TestesPrograma::segundoSinalEncerraComAThreadPrincipalPresa()
{
    TEmuladorTeste emulador;
    QTcpServer mudo;
    QVERIFY(mudo.listen(QHostAddress::LocalHost, 0));
    QProcessEnvironment sessao = Sessao(QStringLiteral("usuario8"));
    const QString kzm = FPasta->filePath(QStringLiteral("usuario8/config/KZM"));
    QDir().mkpath(kzm);
    QFile ini(kzm + QStringLiteral("/KZM.INI"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[GERAL]\r\nBaseDados=127.0.0.1/" + QByteArray::number(mudo.serverPort())
              + ":\r\nNomeArquivo=/dados/banco.fdb\r\n");
    ini.close();
    DefinirArquivoConfig(FPasta->filePath(QStringLiteral("config.ini")));
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    DefinirArquivoConfig(QString());
    sessao.insert(QStringLiteral("CBC_EMULADOR_PORTA"), QString::number(emulador.PortaRede()));

    QProcess programa;
    const auto parar = qScopeGuard([&] { Parar(programa); });
    QVERIFY(IniciarPrimeiro(programa, sessao));
    // The link is up and the database's server has been reached: the opening waits now.
    QVERIFY2(mudo.waitForNewConnection(30000), "the program did not try the database");

    // Two signals of one kind sent at once merge into one: the second goes once the first
    // has been taken (no longer pending for the process).
    const auto pendente = [&] {
        const QString status = LerArquivo(QStringLiteral("/proc/%1/status").arg(programa.processId()));
        const QString linha = status.split(u'\n').filter(QStringLiteral("ShdPnd:")).value(0);
        return (linha.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    };
    QVERIFY(kill(pid_t(programa.processId()), SIGTERM) == 0);
    QTRY_VERIFY(!pendente());
    QVERIFY(programa.state() == QProcess::Running);
    QVERIFY(kill(pid_t(programa.processId()), SIGTERM) == 0);
    // Well before the opening's own limit of 20 s.
    QVERIFY2(programa.waitForFinished(10000), "the second signal did not end the program");
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 128 + SIGTERM);
}

// "GanvoCBC --encerrar" from another process of the logon: the running copy ends as its own
// "Fechar" ends it, and what it read and could not store yet stays in the queue.
void TestesPrograma::encerrarPedeAoProgramaEmExecucao()
{
    TEmuladorTeste emulador;
    emulador.Controle(QStringLiteral("abastecimento bico=02"));
    emulador.Controle(QStringLiteral("abastecimento bico=03"));
    QProcessEnvironment sessao = Sessao(QStringLiteral("usuario9"));
    DefinirArquivoConfig(FPasta->filePath(QStringLiteral("config.ini")));
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    DefinirArquivoConfig(QString());
    sessao.insert(QStringLiteral("CBC_EMULADOR_PORTA"), QString::number(emulador.PortaRede()));
    const QString fila = FPasta->filePath(QStringLiteral("GanvoCBC.fila"));
    const auto contar = [&] {
        QProcess ferramenta;
        ferramenta.start(QCoreApplication::applicationDirPath() + QStringLiteral("/ganvo-fila"),
                         {QStringLiteral("--arquivo"), fila, QStringLiteral("contar")});
        ferramenta.waitForFinished(30000);
        return ferramenta.exitCode() == 0 ? QString::fromUtf8(ferramenta.readAllStandardOutput()).trimmed() : QString();
    };

    QProcess programa;
    const auto parar = qScopeGuard([&] { Parar(programa); });
    QVERIFY(IniciarPrimeiro(programa, sessao));
    // No business database here: both fuellings wait in the queue.
    QTRY_COMPARE_WITH_TIMEOUT(contar(), QStringLiteral("2"), 30000);

    QProcess encerrar;
    encerrar.setProcessEnvironment(sessao);
    encerrar.start(FPrograma, {QStringLiteral("--encerrar"), QStringLiteral("--esperar"), QStringLiteral("60")});
    QVERIFY(encerrar.waitForFinished(90000));
    QCOMPARE(QString::fromUtf8(encerrar.readAllStandardOutput()), QStringLiteral("Ganvo encerrado.\n"));
    QCOMPARE(encerrar.exitCode(), 0);
    // Gone by then, cleanly, with the end on record as the log's last line.
    QVERIFY(programa.waitForFinished(10000));
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 0);
    QVERIFY2(LerArquivo(FPrograma + QStringLiteral(".log")).endsWith(QStringLiteral(" - Encerrado\r\n")),
             qPrintable(LerArquivo(FPrograma + QStringLiteral(".log")).right(200)));
    QCOMPARE(contar(), QStringLiteral("2"));
}

// Nothing running: nothing to do. A holder that takes no request (an older copy, which wrote
// no pid in the lock file) is said so by its own exit code, and keeps running.
void TestesPrograma::encerrarSemProgramaOuSemResposta()
{
    const QProcessEnvironment sessao = Sessao(QStringLiteral("usuario10"));
    const auto rodar = [&](const QStringList& AArgumentos) {
        QProcess p;
        p.setProcessEnvironment(sessao);
        p.start(FPrograma, AArgumentos);
        p.waitForFinished(60000);
        return qMakePair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()));
    };
    QCOMPARE(rodar({QStringLiteral("--encerrar")}), qMakePair(0, QStringLiteral("Nenhum Ganvo em execução.\n")));

    QFile trava(sessao.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/{A220BCFD-B143-49E9-9524-686B7B57210A}.lock"));
    QVERIFY(trava.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(trava.handle(), LOCK_EX | LOCK_NB), 0);
    const auto resposta = rodar({QStringLiteral("--encerrar"), QStringLiteral("--esperar"), QStringLiteral("1")});
    QCOMPARE(resposta.first, 3);
    QVERIFY2(resposta.second.startsWith(QStringLiteral("O Ganvo em execução não atende ao pedido de encerramento")),
             qPrintable(resposta.second));
}

// Started with a low soft limit of open files, the program raises it to the hard limit.
// The worst state to end in: the reader stuck in a library call that does not return, a price
// change waiting on it at the command port, and the writer waiting on a database server that
// never answers. SIGTERM ends the program within 20 s all the same, with the server's last
// line and the end in its log.
void TestesPrograma::encerraEmVinteSegundosComTudoPreso()
{
    TEmuladorTeste emulador;
    QTcpServer mudo;
    QVERIFY(mudo.listen(QHostAddress::LocalHost, 0));
    QProcessEnvironment sessao = Sessao(QStringLiteral("usuario11"));
    // The library waits as long as the concentrator takes.
    sessao.insert(QStringLiteral("CBC_EMULADOR_TIMEOUT_MS"), QStringLiteral("600000"));
    const QString kzm = FPasta->filePath(QStringLiteral("usuario11/config/KZM"));
    QDir().mkpath(kzm);
    QFile ini(kzm + QStringLiteral("/KZM.INI"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[GERAL]\r\nBaseDados=127.0.0.1/" + QByteArray::number(mudo.serverPort())
              + ":\r\nNomeArquivo=/dados/banco.fdb\r\n");
    ini.close();
    DefinirArquivoConfig(FPasta->filePath(QStringLiteral("config.ini")));
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    DefinirArquivoConfig(QString());
    sessao.insert(QStringLiteral("CBC_EMULADOR_PORTA"), QString::number(emulador.PortaRede()));

    QProcess programa;
    const auto parar = qScopeGuard([&] { Parar(programa); });
    QVERIFY(IniciarPrimeiro(programa, sessao));
    const QString log = FPrograma + QStringLiteral(".log");
    // The link is up and the writer went to the database, whose server never answers.
    QVERIFY2(mudo.waitForNewConnection(30000), "the program did not try the database");
    // From now on every call into the concentrator takes ten minutes.
    QCOMPARE(emulador.Controle(QStringLiteral("atraso 600000")), QStringLiteral("OK"));
    QTest::qWait(1000);  // the reader's next tick is inside the library
    // A price change, which runs on the reader's thread, waits behind it (when the port is
    // this program's: another copy on the machine may hold it).
    const bool escutando = !LerArquivo(log).contains(QStringLiteral("escutar na porta"));
    QTcpSocket cliente;
    if (escutando) {
        cliente.connectToHost(QHostAddress::LocalHost, 5577);
        QVERIFY(cliente.waitForConnected(10000));
        cliente.write("AlterarPreco|02|5,99|3\n");
        QVERIFY(cliente.waitForBytesWritten(10000));
        QTest::qWait(500);
    }

    QElapsedTimer relogio;
    relogio.start();
    QVERIFY(kill(pid_t(programa.processId()), SIGTERM) == 0);
    QVERIFY2(programa.waitForFinished(20000), "the program did not end within 20 s");
    qInfo("encerrado em %lld ms", relogio.elapsed());
    QCOMPARE(programa.exitStatus(), QProcess::NormalExit);
    QCOMPARE(programa.exitCode(), 0);
    const QString texto = LerArquivo(log);
    QVERIFY2(texto.contains(QStringLiteral("Encerramento: o leitor não terminou")), qPrintable(texto.right(1500)));
    if (escutando)
        QVERIFY2(texto.contains(QStringLiteral("Servidor de comandos: uma alteração de preço em curso não terminou")),
                 qPrintable(texto.right(1500)));
    QVERIFY2(texto.endsWith(QStringLiteral(" - Encerrado\r\n")), qPrintable(texto.right(1500)));
}

void TestesPrograma::limiteDeArquivosElevado()
{
    rlimit limite{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limite), 0);
    if (limite.rlim_max != RLIM_INFINITY && limite.rlim_max <= 256)
        QSKIP("the hard limit leaves nothing to raise");
    QProcess programa;
    const auto parar = qScopeGuard([&] { Parar(programa); });
    programa.setChildProcessModifier([] {
        rlimit baixo{};
        ::getrlimit(RLIMIT_NOFILE, &baixo);
        baixo.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &baixo);
    });
    QVERIFY(IniciarPrimeiro(programa, Sessao(QStringLiteral("usuario7"))));
    const QString limites = LerArquivo(QStringLiteral("/proc/%1/limits").arg(programa.processId()));
    const QString linha = limites.split(u'\n').filter(QStringLiteral("Max open files")).value(0);
    const QStringList campos = linha.mid(QStringLiteral("Max open files").size()).split(u' ', Qt::SkipEmptyParts);
    QVERIFY2(campos.size() >= 2, qPrintable(linha));
    QCOMPARE(campos[0], campos[1]);
    QVERIFY2(campos[0] != QStringLiteral("256"), qPrintable(linha));
}

QTEST_GUILESS_MAIN(TestesPrograma)
#include "testes_programa.moc"
