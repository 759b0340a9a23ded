// The window's thread never waits for the concentrator, the database nor the settings file:
// with the concentrator answering every request 5 s late, with the database server frozen
// while fuellings keep coming, and with another program holding the settings file, the
// operator's clicks are handled at once and every event posted to the window's thread runs
// within a tenth of a second. The real window over the real engine,
// a real emulator process and a private Firebird server of this test's own.
#include "uAmbienteJanela.h"
#include "shell/uCaixaFalha.h"
#include "uSondaLaco.h"

#include "comum/uBancoTeste.h"
#include "comum/uEmuladorTeste.h"
#include "shell/uAplicacao.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <functional>
#include <sys/types.h>

namespace {

// A generous bound on a functional property (the loop is never held by I/O), not a measure
// of speed: a loop that waits for a link or a server is late by seconds.
constexpr double LimiteAtrasoMs = 100.0;

QColor CorDe(const TfrmConfig& AJanela, const char* ALampada)
{
    const QWidget* lampada = AJanela.findChild<QWidget*>(QLatin1String(ALampada));
    return lampada ? lampada->property("cor").value<QColor>() : QColor();
}

template <typename T>
T* Controle(const TfrmConfig& AJanela, const char* ANome)
{
    T* controle = AJanela.findChild<T*>(QLatin1String(ANome));
    if (!controle)
        qFatal("control %s not found", ANome);
    return controle;
}

// Runs the event loop, as the program does, until ACondicao holds or AMs have passed.
bool Rodar(const std::function<bool()>& ACondicao, int AMs)
{
    QElapsedTimer relogio;
    relogio.start();
    while (!ACondicao()) {
        if (relogio.elapsed() >= AMs)
            return false;
        QEventLoop laco;
        QTimer::singleShot(20, &laco, &QEventLoop::quit);
        laco.exec();
    }
    return true;
}

// The probes and what they saw, for the failure message.
QByteArray Resumo(const TSondaLaco& ASonda)
{
    return QStringLiteral("%1 sondas; maiores atrasos %2 ms, %3 ms; 99%: %4 ms")
        .arg(ASonda.Amostras())
        .arg(ASonda.Maior(0), 0, 'f', 1)
        .arg(ASonda.Maior(1), 0, 'f', 1)
        .arg(ASonda.Percentil(0.99), 0, 'f', 1)
        .toUtf8();
}

}  // namespace

class TestesResposta : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void concentradorLentoNaoPrendeAJanela();
    void bancoCongeladoNaoPrendeAJanela();
    void configuracaoPresaNaoPrendeAJanela();

private:
    void Firebird(const QString& AComando);
    qint64 PidServidor() const;

    std::unique_ptr<TAmbienteJanela> FAmbiente;
    QString FPastaServidor;
    BancoTeste::TServidor FServidor;
    QTemporaryDir FModelos;
    QString FBancoModelo;
};

void TestesResposta::initTestCase()
{
    TAplicacao::DefinirTitulo(QStringLiteral("KZM Sistemas Ganvo"));
    FBancoModelo = FModelos.filePath(QStringLiteral("modelo.fdb"));
    BancoTeste::CriarBanco(FBancoModelo);
    // A server of this test's own, since a test freezes it.
    QString erro;
    FPastaServidor = BancoTeste::IniciarServidorProprio(FServidor, &erro);
    if (FPastaServidor.isEmpty())
        QFAIL(qPrintable(QStringLiteral("scripts/firebird start: ") + erro));
    QVERIFY(!FPastaServidor.isEmpty() && !FServidor.Senha.isEmpty());
}

void TestesResposta::cleanupTestCase()
{
    if (!FPastaServidor.isEmpty())
        Firebird(QStringLiteral("stop"));
}

void TestesResposta::init()
{
    FAmbiente = std::make_unique<TAmbienteJanela>();
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
}

void TestesResposta::cleanup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* caixa = qobject_cast<QMessageBox*>(w); caixa && caixa->isVisible())
            caixa->done(QMessageBox::Ok);
    FAmbiente.reset();
}

void TestesResposta::Firebird(const QString& AComando)
{
    const auto r = BancoTeste::Executar(BancoTeste::Raiz() + QStringLiteral("/scripts/firebird"), {AComando, FPastaServidor});
    QVERIFY2(r.Codigo == 0, r.Erros.constData());
}

qint64 TestesResposta::PidServidor() const
{
    QFile arquivo(FPastaServidor + QStringLiteral("/pid"));
    return arquivo.open(QIODevice::ReadOnly) ? arquivo.readAll().trimmed().toLongLong() : 0;
}

void TestesResposta::concentradorLentoNaoPrendeAJanela()
{
    // Every request on the link is answered 5 s late, within the library's time limit: each
    // call into the vendor library takes 5 s.
    TEmuladorTeste emulador;
    qputenv("CBC_EMULADOR_TIMEOUT_MS", "15000");
    const QString banco = FAmbiente->Caminho(QStringLiteral("banco.fdb"));
    QVERIFY(QFile::copy(FBancoModelo, banco));
    QFile::setPermissions(banco, QFile::ReadOwner | QFile::WriteOwner);
    FAmbiente->GravarKzmIni(banco);
    QCOMPARE(emulador.Controle(QStringLiteral("ppl 01 5990")), QStringLiteral("OK"));
    QCOMPARE(emulador.Controle(QStringLiteral("abastecimento bico=01 registro=1")).left(2), QStringLiteral("OK"));
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    TJanelaTeste janela;
    QTRY_VERIFY(Concentrador.Obter());
    janela->HabilitarControles(janela->FControls, true);
    QCOMPARE(emulador.Controle(QStringLiteral("atraso 5000")), QStringLiteral("OK"));
    // Whatever happens below, the engine's end is not held by a late link.
    const auto semAtraso = qScopeGuard([&] { emulador.Controle(QStringLiteral("atraso 0")); });

    TSondaLaco sonda;
    sonda.Iniciar();
    auto* btnConectar = Controle<QPushButton>(*janela, "btnConectar");
    QTest::mouseClick(btnConectar, Qt::LeftButton);
    // The click returned at once, showing that it waits.
    QVERIFY(janela->Conectando());
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(255, 255, 0));
    QCOMPARE(janela->cursor().shape(), Qt::BusyCursor);

    // Other controls work meanwhile: the reading switch, and a price query that waits its turn.
    auto* iniciarLeitura = Controle<QCheckBox>(*janela, "chkIniciarLeitura");
    QVERIFY(!iniciarLeitura->isChecked());
    QTest::mouseClick(iniciarLeitura, Qt::LeftButton);
    QVERIFY(iniciarLeitura->isChecked());
    QVERIFY(janela.Motor().Opcoes().IniciarLeitura());
    auto* edtPPL = Controle<QLineEdit>(*janela, "edtPPL");
    auto* edtResultado = Controle<QLineEdit>(*janela, "edtResultado");
    QTest::keyClicks(edtPPL, QStringLiteral("01"));
    QCOMPARE(edtPPL->text(), QStringLiteral("01"));
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConsultar"), Qt::LeftButton);
    QCOMPARE(CorDe(*janela, "shpResposta"), QColor(255, 255, 0));
    QVERIFY(janela->Conectando());

    // The link opens, the query is answered, and the fuelling is captured and stored, each
    // in its own time, while the loop keeps answering.
    const bool chegou = Rodar(
        [&] {
            return btnConectar->text() == QStringLiteral("&Desconectar") && !edtResultado->text().isEmpty()
                   && janela.Motor().Gravados() >= 1;
        },
        90000);
    sonda.Parar();
    QVERIFY2(chegou, qPrintable(QStringLiteral("%1 / %2 / %3").arg(btnConectar->text(), edtResultado->text()).arg(janela.Motor().Gravados())));
    QCOMPARE(edtResultado->text(), QStringLiteral("5,990"));
    QVERIFY(!janela->Conectando());
    QCOMPARE(janela->cursor().shape(), Qt::ArrowCursor);
    QVERIFY2(sonda.Amostras() >= 100, Resumo(sonda).constData());
    QVERIFY2(sonda.Maior() < LimiteAtrasoMs, Resumo(sonda).constData());
    qInfo("%s", Resumo(sonda).constData());
    QVERIFY2(erros.Textos().isEmpty(), qPrintable(erros.Textos().join(u'\n')));
}

void TestesResposta::bancoCongeladoNaoPrendeAJanela()
{
    // The station's form: the database on a server, located by KZM.INI, its password in the
    // settings as the installer stores it.
    const QString banco = BancoTeste::CriarBancoServidor(FServidor, QStringLiteral("resposta"));
    const qsizetype barra = banco.lastIndexOf(u'/');
    FAmbiente->GravarKzmIni(banco.left(barra + 1), banco.mid(barra + 1));
    ConfigTexto(mcGravar, QStringLiteral("UsuarioBanco"), QStringLiteral("SYSDBA"));
    GravarSegredo(QStringLiteral("SenhaBanco"), FServidor.Senha);
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    TEmuladorTeste emulador;
    QCOMPARE(emulador.Controle(QStringLiteral("ppl 02 4599")), QStringLiteral("OK"));
    QCOMPARE(emulador.Controle(QStringLiteral("abastecimento bico=01 registro=1")).left(2), QStringLiteral("OK"));
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    TJanelaTeste janela;
    QTRY_VERIFY_WITH_TIMEOUT(janela.Motor().Gravados() == 1, 30000);
    janela->HabilitarControles(janela->FControls, true);

    // The server stops answering, with the connections it holds left open.
    const qint64 pid = PidServidor();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    const auto retomar = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
    const int lidosAntes = int(FAmbiente->Log().count(QStringLiteral("LerAbastecimento: Valido")));
    for (int registro = 2; registro <= 6; ++registro)
        QVERIFY(emulador.Controle(QStringLiteral("abastecimento bico=01 registro=%1").arg(registro)).startsWith(QStringLiteral("OK")));

    TSondaLaco sonda;
    sonda.Iniciar();
    QElapsedTimer relogio;
    relogio.start();
    // The operator works the window while the writer waits on the server.
    auto* calcular = Controle<QCheckBox>(*janela, "chkCalcularLitros");
    const bool antes = calcular->isChecked();
    QTest::mouseClick(calcular, Qt::LeftButton);
    QCOMPARE(calcular->isChecked(), !antes);
    auto* edtPPL = Controle<QLineEdit>(*janela, "edtPPL");
    auto* edtResultado = Controle<QLineEdit>(*janela, "edtResultado");
    QTest::keyClicks(edtPPL, QStringLiteral("02"));
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConsultar"), Qt::LeftButton);
    QCOMPARE(CorDe(*janela, "shpResposta"), QColor(255, 255, 0));
    // The fuellings are read into the queue all the same, and the query answered; the loop is
    // watched for a few seconds more with the server still frozen.
    const bool lidos = Rodar(
        [&] {
            return FAmbiente->Log().count(QStringLiteral("LerAbastecimento: Valido")) >= lidosAntes + 5
                   && !edtResultado->text().isEmpty() && relogio.elapsed() >= 6000;
        },
        60000);
    sonda.Parar();
    QVERIFY2(lidos, qPrintable(edtResultado->text()));
    QCOMPARE(edtResultado->text(), QStringLiteral("4,599"));
    // Nothing could be stored meanwhile: the server really was frozen.
    QCOMPARE(janela.Motor().Gravados(), std::uint64_t(1));
    QVERIFY2(sonda.Amostras() >= 100, Resumo(sonda).constData());
    QVERIFY2(sonda.Maior() < LimiteAtrasoMs, Resumo(sonda).constData());
    qInfo("%s", Resumo(sonda).constData());
    // A click still goes through.
    QTest::mouseClick(calcular, Qt::LeftButton);
    QCOMPARE(calcular->isChecked(), antes);
    QCOMPARE(janela.Motor().Opcoes().CalcularLitros(), antes);

    // The server answers again: what waited in the queue is stored, once each.
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(janela.Motor().Gravados() == 6, 90000);
    const QByteArray linhas = BancoTeste::Isql(banco, "SELECT COUNT(*) AS N, COUNT(DISTINCT REGISTRO) AS D FROM TPOSABASTECIMENTO;",
                                               FServidor.Senha);
    QCOMPARE(BancoTeste::ValorLista(linhas, "N"), QByteArray("6"));
    QCOMPARE(BancoTeste::ValorLista(linhas, "D"), QByteArray("6"));
    // Whatever box the outage opened is gone by itself.
    QTRY_VERIFY(CaixasAbertas(QLatin1String(NomeCaixaBanco)).isEmpty());
}

// Another program holds the settings file for longer than a moment: showing the window, which
// reads the settings, and hiding it, which writes them, give up at once with the error said,
// and the loop goes on. Once the file is let go, hiding the window writes what it holds.
void TestesResposta::configuracaoPresaNaoPrendeAJanela()
{
    ConfigBooleano(mcGravar, QStringLiteral("CalcularLitros"), false);
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    TJanelaTeste janela;
    auto* calcular = Controle<QCheckBox>(*janela, "chkCalcularLitros");
    QVERIFY(!calcular->isChecked());

    // The lock is held by flock itself until the command it runs reads the end of its input.
    QProcess outro;
    outro.start(QStringLiteral("flock"), {QStringLiteral("-o"), QStringLiteral("-x"), ArquivoConfig(), QStringLiteral("-c"),
                                          QStringLiteral("echo preso; cat >/dev/null")});
    QVERIFY(outro.waitForReadyRead(10000));
    QCOMPARE(outro.readLine(), QByteArray("preso\n"));
    const auto soltar = qScopeGuard([&] {
        outro.closeWriteChannel();
        outro.waitForFinished(10000);
    });

    TSondaLaco sonda;
    sonda.Iniciar();
    QElapsedTimer relogio;
    relogio.start();
    janela->Mostrar1->trigger();
    QVERIFY(janela->isVisible());
    janela->HabilitarControles(janela->FControls, true);
    QTest::mouseClick(calcular, Qt::LeftButton);
    QVERIFY(calcular->isChecked());
    QVERIFY(janela.Motor().Opcoes().CalcularLitros());
    janela->close();
    // Nothing could be written: the window stays, and both failures were said.
    QVERIFY(janela->isVisible());
    const bool ditos = Rodar([&] { return erros.Textos().size() >= 2 && relogio.elapsed() >= 3000; }, 30000);
    sonda.Parar();
    QVERIFY2(ditos, qPrintable(erros.Textos().join(u'\n')));
    for (const QString& texto : erros.Textos())
        QVERIFY2(texto.contains(ArquivoConfig()), qPrintable(texto));
    QVERIFY2(sonda.Amostras() >= 30, Resumo(sonda).constData());
    QVERIFY2(sonda.Maior() < LimiteAtrasoMs, Resumo(sonda).constData());
    qInfo("%s", Resumo(sonda).constData());

    // Let go: the next hiding writes the switch the operator set.
    outro.closeWriteChannel();
    QVERIFY(outro.waitForFinished(10000));
    janela->close();
    QVERIFY(!janela->isVisible());
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("CalcularLitros"), QString()), QStringLiteral("1"));
    QCOMPARE(erros.Textos().size(), 2);
}

int main(int argc, char** argv)
{
    TAplicacao aplicacao(argc, argv);
    aplicacao.setQuitOnLastWindowClosed(false);
    TestesResposta testes;
    return QTest::qExec(&testes, argc, argv);
}

#include "testes_resposta.moc"
