// The main window driven as a user would: the real TfrmConfig under the offscreen platform,
// controls found by name, a real emulator process, a real embedded Firebird database, real
// settings and log files.
#include "uAmbienteJanela.h"

#include "capture/uFilaAbastecimentos.h"
#include "comum/uEmuladorTeste.h"
#include "settings/IAvisoConfig.h"
#include "settings/TCryptIniFile.h"
#include "shell/uAplicacao.h"
#include "shell/uCaixaFalha.h"
#include "shell/uConfig.h"
#include "shell/uEditIP.h"
#include "shell/uTraducoes.h"

#include "ganvo_versao.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>
#include <QScopeGuard>

namespace {

const QString TituloPrograma = QStringLiteral("KZM Sistemas Ganvo");
const QString TextoBalao = QStringLiteral("A aplicação foi minimizada.\r\nClick nesse icone para restaurar a janela.");

QColor CorDe(const TfrmConfig& AJanela, const char* ALampada)
{
    const QWidget* lampada = AJanela.findChild<QWidget*>(QLatin1String(ALampada));
    return lampada ? lampada->property("cor").value<QColor>() : QColor();
}

// The colour at the middle of the mark on the tray icon (its lower right quarter), at the
// taskbar's smallest size and a larger one; invalid when the two differ.
QColor CorDaMarca(const TfrmConfig& AJanela)
{
    QColor cor;
    for (const int lado : {16, 32}) {
        const QImage imagem = AJanela.TrayIcon1->icon().pixmap(lado, lado).toImage();
        const QColor aqui = imagem.pixelColor(lado * 3 / 4, lado * 3 / 4);
        if (cor.isValid() && aqui != cor)
            return {};
        cor = aqui;
    }
    return cor;
}

template <typename T>
T* Controle(const TfrmConfig& AJanela, const char* ANome)
{
    T* controle = AJanela.findChild<T*>(QLatin1String(ANome));
    if (!controle)
        qFatal("control %s not found", ANome);
    return controle;
}

const char* const NomesTravados[] = {"btnConectar", "chkStartWithWin", "chkIniciarLeitura", "chkIdentVend", "chkCalcularLitros",
                                     "chkMoverPonteiro", "btnSerial", "btnLAN", "cbxComPort", "editIP"};

bool Escutando(quint16 APorta)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, APorta);
    return socket.waitForConnected(3000);
}

// The tray hint's title and status word, ahead of its lines on the queue.
QString InicioDaDica(const TfrmConfig& AJanela) { return AJanela.TrayIcon1->toolTip().section(QStringLiteral("\r\n"), 0, 1); }

// The boxes of a lasting failure of that name now open.
QList<QMessageBox*> CaixasFalha(const char* ANome) { return CaixasAbertas(QLatin1String(ANome)); }

// The text of the one box of that name open; empty when none or more than one.
QString TextoCaixaFalha(const char* ANome)
{
    const QList<QMessageBox*> caixas = CaixasFalha(ANome);
    return caixas.size() == 1 ? caixas.first()->text() : QString();
}

// The time after "desde " in a box's text, as a moment of today.
QDateTime DesdeNoTexto(const QString& ATexto)
{
    static const QRegularExpression desde(QStringLiteral("desde (\\d\\d:\\d\\d:\\d\\d)"));
    const auto m = desde.match(ATexto);
    return m.hasMatch() ? QDateTime(QDate::currentDate(), QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss")))
                        : QDateTime();
}

// Unlocks as a technician's good entry does.
void Destravar(TfrmConfig& AJanela) { AJanela.HabilitarControles(AJanela.FControls, true); }

}  // namespace

class TestesJanela : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void criadaSemConfiguracoes();
    void marcaDeCadaEstado();
    void comoDesenhada();
    void portaComGravada_data();
    void portaComGravada();
    void posicaoDaJanela_data();
    void posicaoDaJanela();
    void enderecoIP_data();
    void enderecoIP();

    void conexaoAutomaticaCaptura();
    void conexaoAutomaticaSemConcentrador();
    void exibirTentaConectarDeNovo();
    void supervisaoReconectaSozinha();
    void bancoFalhaAposConectar();
    void caixaDoBancoSegueAFilaEFechaSozinha();
    void bancoVoltaSemFalhaDeGravacao();
    void desconectar();
    void trocaDeModoFechaOLink();

    void estadoAposGravar();
    void estadoSemBanco();
    void estadoDaFilaDeixada();
    void dicaCabeNaBandeja_data();
    void dicaCabeNaBandeja();
    void configInvalidaNaJanelaENaDica();

    void consultaPreco_data();
    void consultaPreco();
    void consultaPrecoAmareloDuranteAConsulta();
    void enterNaConsulta_data();
    void enterNaConsulta();
    void precoDivergenteNoBalao();

    void fecharEscondeEMostrarTrava();
    void fecharRespondidoNao();
    void confirmacaoEmPortugues();
    void semBandejaMostraEDiz();
    void fecharRespondidoSimConectado();
    void fecharAntesDeExibirGuardaOpcoes();
    void gravacaoFalhaNaoFecha();
    void gravacaoAlemDoLimiteDizPorque();
    void chavesNaoLidasNaoSaoGravadas();

    void textoDoErroPadrao_data();
    void textoDoErroPadrao();
    void erroDeUmTratadorVaiParaACaixa();
    void umaCaixaDeErroPorVez();
    void capturaFalhandoUmaCaixaSo();
    void cabecaDanificadaSoPeloTecnico();
    void criacaoSegueAposPassoComErro();

private:
    // The engine and the window over it, as the program makes them.
    TJanelaTeste CriarJanela() const;
    // The fuelling database: a copy of the template made once.
    QString NovoBanco();

    std::unique_ptr<TAmbienteJanela> FAmbiente;
    QTemporaryDir FModelos;
    QString FBancoModelo;
};

void TestesJanela::initTestCase()
{
    TAplicacao::DefinirTitulo(TituloPrograma);
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    FBancoModelo = FModelos.filePath(QStringLiteral("modelo.fdb"));
    try {
        BancoTeste::CriarBanco(BancoTeste::Local(FBancoModelo));
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

void TestesJanela::init()
{
    FAmbiente = std::make_unique<TAmbienteJanela>();
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
}

void TestesJanela::cleanup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* caixa = qobject_cast<QMessageBox*>(w); caixa && caixa->isVisible())
            caixa->done(QMessageBox::Ok);
    FAmbiente.reset();
}

TJanelaTeste TestesJanela::CriarJanela() const { return TJanelaTeste(quint16(0)); }

QString TestesJanela::NovoBanco()
{
    static int numero = 0;
    const QString caminho = FAmbiente->Caminho(QStringLiteral("banco%1.fdb").arg(++numero));
    QFile::copy(FBancoModelo, caminho);
    QFile::setPermissions(caminho, QFile::ReadOwner | QFile::WriteOwner);
    return caminho;
}

// --- creation and design -------------------------------------------------------------------

void TestesJanela::criadaSemConfiguracoes()
{
    const auto janela = CriarJanela();
    QVERIFY(!janela->isVisible());
    QVERIFY(janela->FEdtIp);

    // Network mode with the default address; the list hidden, the address control in its place.
    QVERIFY(Controle<QRadioButton>(*janela, "btnLAN")->isChecked());
    QVERIFY(!Controle<QRadioButton>(*janela, "btnSerial")->isChecked());
    QVERIFY(!janela->ModoSerialAtivo());
    QCOMPARE(janela->LerEnderecoIP(), QStringLiteral("127.0.0.1"));
    QVERIFY(!Controle<QComboBox>(*janela, "cbxComPort")->isVisibleTo(janela.get()));
    QVERIFY(Controle<TEditIP>(*janela, "editIP")->isVisibleTo(janela.get()));

    // Everything the lock holds is disabled; the query and the lock's button are not.
    for (const char* nome : NomesTravados)
        QVERIFY2(!Controle<QWidget>(*janela, nome)->isEnabled(), nome);
    QVERIFY(Controle<QWidget>(*janela, "btnConsultar")->isEnabled());
    QVERIFY(Controle<QWidget>(*janela, "edtPPL")->isEnabled());
    QVERIFY(Controle<QWidget>(*janela, "btnEditarConfig")->isEnabled());
    QCOMPARE(janela->FControls.size(), 9);
    QStringList ordem;
    for (const QWidget* w : janela->FControls)
        ordem << w->objectName();
    QCOMPARE(ordem, QStringList({"btnConectar", "chkStartWithWin", "chkIniciarLeitura", "chkIdentVend", "chkCalcularLitros",
                                 "chkMoverPonteiro", "btnSerial", "btnLAN", "cbxComPort"}));

    // No settings: every switch off, although the design checks chkIniciarLeitura; no connection tried.
    for (const char* nome : {"chkStartWithWin", "chkIniciarLeitura", "chkIdentVend", "chkCalcularLitros", "chkMoverPonteiro"})
        QVERIFY2(!Controle<QCheckBox>(*janela, nome)->isChecked(), nome);
    QCOMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    for (const char* lampada : {"shpGanvo", "shpDatabase", "shpRW", "shpResposta"})
        QCOMPARE(CorDe(*janela, lampada), QColor(128, 128, 128));

    // The first line of the log, the tray and its hint, the command server.
    QVERIFY2(FAmbiente->Log().contains(QStringLiteral(" - Iniciado...\r\n")), qPrintable(FAmbiente->Log()));
    QCOMPARE(FAmbiente->Log().count(QStringLiteral("\r\n")), 1);
    QVERIFY(janela->TrayIcon1->isVisible());
    QVERIFY(!janela->TrayIcon1->icon().isNull());
    QCOMPARE(janela->TrayIcon1->toolTip(), TituloPrograma + QStringLiteral("\r\nStatus: Inativo\r\nNenhuma gravação desde a "
                                                                           "abertura\r\nFila vazia"));
    QCOMPARE(Controle<QLabel>(*janela, "lblEstado")->text(),
             QStringLiteral("Nenhum abastecimento gravado desde a abertura\nFila vazia"));
    QCOMPARE(CorDaMarca(*janela), CorDoEstado(TEstadoBandeja::Parado));
    QVERIFY(!janela->findChild<QLabel*>(QStringLiteral("lblAvisoConfig")));
    QVERIFY(janela->PortaComandoAtual() != 0);
    QVERIFY(Escutando(janela->PortaComandoAtual()));
    // The reader makes the concentrator object of the mode shown.
    QTRY_VERIFY(Concentrador.Obter());

    // Reading settings writes nothing.
    QVERIFY(!QFile::exists(FAmbiente->Caminho(QStringLiteral("config.ini"))));
}

// Each state's mark has its own colour, covers only the lower right corner (the picture stays
// recognisable) and reads at every tray size. GANVO_FOTOS_BANDEJA names a folder where the
// icons are also saved (docs/captura-tela makes its picture of the states from them).
void TestesJanela::marcaDeCadaEstado()
{
    const QIcon base(QStringLiteral(":/imagens/ganvo.png"));
    const QImage original = base.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QString pasta = qEnvironmentVariable("GANVO_FOTOS_BANDEJA");
    const std::pair<TEstadoBandeja, const char*> estados[] = {{TEstadoBandeja::Capturando, "capturando"},
                                                              {TEstadoBandeja::TentandoDeNovo, "tentando"},
                                                              {TEstadoBandeja::Parado, "parado"},
                                                              {TEstadoBandeja::Falha, "falha"}};
    QSet<QRgb> cores;
    for (const auto& [estado, nome] : estados) {
        const QIcon icone = IconeComEstado(base, estado);
        cores.insert(CorDoEstado(estado).rgb());
        for (const int lado : {16, 24, 32, 48}) {
            const QImage imagem = icone.pixmap(lado, lado).toImage();
            QCOMPARE(imagem.size(), QSize(lado, lado));
            QCOMPARE(imagem.pixelColor(lado * 3 / 4, lado * 3 / 4), CorDoEstado(estado));
        }
        const QImage com = icone.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                QCOMPARE(com.pixel(x, y), original.pixel(x, y));
        if (!pasta.isEmpty())
            QVERIFY(icone.pixmap(64, 64).save(QDir(pasta).filePath(QStringLiteral("bandeja-%1.png").arg(QLatin1String(nome)))));
    }
    QCOMPARE(cores.size(), 4);
}

void TestesJanela::comoDesenhada()
{
    const auto janela = CriarJanela();
    QCOMPARE(janela->windowTitle(), QStringLiteral("Configuração"));
    QCOMPARE(janela->size(), QSize(216, 490));
    QCOMPARE(janela->minimumSize(), janela->maximumSize());
    QCOMPARE(janela->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(janela->font().pixelSize(), 11);
    const Qt::WindowFlags flags = janela->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // The version, for support, over the logo.
    QVERIFY(Controle<QWidget>(*janela, "Image1")->toolTip().contains(QStringLiteral(GANVO_VERSAO)));

    const struct {
        const char* nome;
        QString texto;
    } textos[] = {
        {"Label6", "KZM Sistemas"},
        {"Label7", "Ganvo ROD06"},
        {"btnSerial", "Porta Serial"},
        {"btnLAN", "Via Rede"},
        {"Label1", "Endereço IP:"},
        {"btnConectar", "&Conectar"},
        {"Label2", "Conexão com o concentrador:"},
        {"Label3", "Conexão com o banco de dados:"},
        {"Label4", "Leitura/Gravação dos registros:"},
        {"Label5", "Consultar Preço por Litro"},
        {"btnConsultar", "C&onsultar"},
        {"chkStartWithWin", "Iniciar com o Windows"},
        {"chkIniciarLeitura", "Iniciar automaticamente a leitura"},
        {"chkIdentVend", "Usar Identificação de Frentista"},
        {"chkCalcularLitros", "Obter quantidade pelo abastecimento"},
        {"chkMoverPonteiro", "Mover ponteiro para próximo registro"},
        {"btnEditarConfig", "Editar configurações"},
    };
    for (const auto& t : textos) {
        const QObject* controle = Controle<QWidget>(*janela, t.nome);
        QCOMPARE(controle->property("text").toString(), t.texto);
    }
    QCOMPARE(Controle<QGroupBox>(*janela, "GroupBox1")->title(), QStringLiteral("Modo de conexão"));
    QVERIFY(Controle<QLabel>(*janela, "Label6")->font().bold());
    QCOMPARE(Controle<QLabel>(*janela, "Image1")->size(), QSize(198, 50));
    QVERIFY(!Controle<QLabel>(*janela, "Image1")->pixmap().isNull());

    // The COM port list: nine fixed entries, the first selected.
    const auto* lista = Controle<QComboBox>(*janela, "cbxComPort");
    QVERIFY(!lista->isEditable());
    QCOMPARE(lista->count(), 9);
    for (int i = 0; i < 9; ++i)
        QCOMPARE(lista->itemText(i), QStringLiteral("COM%1").arg(i + 1));

    // The address control over the list, in the group, 5 pixels wider, with its own font.
    const auto* ip = Controle<TEditIP>(*janela, "editIP");
    QCOMPARE(ip->parentWidget(), Controle<QWidget>(*janela, "GroupBox1"));
    QCOMPARE(ip->geometry(), lista->geometry().adjusted(0, 0, 5, 0));
    QCOMPARE(ip->font().pixelSize(), 13);
    // 255.255.255.255 fits in its font, and the control stays clear of the button beside it.
    QVERIFY(ip->width() >= ip->minimumSizeHint().width());
    QVERIFY(!ip->geometry().translated(ip->parentWidget()->pos()).intersects(Controle<QWidget>(*janela, "btnConectar")->geometry()));
    QVERIFY(ip->focusPolicy() & Qt::TabFocus);

    // Lamps and the price query.
    for (const char* lampada : {"shpGanvo", "shpDatabase", "shpRW", "shpResposta"})
        QCOMPARE(Controle<QWidget>(*janela, lampada)->size(), QSize(21, 14));
    // The queue's state between the lamps and the price query; its longest words fit in it.
    const auto* estado = Controle<QLabel>(*janela, "lblEstado");
    QVERIFY(estado->wordWrap());
    QVERIFY(estado->geometry().top() > Controle<QWidget>(*janela, "Label4")->geometry().bottom());
    QVERIFY(estado->geometry().bottom() < Controle<QWidget>(*janela, "Label5")->geometry().top());
    for (const QString& texto : {TextoEstadoFila(99999, QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59))),
                                 TextoEstadoFila(0, QDateTime())}) {
        const QRect ocupado = estado->fontMetrics().boundingRect(QRect(0, 0, estado->width(), 1000), Qt::TextWordWrap, texto);
        QVERIFY2(ocupado.height() <= estado->height(), qPrintable(texto));
    }
    QCOMPARE(Controle<QLineEdit>(*janela, "edtPPL")->maxLength(), 2);
    const auto* resultado = Controle<QLineEdit>(*janela, "edtResultado");
    QVERIFY(resultado->isReadOnly());
    QVERIFY(!(resultado->focusPolicy() & Qt::TabFocus));
    QCOMPARE(resultado->palette().color(QPalette::Base), resultado->palette().color(QPalette::Button));
    QVERIFY(!janela->tmrResposta->isActive());
    QCOMPARE(janela->tmrResposta->interval(), 1000);

    // The tray menu: "Mostrar" bold and default, a separator, "Fechar".
    const QList<QAction*> itens = janela->PopupMenu1->actions();
    QCOMPARE(itens.size(), 3);
    QCOMPARE(itens[0]->text(), QStringLiteral("Mostrar"));
    QVERIFY(itens[0]->font().bold());
    QCOMPARE(janela->PopupMenu1->defaultAction(), itens[0]);
    QVERIFY(itens[1]->isSeparator());
    QCOMPARE(itens[2]->text(), QStringLiteral("Fechar"));
    QCOMPARE(janela->TrayIcon1->contextMenu(), janela->PopupMenu1);
}

void TestesJanela::portaComGravada_data()
{
    QTest::addColumn<QString>("gravado");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("3") << "3" << "COM3";
    QTest::newRow("9") << "9" << "COM9";
    QTest::newRow("12") << "12" << "COM1";
    QTest::newRow("0") << "0" << "COM1";
    QTest::newRow("-1") << "-1" << "COM1";
    QTest::newRow("abc") << "abc" << "COM1";
    QTest::newRow("ausente") << "" << "COM1";
}

void TestesJanela::portaComGravada()
{
    QFETCH(QString, gravado);
    QFETCH(QString, esperado);
    ConfigBooleano(mcGravar, QStringLiteral("ModoSerial"), true);
    ConfigTexto(mcGravar, QStringLiteral("PortaCOM"), gravado);
    const auto janela = CriarJanela();
    QVERIFY(janela->ModoSerialAtivo());
    const auto* lista = Controle<QComboBox>(*janela, "cbxComPort");
    QCOMPARE(lista->currentText(), esperado);
    QVERIFY(lista->isVisibleTo(janela.get()));
    QVERIFY(!Controle<QWidget>(*janela, "editIP")->isVisibleTo(janela.get()));
}

void TestesJanela::posicaoDaJanela_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("janela");
    QTest::addColumn<QPoint>("esperado");
    // Taskbar of 40 pixels at the bottom of 1920 x 1080.
    QTest::newRow("barra embaixo") << QRect(0, 0, 1920, 1040) << QSize(222, 475) << QPoint(1920 - 222 - 10, 1040 - 475 - 10);
    // Taskbar of 60 pixels on the left: the work area is 1860 wide and is taken from the origin,
    // so the right edge ends up 70 pixels from the screen's right edge.
    QTest::newRow("barra à esquerda") << QRect(60, 0, 1860, 1080) << QSize(222, 475) << QPoint(1860 - 222 - 10, 1080 - 475 - 10);
    QTest::newRow("sem barra") << QRect(0, 0, 1280, 800) << QSize(216, 446) << QPoint(1054, 344);
}

void TestesJanela::posicaoDaJanela()
{
    QFETCH(QRect, area);
    QFETCH(QSize, janela);
    QFETCH(QPoint, esperado);
    QCOMPARE(TfrmConfig::PosicaoJanela(area, janela), esperado);
    if (QTest::currentDataTag() == QByteArray("barra à esquerda"))
        QCOMPARE(1920 - (esperado.x() + janela.width()), 70);
}

void TestesJanela::enderecoIP_data()
{
    QTest::addColumn<QString>("gravado");
    QTest::addColumn<QString>("lido");
    QTest::newRow("comum") << "192.168.0.10" << "192.168.0.10";
    QTest::newRow("acima de 255") << "300.1.2.999" << "255.1.2.255";
    QTest::newRow("campos vazios") << "10..5" << "10.0.5.0";
    QTest::newRow("letras") << "abc.1.x.2" << "0.1.0.2";
    QTest::newRow("vazio") << "" << "0.0.0.0";
    QTest::newRow("zeros à esquerda") << "010.001.000.007" << "10.1.0.7";
}

void TestesJanela::enderecoIP()
{
    QFETCH(QString, gravado);
    QFETCH(QString, lido);
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), gravado);
    const auto janela = CriarJanela();
    QCOMPARE(janela->LerEnderecoIP(), gravado.isEmpty() ? QStringLiteral("127.0.0.1") : lido);

    // Typed by hand: three digits move on, a dot moves on, over 255 becomes 255.
    auto* ip = Controle<TEditIP>(*janela, "editIP");
    janela->show();
    QVERIFY(QTest::qWaitForWindowExposed(janela.get()));
    janela->activateWindow();
    ip->setEnabled(true);
    ip->setText(QString());
    ip->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), ip->Campo(0));
    for (const QChar c : QStringLiteral("19216.7.999"))
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    QCOMPARE(janela->LerEnderecoIP(), QStringLiteral("192.16.7.255"));
    // Backspace at a field's start goes back into the one before.
    QCOMPARE(QApplication::focusWidget(), ip->Campo(3));
    ip->Campo(3)->setCursorPosition(0);
    QTest::keyClick(ip->Campo(3), Qt::Key_Backspace);
    QCOMPARE(QApplication::focusWidget(), ip->Campo(2));
}

// --- the connection panel --------------------------------------------------------------------

void TestesJanela::conexaoAutomaticaCaptura()
{
    TEmuladorTeste emulador;
    const QString banco = NovoBanco();
    FAmbiente->GravarKzmIni(banco);
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    QCOMPARE(emulador.Controle(QStringLiteral("abastecimento bico=03 total=50.00 preco=5.00 litros=10")).left(2),
             QStringLiteral("OK"));

    // Nothing goes wrong on the way: a box would say what.
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    const auto janela = CriarJanela();
    // The creation asks for the link and returns at once: the window says it is connecting.
    QVERIFY(janela->Conectando());
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(255, 255, 0));
    QCOMPARE(janela->cursor().shape(), Qt::BusyCursor);
    // Connected, hidden, the capture running.
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Desconectar"));
    QVERIFY(!janela->Conectando());
    QCOMPARE(janela->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!janela->isVisible());
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));
    QVERIFY(Controle<QCheckBox>(*janela, "chkIniciarLeitura")->isChecked());
    QVERIFY(Controle<QCheckBox>(*janela, "chkMoverPonteiro")->isChecked());
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Ativo"));
    QCOMPARE(CorDaMarca(*janela), CorDoEstado(TEstadoBandeja::Capturando));
    for (const char* nome : NomesTravados)
        QVERIFY2(!Controle<QWidget>(*janela, nome)->isEnabled(), nome);
    QVERIFY(janela->CapturaAtiva());

    // The queued fuelling arrives in the table; the pointer moved past it. The database lamp
    // shows the connection closed again between fuellings, and only then is the file read
    // from outside (the embedded engine takes one process at a time).
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(1), 20000);
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(128, 128, 128));
    QVERIFY(ConsultaIsql(banco, QStringLiteral("SELECT NRBICO, TOTALDINHEIRO, STATUS FROM TPOSABASTECIMENTO;"))
                .contains(QStringLiteral("03")));
    const QString linhas = ConsultaIsql(banco, QStringLiteral("SELECT COUNT(*) FROM TPOSABASTECIMENTO;"));
    QVERIFY2(linhas.contains(QStringLiteral(" 1")), qPrintable(linhas));
    QTRY_VERIFY_WITH_TIMEOUT(emulador.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"fila\":0")), 10000);
    QVERIFY(FAmbiente->Log().contains(QStringLiteral("LerAbastecimento: Valido")));
    QVERIFY2(erros.Textos().isEmpty(), qPrintable(erros.Textos().join(u'\n')));
}

void TestesJanela::conexaoAutomaticaSemConcentrador()
{
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    const auto janela = CriarJanela();
    // The failed attempt brings the window up with the red lamp; nothing else changes.
    QTRY_VERIFY(janela->isVisible());
    // Showing it tries once more, as showing it always does.
    QTRY_VERIFY(!janela->Conectando());
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(255, 0, 0));
    QCOMPARE(CorDe(*janela, "shpDatabase"), QColor(128, 128, 128));
    QCOMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    QVERIFY(!janela->CapturaAtiva());
    for (const char* nome : NomesTravados)
        QVERIFY2(!Controle<QWidget>(*janela, nome)->isEnabled(), nome);
    // Said in words too: the hint's status and a balloon.
    QCOMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Sem conexão com o concentrador"));
    QCOMPARE(janela->TextoBalao(), QStringLiteral("Não foi possível conectar ao concentrador (127.0.0.1)."));

    // A failed attempt by hand keeps every enabled state as it was.
    Destravar(*janela);
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(255, 255, 0));
    QTRY_VERIFY(!janela->Conectando());
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(255, 0, 0));
    QCOMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    for (const char* nome : NomesTravados)
        if (qstrcmp(nome, "chkStartWithWin") != 0 && qstrcmp(nome, "cbxComPort") != 0)
            QVERIFY2(Controle<QWidget>(*janela, nome)->isEnabled(), nome);
}

void TestesJanela::exibirTentaConectarDeNovo()
{
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    const auto janela = CriarJanela();
    QTRY_VERIFY(janela->isVisible());
    // The attempt made as it opened fails first (a failure shows the window again).
    QTRY_VERIFY(!janela->Conectando());
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(255, 0, 0));
    janela->close();
    QVERIFY(!janela->isVisible());

    // The concentrator comes up; showing the window from the tray tries again and connects.
    TEmuladorTeste emulador;
    FAmbiente->GravarKzmIni(NovoBanco());
    janela->Mostrar1->trigger();
    QVERIFY(janela->isVisible());
    QVERIFY(janela->Conectando());
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Desconectar"));
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));
    QVERIFY(janela->CapturaAtiva());
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Ativo"));
}

void TestesJanela::supervisaoReconectaSozinha()
{
    // Started while the concentrator and the database are away; nobody touches it.
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    const auto janela = CriarJanela();
    int voltas = 0;
    connect(&janela->Supervisor().Timer(), &QTimer::timeout, [&] { ++voltas; });
    janela->Supervisor().Timer().setInterval(100);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Sem conexão com o concentrador"));
    QVERIFY(!janela->CapturaAtiva());

    // The concentrator comes up: the link opens by itself, and the log says so. Capture runs
    // on the link; the database is still missing, which is said in words and by its red lamp.
    TEmuladorTeste emulador;
    const QString restabelecida = QStringLiteral(" - Supervisão: conexão restabelecida automaticamente\r\n");
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Desconectar"));
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));
    QVERIFY(janela->CapturaAtiva());
    QCOMPARE(FAmbiente->Log().count(restabelecida), 1);
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(255, 0, 0));
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Falha no banco de dados"));
    QVERIFY2(janela->TextoBalao().startsWith(QStringLiteral("Local do banco de dados não definido em ")),
             qPrintable(janela->TextoBalao()));

    // The database comes up: supervision finds it, and the log says so.
    const QString banco = NovoBanco();
    FAmbiente->GravarKzmIni(banco);
    QTRY_COMPARE(FAmbiente->Log().count(restabelecida), 2);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Ativo"));
    QVERIFY(janela->CapturaAtiva());
    emulador.Controle(QStringLiteral("abastecimento registro=77"));
    QTRY_COMPARE(janela.Motor().Gravados(), std::uint64_t(1));

    // A link that never opened is no lost link: no box for it.
    QVERIFY(CaixasFalha(NomeCaixaConcentrador).isEmpty());

    // The concentrator goes away under a running capture: a box says so in words, since when,
    // and that the fuellings wait in the concentrator; then another one comes up, and the box
    // closes by itself.
    const QDateTime antesDaQueda = QDateTime::currentDateTime().addSecs(-1);
    emulador.Parar();
    QTRY_COMPARE_WITH_TIMEOUT(CorDe(*janela, "shpGanvo"), QColor(255, 0, 0), 10000);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Sem conexão com o concentrador"));
    QTRY_VERIFY(!TextoCaixaFalha(NomeCaixaConcentrador).isEmpty());
    const QString queda = TextoCaixaFalha(NomeCaixaConcentrador);
    QVERIFY2(queda.startsWith(QStringLiteral("A conexão com o concentrador caiu: ele deixou de responder em 127.0.0.1 ")),
             qPrintable(queda));
    QVERIFY2(queda.contains(QStringLiteral("Os abastecimentos ficam guardados no concentrador e serão lidos quando a conexão voltar")),
             qPrintable(queda));
    const QDateTime desdeQueda = DesdeNoTexto(queda);
    QVERIFY2(desdeQueda >= antesDaQueda && desdeQueda <= QDateTime::currentDateTime(), qPrintable(queda));
    QVERIFY(!CaixasFalha(NomeCaixaConcentrador).first()->isModal());
    QCOMPARE(FAmbiente->Log().count(QStringLiteral(" - Conexão com o concentrador perdida; os abastecimentos ficam no concentrador\r\n")), 1);
    TEmuladorTeste outro;
    QTRY_COMPARE_WITH_TIMEOUT(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0), 20000);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Ativo"));
    QTRY_VERIFY(CaixasFalha(NomeCaixaConcentrador).isEmpty());
    QCOMPARE(FAmbiente->Log().count(restabelecida), 3);
    outro.Controle(QStringLiteral("abastecimento registro=78"));
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(2), 10000);
    // Read once the store has closed the database (the embedded engine takes one process).
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(128, 128, 128));
    const QString linhas = ConsultaIsql(banco, QStringLiteral("SELECT REGISTRO FROM TPOSABASTECIMENTO ORDER BY REGISTRO;"));
    QVERIFY2(linhas.contains(QStringLiteral("77")) && linhas.contains(QStringLiteral("78")), qPrintable(linhas));

    // The operator's "Desconectar" holds however long supervision looks.
    Destravar(*janela);
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    QCOMPARE(FAmbiente->Log().count(QStringLiteral(" - Desconectado pelo operador\r\n")), 1);
    QCOMPARE(CorDaMarca(*janela), CorDoEstado(TEstadoBandeja::Parado));
    const int depois = voltas;
    QTRY_VERIFY(voltas >= depois + 5);
    QCOMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    QVERIFY(!janela->CapturaAtiva());
    QVERIFY(outro.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"conectado\":false")));
    // Until "Conectar" again.
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_VERIFY(janela->CapturaAtiva());
    QVERIFY2(erros.Textos().isEmpty(), qPrintable(erros.Textos().join(u'\n')));
}

void TestesJanela::bancoFalhaAposConectar()
{
    TEmuladorTeste emulador;
    // No "KZM.INI": the database cannot be found.
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    const auto janela = CriarJanela();
    Destravar(*janela);
    QTest::mouseClick(Controle<QCheckBox>(*janela, "chkMoverPonteiro"), Qt::LeftButton);
    QTest::mouseClick(Controle<QCheckBox>(*janela, "chkIniciarLeitura"), Qt::LeftButton);
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Desconectar"));
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(255, 0, 0));
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Falha no banco de dados"));
    QCOMPARE(CorDaMarca(*janela), CorDoEstado(TEstadoBandeja::TentandoDeNovo));
    // Capture runs on the link all the same.
    QVERIFY(janela->CapturaAtiva());
    QVERIFY(!janela->isVisible());
    QVERIFY2(FAmbiente->Log().contains(QStringLiteral(" - ConfiguraConexao: ")), qPrintable(FAmbiente->Log()));
    // The link is up all the same.
    QVERIFY(emulador.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"conectado\":true")));

    // Only looked at so far: no box yet.
    QVERIFY(CaixasFalha(NomeCaixaBanco).isEmpty());

    // A fuelling is read into the queue and the concentrator moves past it; that it waits for
    // the database is said once, in a box of its own, never the standard error box.
    emulador.Controle(QStringLiteral("abastecimento registro=5"));
    QTRY_VERIFY(emulador.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"fila\":0")));
    QTRY_VERIFY(TextoCaixaFalha(NomeCaixaBanco).endsWith(
        QStringLiteral("\n\n1 abastecimento aguarda na fila e será gravado quando o banco voltar.")));
    const QString caixa = TextoCaixaFalha(NomeCaixaBanco);
    QVERIFY2(caixa.startsWith(QStringLiteral("O local do banco de dados não está definido (KZM.INI), desde ")), qPrintable(caixa));
    QVERIFY2(caixa.contains(QStringLiteral("\n\nDetalhes: Local do banco de dados não definido em ")), qPrintable(caixa));
    QCOMPARE(janela.Motor().Gravados(), std::uint64_t(0));

    // The database comes: the fuelling is stored from the queue by itself, and the log says so.
    const QString banco = NovoBanco();
    FAmbiente->GravarKzmIni(banco);
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(1), 45000);
    QTRY_VERIFY(FAmbiente->Log().contains(QStringLiteral(" - Banco de dados respondendo de novo")));
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Ativo"));
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(128, 128, 128));
    QVERIFY(ConsultaIsql(banco, QStringLiteral("SELECT REGISTRO FROM TPOSABASTECIMENTO;")).contains(QStringLiteral("5")));
    QTRY_VERIFY(CaixasFalha(NomeCaixaBanco).isEmpty());
    QVERIFY2(erros.Textos().isEmpty(), qPrintable(erros.Textos().join(u'\n')));
}

void TestesJanela::caixaDoBancoSegueAFilaEFechaSozinha()
{
    // KZM.INI names a file that is not there: the client's own error, said in Portuguese in a
    // box that counts the fuellings as they queue and closes when the file is back.
    TEmuladorTeste emulador;
    const QString banco = FAmbiente->Caminho(QStringLiteral("chega-depois.fdb"));
    FAmbiente->GravarKzmIni(banco);
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    const TJanelaTeste janela(0, [](TMotor& AMotor) { AMotor.DefinirEsperaMaxima(2000); });
    QTRY_VERIFY(janela->CapturaAtiva());
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(255, 0, 0));

    const QDateTime antes = QDateTime::currentDateTime().addSecs(-1);
    emulador.Controle(QStringLiteral("abastecimento registro=1"));
    QTRY_VERIFY_WITH_TIMEOUT(!TextoCaixaFalha(NomeCaixaBanco).isEmpty(), 10000);
    QMessageBox* caixa = CaixasFalha(NomeCaixaBanco).first();
    QVERIFY(!caixa->isModal());
    QCOMPARE(caixa->windowTitle(), TituloPrograma);
    QCOMPARE(caixa->textFormat(), Qt::PlainText);
    QTRY_VERIFY(caixa->text().endsWith(QStringLiteral("1 abastecimento aguarda na fila e será gravado quando o banco voltar.")));
    const QString texto = caixa->text();
    const QStringList partes = texto.split(QStringLiteral("\n\n"));
    QCOMPARE(partes.size(), 3);
    // The cause in words and since when; then the client's own text, naming the file.
    QVERIFY2(partes[0].startsWith(QStringLiteral("O arquivo do banco de dados não foi encontrado ou não pôde ser aberto, desde ")),
             qPrintable(texto));
    const QDateTime desde = DesdeNoTexto(partes[0]);
    QVERIFY2(desde >= antes && desde <= QDateTime::currentDateTime(), qPrintable(texto));
    QVERIFY2(partes[1].startsWith(QStringLiteral("Detalhes: ")) && partes[1].contains(QStringLiteral("I/O error"))
                 && partes[1].contains(QStringLiteral("chega-depois.fdb")),
             qPrintable(texto));

    // More fuellings wait: the same box counts them, none is stacked on it.
    for (int registro = 2; registro <= 3; ++registro)
        emulador.Controle(QStringLiteral("abastecimento registro=%1").arg(registro));
    QTRY_COMPARE_WITH_TIMEOUT(caixa->text().section(QStringLiteral("\n\n"), 2),
                              QStringLiteral("3 abastecimentos aguardam na fila e serão gravados quando o banco voltar."), 10000);
    QCOMPARE(CaixasFalha(NomeCaixaBanco).size(), 1);
    QCOMPARE(CaixasFalha(NomeCaixaBanco).first(), caixa);
    QCOMPARE(DesdeNoTexto(caixa->text()), desde);
    QVERIFY(Controle<QLabel>(*janela, "lblEstado")->text().endsWith(QStringLiteral("\nNa fila: 3 a gravar")));

    // The file comes: the queue is stored, the box closes by itself, the log says so.
    QVERIFY(QFile::copy(FBancoModelo, banco));
    QFile::setPermissions(banco, QFile::ReadOwner | QFile::WriteOwner);
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(3), 30000);
    QTRY_VERIFY(CaixasFalha(NomeCaixaBanco).isEmpty());
    QCOMPARE(FAmbiente->Log().count(QStringLiteral(" - Banco de dados respondendo de novo; gravando os abastecimentos da fila\r\n")), 1);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Ativo"));
    QVERIFY2(erros.Textos().isEmpty(), qPrintable(erros.Textos().join(u'\n')));
}

void TestesJanela::bancoVoltaSemFalhaDeGravacao()
{
    // The database was away only when looked at (the link's opening); it comes back, and the
    // next fuelling is stored before supervision looks again. That store is the recovery: the
    // log says so and the window no longer says the database fails.
    TEmuladorTeste emulador;
    const QString banco = FAmbiente->Caminho(QStringLiteral("chega-depois.fdb"));
    FAmbiente->GravarKzmIni(banco);
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    const auto janela = CriarJanela();
    // Supervision does not look again during this test.
    janela->Supervisor().Timer().setInterval(3600 * 1000);
    QTRY_VERIFY(janela->CapturaAtiva());
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Falha no banco de dados"));

    QVERIFY(QFile::copy(FBancoModelo, banco));
    QFile::setPermissions(banco, QFile::ReadOwner | QFile::WriteOwner);
    emulador.Controle(QStringLiteral("abastecimento registro=9"));
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(1), 20000);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Ativo"));
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(128, 128, 128));
    QCOMPARE(FAmbiente->Log().count(QStringLiteral(" - Banco de dados respondendo de novo; gravando os abastecimentos da fila\r\n")), 1);
    QVERIFY(!janela.Motor().BancoFalhando());
    QVERIFY(CaixasFalha(NomeCaixaBanco).isEmpty());
}

void TestesJanela::desconectar()
{
    TEmuladorTeste emulador;
    FAmbiente->GravarKzmIni(NovoBanco());
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    const auto janela = CriarJanela();
    QTRY_VERIFY(janela->CapturaAtiva());
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Desconectar"));
    // Connected: the mode controls and chkIdentVend are disabled (the lock is open).
    Destravar(*janela);
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Desconectar"));
    for (const char* nome : {"editIP", "btnSerial", "btnLAN", "chkIdentVend"})
        QVERIFY2(!Controle<QWidget>(*janela, nome)->isEnabled(), nome);

    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(128, 128, 128));
    QCOMPARE(CorDe(*janela, "shpRW"), QColor(128, 128, 128));
    // Nothing waits to be stored: the database is closed (grey), not failing (red).
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(128, 128, 128));
    for (const char* nome : {"editIP", "btnSerial", "btnLAN", "chkIdentVend"})
        QVERIFY2(Controle<QWidget>(*janela, nome)->isEnabled(), nome);
    QVERIFY(!janela->CapturaAtiva());
    QTRY_VERIFY(emulador.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"conectado\":false")));
    QCOMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Inativo"));
}

void TestesJanela::trocaDeModoFechaOLink()
{
    TEmuladorTeste emulador;
    FAmbiente->GravarKzmIni(NovoBanco());
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    const auto janela = CriarJanela();
    QTRY_VERIFY(janela->CapturaAtiva());
    const auto anterior = Concentrador.Obter();
    QVERIFY(anterior);
    std::weak_ptr<TConcentrador> fraco = anterior;

    // A command-server client holds the old object while the mode changes under it; the
    // reader replaces it after the click has returned.
    Destravar(*janela);
    QTest::mouseClick(Controle<QRadioButton>(*janela, "btnSerial"), Qt::LeftButton);
    QVERIFY(janela->ModoSerialAtivo());
    QTRY_VERIFY(Concentrador.Obter() && Concentrador.Obter() != anterior);
    QVERIFY(!fraco.expired());  // still alive for its holder
    QTRY_VERIFY(emulador.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"conectado\":false")));
    QTRY_COMPARE(Controle<QPushButton>(*janela, "btnConectar")->text(), QStringLiteral("&Conectar"));
    QCOMPARE(CorDe(*janela, "shpGanvo"), QColor(128, 128, 128));
    QVERIFY(!janela->CapturaAtiva());
    QVERIFY(Controle<QWidget>(*janela, "cbxComPort")->isVisibleTo(janela.get()));
}

// --- the queue's state in words -------------------------------------------------------------

void TestesJanela::estadoAposGravar()
{
    // Fuellings stored: the window and the hint say when the last one was, and that none waits.
    TEmuladorTeste emulador;
    FAmbiente->GravarKzmIni(NovoBanco());
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    const auto janela = CriarJanela();
    const auto* estado = Controle<QLabel>(*janela, "lblEstado");
    QTRY_VERIFY(janela->CapturaAtiva());
    QCOMPARE(estado->text(), QStringLiteral("Nenhum abastecimento gravado desde a abertura\nFila vazia"));

    // In whole seconds, as shown.
    QDateTime antes = QDateTime::currentDateTime();
    antes = antes.addMSecs(-antes.time().msec());
    for (int registro = 1; registro <= 3; ++registro)
        emulador.Controle(QStringLiteral("abastecimento registro=%1").arg(registro));
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(3), 20000);
    QTRY_VERIFY(estado->text().endsWith(QStringLiteral("\nFila vazia")) && estado->text().startsWith(QStringLiteral("Último")));
    const QDateTime depois = QDateTime::currentDateTime();

    const QString prefixo = QStringLiteral("Último abastecimento gravado: ");
    const QString quando = estado->text().section(u'\n', 0, 0).mid(prefixo.size());
    QCOMPARE(estado->text(), prefixo + quando + QStringLiteral("\nFila vazia"));
    const QDateTime mostrado = QDateTime::fromString(quando, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    QVERIFY2(mostrado >= antes && mostrado <= depois, qPrintable(quando));
    // The hint says the same, shorter, after what it said before.
    QCOMPARE(janela->TrayIcon1->toolTip(),
             TituloPrograma + QStringLiteral("\r\nStatus: Ativo\r\nÚltima gravação: ") + quando + QStringLiteral("\r\nFila vazia"));
    QVERIFY2(erros.Textos().isEmpty(), qPrintable(erros.Textos().join(u'\n')));
}

void TestesJanela::estadoSemBanco()
{
    // No database: every fuelling read waits in the queue, and the count grows in the window
    // and the hint as each one is read. When the database comes they are stored and it empties.
    TEmuladorTeste emulador;
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    const TJanelaTeste janela(0, [](TMotor& AMotor) { AMotor.DefinirEsperaMaxima(2000); });
    const auto* estado = Controle<QLabel>(*janela, "lblEstado");
    QTRY_VERIFY(janela->CapturaAtiva());
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(255, 0, 0));

    for (int registro = 1; registro <= 3; ++registro) {
        emulador.Controle(QStringLiteral("abastecimento registro=%1").arg(registro));
        QTRY_COMPARE_WITH_TIMEOUT(estado->text(),
                                  QStringLiteral("Nenhum abastecimento gravado desde a abertura\nNa fila: %1 a gravar")
                                      .arg(registro),
                                  10000);
        QCOMPARE(janela->TrayIcon1->toolTip().section(QStringLiteral("\r\n"), 2),
                 QStringLiteral("Nenhuma gravação desde a abertura\r\nNa fila: %1 a gravar").arg(registro));
    }
    QCOMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Falha no banco de dados"));
    QCOMPARE(janela.Motor().Gravados(), std::uint64_t(0));

    FAmbiente->GravarKzmIni(NovoBanco());
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(3), 30000);
    QTRY_VERIFY(estado->text().startsWith(QStringLiteral("Último abastecimento gravado: ")) &&
                estado->text().endsWith(QStringLiteral("\nFila vazia")));
    QVERIFY(janela->TrayIcon1->toolTip().endsWith(QStringLiteral("\r\nFila vazia")));
    QVERIFY(janela->TrayIcon1->toolTip().contains(QStringLiteral("\r\nÚltima gravação: ")));
}

void TestesJanela::estadoDaFilaDeixada()
{
    // Records left by the last run, one of them set aside, are counted as the program opens,
    // although the database does not answer and nothing is read.
    {
        TFilaAbastecimentos fila(TFilaAbastecimentos::ArquivoPadrao());
        for (int registro = 1; registro <= 2; ++registro) {
            TRegistroFila r;
            r.Registro = registro;
            r.Bico = QStringLiteral("01");
            r.TotalDinheiro = 10 * registro;
            r.LidoEm = Agora();
            QVERIFY(fila.Enfileirar(r));
        }
        fila.Reter(fila.EmEspera().first().Id);
    }
    // The database is not there yet. KZM.INI names it already, so that under Wine the server's
    // password is in the settings when the engine reads them, at its start.
    FAmbiente->GravarKzmIni(FAmbiente->Caminho(QStringLiteral("ainda-nao.fdb")));
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    const TJanelaTeste janela(0, [](TMotor& AMotor) { AMotor.DefinirEsperaMaxima(2000); });
    QTRY_COMPARE(Controle<QLabel>(*janela, "lblEstado")->text(),
                 QStringLiteral("Nenhum abastecimento gravado desde a abertura\nNa fila: 2 a gravar"));
    QVERIFY(janela->TrayIcon1->toolTip().endsWith(QStringLiteral("\r\nNenhuma gravação desde a abertura\r\nNa fila: 2 a gravar")));

    // The first opening, at the start with no link at all, failed: the database box says so
    // with both waiting. The database comes: both are stored, the box closes, the log says so.
    QTRY_VERIFY_WITH_TIMEOUT(TextoCaixaFalha(NomeCaixaBanco).endsWith(
                                 QStringLiteral("\n\n2 abastecimentos aguardam na fila e serão gravados quando o banco voltar.")),
                             10000);
    QFile::rename(NovoBanco(), FAmbiente->Caminho(QStringLiteral("ainda-nao.fdb")));
    QTRY_COMPARE_WITH_TIMEOUT(janela.Motor().Gravados(), std::uint64_t(2), 30000);
    QTRY_VERIFY(CaixasFalha(NomeCaixaBanco).isEmpty());
    QVERIFY(FAmbiente->Log().contains(QStringLiteral(" - Banco de dados respondendo de novo; gravando os abastecimentos da fila\r\n")));
    QVERIFY2(erros.Textos().isEmpty(), qPrintable(erros.Textos().join(u'\n')));
}

void TestesJanela::dicaCabeNaBandeja_data()
{
    QTest::addColumn<bool>("americano");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("emEspera");
    QTest::addColumn<bool>("gravou");
    QTest::addColumn<QString>("guardada");  // where an invalid settings file was kept, if any
    const QString guardada = QStringLiteral("/opt/ganvo/config.ini.invalido-20261228-235959");
    QTest::newRow("ao abrir") << false << "Inativo" << 0 << false << QString();
    QTest::newRow("gravando") << false << "Ativo" << 3 << true << QString();
    QTest::newRow("fila cheia, data longa") << true << "Falha na fila de abastecimentos" << 99999 << true << QString();
    QTest::newRow("sem concentrador, nada gravado") << true << "Sem conexão com o concentrador" << 99999 << false << QString();
    QTest::newRow("configuração inválida") << false << "Inativo" << 0 << false << guardada;
    QTest::newRow("configuração inválida, fila cheia") << true << "Ativo" << 99999 << true << guardada;
    QTest::newRow("configuração inválida, status longo") << true << "Falha na fila de abastecimentos" << 99999 << true
                                                          << guardada + QStringLiteral("-2");
}

void TestesJanela::dicaCabeNaBandeja()
{
    QFETCH(bool, americano);
    QFETCH(QString, status);
    QFETCH(int, emEspera);
    QFETCH(bool, gravou);
    QFETCH(QString, guardada);
    TConfiguracaoRegional::Definir(americano ? TConfiguracaoRegional::EstadosUnidos() : TConfiguracaoRegional::Brasil());
    const QDateTime quando(QDate(2026, 12, 28), QTime(23, 59, 59));
    const QString aviso = guardada.isEmpty() ? QString() : TextoConfigGuardada(guardada);
    const QString dica = DicaBandeja(status, emEspera, gravou ? quando : QDateTime(), aviso);
    // What it said before comes first; Windows shows no more than 127 characters of a tray hint.
    QVERIFY2(dica.startsWith(TituloPrograma + QStringLiteral("\r\nStatus: ") + status + QStringLiteral("\r\n")), qPrintable(dica));
    QVERIFY2(dica.size() <= 127, qPrintable(dica));
    if (guardada.isEmpty()) {
        QCOMPARE(dica.count(QStringLiteral("\r\n")), 3);
        return;
    }
    // The notice follows the status, its file's date and time kept whatever gives way.
    const QString linha = dica.section(QStringLiteral("\r\n"), 2, 2);
    QVERIFY2(linha.startsWith(QStringLiteral("Configuração inválida; guardada em ")), qPrintable(dica));
    QVERIFY2(linha.endsWith(guardada.mid(guardada.indexOf(QStringLiteral("20261228")))), qPrintable(dica));
    if (!gravou)
        QCOMPARE(linha, QStringLiteral("Configuração inválida; guardada em config.ini.invalido-20261228-235959"));
}

void TestesJanela::configInvalidaNaJanelaENaDica()
{
    // The settings file is damaged when the program starts: it is set aside, a notice box opens
    // without holding the start, and the window and the hint say where the file was kept.
    TAvisoConfigJanela avisoJanela;
    DefinirAvisoConfig(&avisoJanela);
    const auto restaurar = qScopeGuard([] { DefinirAvisoConfig(nullptr); });
    {
        QFile danificado(FAmbiente->Caminho(QStringLiteral("config.ini")));
        QVERIFY(danificado.open(QIODevice::WriteOnly));
        danificado.write("isto não é um arquivo de configuração");
    }
    const auto janela = CriarJanela();
    // Nobody answered the notice, and the program runs: the command server listens, the
    // window is made.
    QCOMPARE(CaixasAbertas(QStringLiteral("caixaAvisoConfig")).size(), 1);
    QVERIFY(!CaixasAbertas(QStringLiteral("caixaAvisoConfig")).first()->isModal());
    QVERIFY(Escutando(janela->PortaComandoAtual()));

    const QStringList guardados = QDir(FAmbiente->Caminho(QString())).entryList({QStringLiteral("config.ini.invalido-*")});
    QCOMPARE(guardados.size(), 1);
    const QString aviso = QStringLiteral("Configuração inválida; guardada em ") + guardados.first();
    const auto* linha = Controle<QLabel>(*janela, "lblAvisoConfig");
    QCOMPARE(linha->text(), aviso);
    QCOMPARE(linha->toolTip(), QDir::toNativeSeparators(FAmbiente->Caminho(guardados.first())));
    // Under the last button, inside the window, which grew to hold it.
    QVERIFY(linha->isVisibleTo(janela.get()));
    QVERIFY(linha->geometry().top() > Controle<QWidget>(*janela, "btnEditarConfig")->geometry().bottom());
    QVERIFY(linha->geometry().bottom() < janela->height());
    QCOMPARE(janela->minimumSize(), janela->maximumSize());
    QVERIFY(janela->height() > 490);
    QVERIFY2(janela->TrayIcon1->toolTip().startsWith(TituloPrograma + QStringLiteral("\r\nStatus: Inativo\r\n") + aviso),
             qPrintable(janela->TrayIcon1->toolTip()));
    QVERIFY(janela->TrayIcon1->toolTip().size() <= 127);
    QVERIFY2(FAmbiente->Log().contains(QStringLiteral("Configuração inválida; guardada em ")), qPrintable(FAmbiente->Log()));
}

// --- the price query -------------------------------------------------------------------------

void TestesJanela::consultaPreco_data()
{
    QTest::addColumn<QString>("regional");
    QTest::addColumn<QString>("ppl");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QColor>("cor");
    QTest::newRow("4599 Brasil") << "br" << "4599" << "4,599" << QColor(0, 255, 0);
    QTest::newRow("4599 EUA") << "us" << "4599" << "4.599" << QColor(0, 255, 0);
    QTest::newRow("arredonda") << "br" << "12345.6" << "12,346" << QColor(0, 255, 0);
    QTest::newRow("menor que um") << "br" << "7" << "0,007" << QColor(0, 255, 0);
    QTest::newRow("zero") << "br" << "0" << "Sem resposta" << QColor(255, 0, 0);
    QTest::newRow("negativo") << "br" << "-5" << "Sem resposta" << QColor(255, 0, 0);
}

void TestesJanela::consultaPreco()
{
    QFETCH(QString, regional);
    QFETCH(QString, ppl);
    QFETCH(QString, texto);
    QFETCH(QColor, cor);
    TConfiguracaoRegional::Definir(regional == QLatin1String("us") ? TConfiguracaoRegional::EstadosUnidos()
                                                                   : TConfiguracaoRegional::Brasil());
    TEmuladorTeste emulador;
    QCOMPARE(emulador.Controle(QStringLiteral("ppl 07 ") + ppl), QStringLiteral("OK"));
    const auto janela = CriarJanela();
    Destravar(*janela);
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));

    auto* edtResultado = Controle<QLineEdit>(*janela, "edtResultado");
    edtResultado->setText(QStringLiteral("antigo"));
    QTest::keyClicks(Controle<QLineEdit>(*janela, "edtPPL"), QStringLiteral("07"));
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConsultar"), Qt::LeftButton);
    QTRY_VERIFY(!edtResultado->text().isEmpty());
    QCOMPARE(edtResultado->text(), texto);
    QCOMPARE(CorDe(*janela, "shpResposta"), cor);
    QVERIFY(janela->tmrResposta->isActive());
    // Grey again a second later.
    QTRY_COMPARE_WITH_TIMEOUT(CorDe(*janela, "shpResposta"), QColor(128, 128, 128), 5000);
    QVERIFY(!janela->tmrResposta->isActive());
}

// A client's price change that the pump answers but does not take: the client gets its OK, the
// operator a balloon, the log a line, and the history beside config.ini the entry.
void TestesJanela::precoDivergenteNoBalao()
{
    TEmuladorTeste emulador;
    QCOMPARE(emulador.Controle(QStringLiteral("ppl 02 5990")), QStringLiteral("OK"));
    QCOMPARE(emulador.Controle(QStringLiteral("manter-preco")), QStringLiteral("OK"));
    const auto janela = CriarJanela();
    Destravar(*janela);
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));

    QTcpSocket cliente;
    cliente.connectToHost(QHostAddress::LocalHost, janela->Motor().Servidor().Porta());
    QVERIFY(cliente.waitForConnected(5000));
    cliente.write("AlterarPreco|02|6,19|2\n");
    QTRY_VERIFY(cliente.canReadLine());
    QCOMPARE(cliente.readLine(), QByteArray("AlterarPreco:OK\r\n"));

    const QString texto = QStringLiteral("Preço divergente no bico 02: pedido 6,19 com 2 decimais por 127.0.0.1 (porta %1), "
                                         "mas o concentrador informa 5,990")
                              .arg(cliente.localPort());
    QTRY_COMPARE(janela->TextoBalao(), texto + u'.');
    QCOMPARE(janela->TituloBalao(), TituloPrograma);
    QTRY_VERIFY2(FAmbiente->Log().contains(QStringLiteral("Servidor de comandos: ") + texto), qPrintable(FAmbiente->Log()));
    const QString historico = FAmbiente->Caminho(QStringLiteral("GanvoCBC.precos"));
    // Written by the history's own thread, a moment after the reply.
    const auto entradas = [&] {
        try {
            return THistoricoPrecos::Ler(historico);
        } catch (const EErro&) {
            return QList<TEntradaHistorico>();
        }
    };
    QTRY_COMPARE(entradas().size(), 1);
    const TEntradaHistorico e = entradas().constFirst();
    QCOMPARE(e.Divergente, std::optional<bool>(true));
    QCOMPARE(e.PrecoLido, std::optional<double>(5.99));
}

void TestesJanela::consultaPrecoAmareloDuranteAConsulta()
{
    TEmuladorTeste emulador;
    emulador.Controle(QStringLiteral("ppl 01 5990"));
    const auto janela = CriarJanela();
    Destravar(*janela);
    QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
    QTRY_COMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));
    Controle<QLineEdit>(*janela, "edtPPL")->setText(QStringLiteral("01"));
    auto* edtResultado = Controle<QLineEdit>(*janela, "edtResultado");
    edtResultado->setText(QStringLiteral("antigo"));

    // The click returns at once; while the query is on its way the window shows it: the
    // yellow lamp, the cleared result, the busy cursor, and it goes on handling events.
    QColor corDurante;
    QString textoDurante = QStringLiteral("não visto");
    QTimer::singleShot(0, janela.get(), [&] {
        corDurante = CorDe(*janela, "shpResposta");
        textoDurante = edtResultado->text();
    });
    janela->btnConsultarClick();
    QCOMPARE(CorDe(*janela, "shpResposta"), QColor(255, 255, 0));
    QCOMPARE(edtResultado->text(), QString());
    QCOMPARE(janela->cursor().shape(), Qt::BusyCursor);
    QTRY_COMPARE(edtResultado->text(), QStringLiteral("5,990"));
    // The first event handled after the click saw the query still under way.
    QCOMPARE(corDurante, QColor(255, 255, 0));
    QCOMPARE(textoDurante, QString());
    QCOMPARE(CorDe(*janela, "shpResposta"), QColor(0, 255, 0));
    QCOMPARE(janela->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestesJanela::enterNaConsulta_data()
{
    QTest::addColumn<bool>("conectado");
    QTest::addColumn<QString>("ppl");
    QTest::addColumn<QColor>("cor");
    QTest::newRow("desconectado") << false << "4599" << QColor(255, 0, 0);
    QTest::newRow("conectado com resposta") << true << "4599" << QColor(128, 128, 128);
    QTest::newRow("conectado sem resposta") << true << "0" << QColor(128, 128, 128);
}

void TestesJanela::enterNaConsulta()
{
    QFETCH(bool, conectado);
    QFETCH(QString, ppl);
    QFETCH(QColor, cor);
    TEmuladorTeste emulador;
    emulador.Controle(QStringLiteral("ppl 02 ") + ppl);
    const auto janela = CriarJanela();
    if (conectado) {
        Destravar(*janela);
        QTest::mouseClick(Controle<QPushButton>(*janela, "btnConectar"), Qt::LeftButton);
        QTRY_COMPARE(CorDe(*janela, "shpGanvo"), QColor(0, 255, 0));
    } else {
        QTRY_VERIFY(Concentrador.Obter());
    }
    auto* edtPPL = Controle<QLineEdit>(*janela, "edtPPL");
    auto* edtResultado = Controle<QLineEdit>(*janela, "edtResultado");
    edtPPL->setFocus();
    QTest::keyClicks(edtPPL, QStringLiteral("02"));
    QTest::keyClick(edtPPL, Qt::Key_Return);
    QTRY_VERIFY(!edtResultado->text().isEmpty());
    QCOMPARE(edtPPL->text(), QStringLiteral("02"));
    QCOMPARE(edtPPL->selectedText(), QStringLiteral("02"));
    QCOMPARE(CorDe(*janela, "shpResposta"), cor);
    QCOMPARE(edtResultado->text(),
             conectado && ppl != QLatin1String("0") ? QStringLiteral("4,599") : QStringLiteral("Sem resposta"));
    QTRY_COMPARE_WITH_TIMEOUT(CorDe(*janela, "shpResposta"), QColor(128, 128, 128), 5000);

    // Other keys reach the edit as they are.
    edtPPL->clear();
    QTest::keyClicks(edtPPL, QStringLiteral("xy"));
    QCOMPARE(edtPPL->text(), QStringLiteral("xy"));
}

// --- hiding, showing and closing ------------------------------------------------------------

void TestesJanela::fecharEscondeEMostrarTrava()
{
    const auto janela = CriarJanela();
    janela->Mostrar1->trigger();
    QVERIFY(janela->isVisible());
    Destravar(*janela);
    QVERIFY(Controle<QWidget>(*janela, "btnConectar")->isEnabled());

    // The close button hides to the tray with the balloon and saves the settings.
    QVERIFY(!janela->close());
    QVERIFY(!janela->isVisible());
    QCOMPARE(janela->TituloBalao(), TituloPrograma);
    QCOMPARE(janela->TextoBalao(), TextoBalao);
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QString()), QStringLiteral("127.0.0.1"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("ModoSerial"), QString()), QStringLiteral("0"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("PortaCOM"), QStringLiteral("ausente")), QStringLiteral("ausente"));
    // The program goes on: the command server still listens.
    QVERIFY(Escutando(janela->PortaComandoAtual()));

    // The settings are read again on showing, and the lock closes again.
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    ConfigBooleano(mcGravar, QStringLiteral("ModoSerial"), true);
    ConfigTexto(mcGravar, QStringLiteral("PortaCOM"), QStringLiteral("4"));
    janela->TrayIcon1DblClick();
    QVERIFY(janela->isVisible());
    QVERIFY(Controle<QCheckBox>(*janela, "chkMoverPonteiro")->isChecked());
    QVERIFY(janela->ModoSerialAtivo());
    QCOMPARE(Controle<QComboBox>(*janela, "cbxComPort")->currentText(), QStringLiteral("COM4"));
    for (const char* nome : NomesTravados)
        QVERIFY2(!Controle<QWidget>(*janela, nome)->isEnabled(), nome);

    // Closing in serial mode saves the port and leaves the address alone.
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("10.0.0.9"));
    janela->close();
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("PortaCOM"), QString()), QStringLiteral("4"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QString()), QStringLiteral("10.0.0.9"));
}

void TestesJanela::fecharRespondidoNao()
{
    const auto janela = CriarJanela();
    QSignalSpy encerrado(janela.get(), &TfrmConfig::Encerrado);
    TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::No);
    janela->Fechar1->trigger();
    QVERIFY(resposta.Respondida());
    QCOMPARE(resposta.Texto(), QStringLiteral("Confirma o encerramento do ganvo?"));
    QCOMPARE(resposta.Titulo(), QStringLiteral("Confirmação"));
    QCOMPARE(resposta.Icone(), QMessageBox::Question);
    QCOMPARE(resposta.Botoes(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(resposta.Padrao(), QMessageBox::No);

    // As the close button: hidden (it already was), the balloon again, settings saved, still running.
    QVERIFY(!janela->isVisible());
    QCOMPARE(janela->TextoBalao(), TextoBalao);
    QCOMPARE(encerrado.count(), 0);
    QVERIFY(QFile::exists(FAmbiente->Caminho(QStringLiteral("config.ini"))));
    QVERIFY(Escutando(janela->PortaComandoAtual()));
    QTRY_VERIFY(Concentrador.Obter());
}

// Qt's standard buttons in Portuguese, from the translations the program loads at start-up.
void TestesJanela::confirmacaoEmPortugues()
{
    QCOMPARE(PastasTraducoesQt().first(), QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
    QVERIFY2(CarregarTraducoesQt(), qPrintable(PastasTraducoesQt().join(QStringLiteral(", "))));
    const auto janela = CriarJanela();
    TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::No);
    janela->Fechar1->trigger();
    QVERIFY(resposta.Respondida());
    QStringList botoes = resposta.TextosBotoes();
    botoes.replaceInStrings(QStringLiteral("&"), QString());
    botoes.sort();
    QCOMPARE(botoes, (QStringList{QStringLiteral("Não"), QStringLiteral("Sim")}));
    QCOMPARE(resposta.Texto(), QStringLiteral("Confirma o encerramento do ganvo?"));

    QMessageBox caixa(QMessageBox::Information, QStringLiteral("Atenção"), QStringLiteral("x"),
                      QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(caixa.button(QMessageBox::Ok)->text().remove(u'&'), QStringLiteral("OK"));
    QCOMPARE(caixa.button(QMessageBox::Cancel)->text().remove(u'&'), QStringLiteral("Cancelar"));
}

// The offscreen platform, like a desktop without a notification area, has no tray.
void TestesJanela::semBandejaMostraEDiz()
{
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    const auto janela = CriarJanela();
    QVERIFY(!janela->isVisible());
    janela->SemBandeja();
    QVERIFY(janela->isVisible());
    const QList<QMessageBox*> avisos = CaixasAbertas(QStringLiteral("caixaSemBandeja"));
    QCOMPARE(avisos.size(), 1);
    QCOMPARE(avisos.first()->windowTitle(), QStringLiteral("Atenção"));
    QVERIFY(avisos.first()->text().contains(QStringLiteral("Não há área de notificação")));
    // It holds nothing up.
    QVERIFY(!avisos.first()->isModal());
    avisos.first()->close();

    // The user's close (as the window system sends it) asks; No leaves the window on the
    // taskbar, minimised, not hidden.
    const auto fecharPeloUsuario = [&janela] {
        QCloseEvent fechar;
        // As QTest sends its keys: sendEvent would clear the mark.
        QSpontaneKeyEvent::setSpontaneous(&fechar);
        qApp->notify(janela.get(), &fechar);
        return fechar.isAccepted();
    };
    QSignalSpy encerrado(janela.get(), &TfrmConfig::Encerrado);
    {
        TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::No);
        QVERIFY(!fecharPeloUsuario());
        QVERIFY(resposta.Respondida());
        QCOMPARE(resposta.Texto(), QStringLiteral("Confirma o encerramento do ganvo?"));
    }
    QVERIFY(janela->isVisible());
    QVERIFY(janela->isMinimized());
    QCOMPARE(encerrado.count(), 0);
    // The reason was said once only.
    QVERIFY(CaixasAbertas(QStringLiteral("caixaSemBandeja")).isEmpty());
    QVERIFY(QFile::exists(FAmbiente->Caminho(QStringLiteral("config.ini"))));

    // A close the program makes itself asks nothing and does not hide it either.
    QVERIFY(!janela->close());
    QVERIFY(janela->isVisible());
    QCOMPARE(encerrado.count(), 0);

    // Yes ends the program.
    {
        TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::Yes);
        QVERIFY(fecharPeloUsuario());
        QVERIFY(resposta.Respondida());
    }
    QCOMPARE(encerrado.count(), 1);
}

void TestesJanela::fecharRespondidoSimConectado()
{
    TEmuladorTeste emulador;
    FAmbiente->GravarKzmIni(NovoBanco());
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("CalcularLitros"), true);
    auto janela = CriarJanela();
    QTRY_VERIFY(janela->CapturaAtiva());
    const quint16 porta = janela->PortaComandoAtual();
    QTcpSocket cliente;
    cliente.connectToHost(QHostAddress::LocalHost, porta);
    QVERIFY(cliente.waitForConnected(5000));

    QSignalSpy encerrado(janela.get(), &TfrmConfig::Encerrado);
    TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::Yes);
    janela->Fechar1->trigger();
    QVERIFY(resposta.Respondida());
    QCOMPARE(encerrado.count(), 1);

    // Settings saved, supervision stopped, the tray icon gone.
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("InicioAutomatico"), QString()), QStringLiteral("1"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("CalcularLitros"), QString()), QStringLiteral("1"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("IdentFrentista"), QString()), QStringLiteral("0"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QString()), QStringLiteral("127.0.0.1"));
    QVERIFY(!janela->TrayIcon1->isVisible());
    QVERIFY(!janela->Supervisor().Timer().isActive());

    // Then, as the program does once its loop has ended, the window goes and the engine after
    // it: capture stopped, link closed, server stopped, concentrator released.
    TMotor& motor = janela.Motor();
    janela.Encerrar();
    QVERIFY(!motor.Conectado());
    QTRY_VERIFY(emulador.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"conectado\":false")));
    QVERIFY(!Escutando(porta));
    QTRY_VERIFY(cliente.state() == QAbstractSocket::UnconnectedState || cliente.waitForDisconnected(100));
    QVERIFY(!Concentrador.Obter());
}

void TestesJanela::fecharAntesDeExibirGuardaOpcoes()
{
    // Set on the switches before the window was ever shown: a real close keeps them.
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    ConfigBooleano(mcGravar, QStringLiteral("Inicializar"), true);
    const auto janela = CriarJanela();
    QVERIFY(Controle<QCheckBox>(*janela, "chkMoverPonteiro")->isChecked());
    QVERIFY(Controle<QCheckBox>(*janela, "chkStartWithWin")->isChecked());
    TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::Yes);
    janela->Fechar1->trigger();
    QVERIFY(resposta.Respondida());
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("MoverPonteiro"), QString()), QStringLiteral("1"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("Inicializar"), QString()), QStringLiteral("1"));
}

void TestesJanela::gravacaoFalhaNaoFecha()
{
    const auto janela = CriarJanela();
    QSignalSpy encerrado(janela.get(), &TfrmConfig::Encerrado);
    // The settings file cannot be written: a folder stands where it should be.
    QDir().mkpath(FAmbiente->Caminho(QStringLiteral("config.ini")));
    TRespostaCaixa confirmar(QStringLiteral("caixaMensagem"), QMessageBox::Yes);
    TRespostaCaixa erro(QString::fromLatin1(NomeCaixaErroPadrao), QMessageBox::Ok);
    janela->Fechar1->trigger();
    QVERIFY(confirmar.Respondida());
    QTRY_VERIFY(erro.Respondida());
    QCOMPARE(erro.Titulo(), TituloPrograma);
    QCOMPARE(erro.Icone(), QMessageBox::Critical);
    QCOMPARE(encerrado.count(), 0);
    QVERIFY(Escutando(janela->PortaComandoAtual()));
    QTRY_VERIFY(Concentrador.Obter());
}

// Settings written with LF up to exactly what the program reads: saved again with CR LF they
// would pass it. The close's save of a changed switch is refused, the box says why, and the
// file stays readable.
void TestesJanela::gravacaoAlemDoLimiteDizPorque()
{
    QString texto = QStringLiteral("config\n\tIPConcentrador=10.1.2.3\n\tMoverPonteiro=1\n");
    while (texto.size() * 2 < TCryptIniFile::LimiteDescomprimido)
        texto += u'\n';
    QByteArray bruto;
    for (const QChar c : std::as_const(texto))
        bruto.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
    const QByteArray bytes = qCompress(bruto, 9).mid(4);  // without Qt's length prefix: a zlib stream
    const QString arquivo = FAmbiente->Caminho(QStringLiteral("config.ini"));
    {
        QFile f(arquivo);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    const auto lerArquivo = [&arquivo] {
        QFile f(arquivo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    const auto janela = CriarJanela();
    QVERIFY(lerArquivo() == bytes);
    QCheckBox* mover = Controle<QCheckBox>(*janela, "chkMoverPonteiro");
    QVERIFY(mover->isChecked());
    // A switch the technician changes is a real write.
    Destravar(*janela);
    mover->click();
    QVERIFY(!mover->isChecked());
    TRespostaCaixa confirmar(QStringLiteral("caixaMensagem"), QMessageBox::Yes);
    TRespostaCaixa erro(QString::fromLatin1(NomeCaixaErroPadrao), QMessageBox::Ok);
    janela->Fechar1->trigger();
    QVERIFY(confirmar.Respondida());
    QTRY_VERIFY(erro.Respondida());
    QVERIFY2(erro.Texto().contains(QStringLiteral("Configuração não gravada")), qPrintable(erro.Texto()));
    QVERIFY2(erro.Texto().contains(QStringLiteral("o arquivo ficou como estava")), qPrintable(erro.Texto()));
    QVERIFY(lerArquivo() == bytes);
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QString()), QStringLiteral("10.1.2.3"));
    QVERIFY(QDir(FAmbiente->Caminho(QString())).entryList({QStringLiteral("config.ini.invalido-*")}).isEmpty());
}

// The settings could not be read while the window was made (another program had the file):
// closing it later must not store the switches' design state over the real values.
void TestesJanela::chavesNaoLidasNaoSaoGravadas()
{
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), false);
    ConfigBooleano(mcGravar, QStringLiteral("IdentFrentista"), true);
    ConfigBooleano(mcGravar, QStringLiteral("CalcularLitros"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("10.1.2.3"));
    const QString arquivo = FAmbiente->Caminho(QStringLiteral("config.ini"));
    const QString guardado = FAmbiente->Caminho(QStringLiteral("config.guardado"));
    const auto guardados = [] {
        QStringList valores;
        for (const char* chave : {"InicioAutomatico", "IdentFrentista", "CalcularLitros", "MoverPonteiro",
                                  "IPConcentrador", "ModoSerial", "Inicializar"})
            valores << QString::fromLatin1(chave) + u'=' + ConfigTexto(mcLer, QString::fromLatin1(chave), QStringLiteral("?"));
        return valores;
    };
    const QStringList antes = guardados();

    // Every read fails: a folder stands where the file was.
    QVERIFY(QFile::rename(arquivo, guardado));
    QVERIFY(QDir().mkpath(arquivo));
    // The failures reach the standard error box; each is answered.
    QTimer respostas;
    respostas.setInterval(20);
    connect(&respostas, &QTimer::timeout, [] {
        for (QMessageBox* caixa : CaixasAbertas(QString::fromLatin1(NomeCaixaErroPadrao)))
            caixa->done(QMessageBox::Ok);
    });
    respostas.start();
    const auto janela = CriarJanela();
    QTest::qWait(100);

    // The file is back, with what it held.
    QVERIFY(QDir().rmdir(arquivo));
    QVERIFY(QFile::rename(guardado, arquivo));
    janela->close();
    QVERIFY(!janela->isVisible());
    QCOMPARE(guardados(), antes);

    // What the operator sets is stored, read or not.
    Destravar(*janela);
    janela->show();
    Destravar(*janela);
    QCheckBox* calcular = Controle<QCheckBox>(*janela, "chkCalcularLitros");
    QTest::mouseClick(calcular, Qt::LeftButton);
    if (calcular->isChecked())
        QTest::mouseClick(calcular, Qt::LeftButton);
    janela->close();
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("CalcularLitros"), QString()), QStringLiteral("0"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("IdentFrentista"), QString()), QStringLiteral("1"));
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QString()), QStringLiteral("10.1.2.3"));
}

// --- the standard error box -------------------------------------------------------------------

void TestesJanela::textoDoErroPadrao_data()
{
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("texto");
    QTest::newRow("letra") << "Falhou" << "Falhou.";
    QTest::newRow("ponto") << "Falhou." << "Falhou.";
    QTest::newRow("exclamação") << "Falhou!" << "Falhou!";
    QTest::newRow("vírgula") << "a," << "a,";
    QTest::newRow("hífen") << "a-" << "a-";
    QTest::newRow("barra") << "a/" << "a/.";
    QTest::newRow("dígito") << "erro 5" << "erro 5.";
    QTest::newRow("dois pontos") << "a:" << "a:.";
    QTest::newRow("fecha parêntese") << "(a)" << "(a)";
    QTest::newRow("acento") << "não" << "não.";
    QTest::newRow("vazia") << "" << "";
}

void TestesJanela::textoDoErroPadrao()
{
    QFETCH(QString, mensagem);
    QFETCH(QString, texto);
    QCOMPARE(TextoErroPadrao(mensagem), texto);
}

void TestesJanela::erroDeUmTratadorVaiParaACaixa()
{
    // An error leaving a click handler: the box, then the program goes on.
    QPushButton botao;
    int cliques = 0;
    connect(&botao, &QPushButton::clicked, [&] {
        ++cliques;
        throw EErro(QStringLiteral("Arquivo travado"));
    });
    botao.show();
    QVERIFY(QTest::qWaitForWindowExposed(&botao));
    for (int i = 0; i < 2; ++i) {
        TRespostaCaixa resposta(QString::fromLatin1(NomeCaixaErroPadrao), QMessageBox::Ok);
        QTest::mouseClick(&botao, Qt::LeftButton);
        QVERIFY(resposta.Respondida());
        QCOMPARE(resposta.Texto(), QStringLiteral("Arquivo travado."));
        QCOMPARE(resposta.Titulo(), TituloPrograma);
        QCOMPARE(resposta.Icone(), QMessageBox::Critical);
        QCOMPARE(resposta.Botoes(), QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(cliques, 2);
    QVERIFY(!ErroPadraoAberto());
}

void TestesJanela::umaCaixaDeErroPorVez()
{
    // A tick that fails every 50 ms and, like the capture cycle, has its timer running again
    // before the error leaves it. The first box runs its own event loop, in which the ticks go
    // on failing; everything is observed from timers inside that loop.
    QTimer tick;
    tick.setInterval(50);
    int falhas = 0;
    connect(&tick, &QTimer::timeout, [&] {
        tick.stop();
        tick.start();
        throw EErro(QStringLiteral("Falha %1").arg(++falhas));
    });
    int maximoAbertas = 0;
    QTimer observador;
    observador.setInterval(10);
    connect(&observador, &QTimer::timeout, [&] {
        maximoAbertas = std::max(maximoAbertas, int(CaixasAbertas(QString::fromLatin1(NomeCaixaErroPadrao)).size()));
    });
    QString textoAberta;
    int falhasComCaixaAberta = 0;
    bool fechada = false;
    QTimer fechar;
    fechar.setSingleShot(true);
    fechar.setInterval(700);
    connect(&fechar, &QTimer::timeout, [&] {
        const QList<QMessageBox*> abertas = CaixasAbertas(QString::fromLatin1(NomeCaixaErroPadrao));
        if (abertas.isEmpty())
            return;
        textoAberta = abertas.first()->text();
        falhasComCaixaAberta = falhas;
        tick.stop();
        abertas.first()->button(QMessageBox::Ok)->click();
        fechada = true;
    });
    observador.start();
    fechar.start();
    tick.start();
    QTRY_VERIFY_WITH_TIMEOUT(fechada, 10000);
    QTRY_VERIFY(!ErroPadraoAberto());
    observador.stop();
    tick.stop();

    QCOMPARE(maximoAbertas, 1);
    QCOMPARE(textoAberta, QStringLiteral("Falha 1."));
    QVERIFY(falhasComCaixaAberta > 2);
    // The ones raised meanwhile are in the log; the program went on.
    const QString log = FAmbiente->Log();
    QVERIFY2(log.contains(QStringLiteral(" - Falha 2.\r\n")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral(" - Falha 1.\r\n")));
}

void TestesJanela::capturaFalhandoUmaCaixaSo()
{
    // The database refuses one record. With nothing else to tell by, the refusal is said once,
    // in a box after the fact, and not again at every retry; the capture goes on with the
    // next record while that box waits for the operator, and once another record stores, the
    // refused one is set aside ("retido") and said in the hint and a balloon, not in a box.
    TEmuladorTeste emulador;
    const QString banco = NovoBanco();
    QVERIFY(ConsultaIsql(banco, QStringLiteral("ALTER TABLE TPOSABASTECIMENTO ADD CONSTRAINT CK_RECUSA CHECK (TOTALDINHEIRO <> 10);"))
                .trimmed()
                .isEmpty());
    FAmbiente->GravarKzmIni(banco);
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);

    // Watched from timers, since each box runs its own event loop: the first box is left open
    // while the next fuelling comes and is stored underneath, then answered; any later box is
    // answered at once.
    const QString nome = QString::fromLatin1(NomeCaixaErroPadrao);
    QStringList textos;
    int maximoAbertas = 0;
    bool terminado = false;
    QElapsedTimer primeiraAberta;
    std::uint64_t gravadosComPrimeiraAberta = 0;
    TfrmConfig* janela = nullptr;
    QTimer observador;
    observador.setInterval(20);
    connect(&observador, &QTimer::timeout, [&] {
        const QList<QMessageBox*> abertas = CaixasAbertas(nome);
        maximoAbertas = std::max(maximoAbertas, int(abertas.size()));
        if (abertas.isEmpty())
            return;
        QMessageBox* caixa = abertas.first();
        if (terminado) {
            textos << caixa->text();
            caixa->button(QMessageBox::Ok)->click();
            return;
        }
        if (!primeiraAberta.isValid()) {
            textos << caixa->text();
            primeiraAberta.start();
            emulador.Controle(QStringLiteral("abastecimento bico=02 total=20.00 registro=2"));
            return;
        }
        if (primeiraAberta.elapsed() < 300)
            return;
        // The other record reaches the database with the box still open.
        gravadosComPrimeiraAberta = janela->Motor().Gravados();
        if (gravadosComPrimeiraAberta < 1 && primeiraAberta.elapsed() < 15000)
            return;
        terminado = true;
        caixa->button(QMessageBox::Ok)->click();
    });
    const auto dona = CriarJanela();
    janela = dona.get();
    // The refused fuelling comes once the link is up and the database has been looked at.
    QSignalSpy verificado(&janela->Motor(), &TMotor::BancoVerificado);
    QTRY_VERIFY(janela->CapturaAtiva());
    QTRY_COMPARE(verificado.count(), 1);
    QVERIFY(verificado.first().first().toBool());
    observador.start();
    emulador.Controle(QStringLiteral("abastecimento bico=01 total=10.00 registro=1"));
    QTRY_VERIFY_WITH_TIMEOUT(terminado, 30000);
    QCOMPARE(gravadosComPrimeiraAberta, std::uint64_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(FAmbiente->Log().contains(QStringLiteral("Abastecimento retido na fila: registro 1, bico 01: ")), 20000);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Registro retido"));
    // Set aside, it still waits in the queue, and is counted.
    QTRY_VERIFY(Controle<QLabel>(*janela, "lblEstado")->text().endsWith(QStringLiteral("\nNa fila: 1 a gravar")));
    QVERIFY(janela->TrayIcon1->toolTip().endsWith(QStringLiteral("\r\nNa fila: 1 a gravar")));
    QCOMPARE(CorDaMarca(*janela), CorDoEstado(TEstadoBandeja::Falha));
    QVERIFY2(janela->TextoBalao().startsWith(QStringLiteral("Abastecimento retido na fila: registro 1, bico 01: ")),
             qPrintable(janela->TextoBalao()));
    // The database's own words are in the log, for support.
    QVERIFY2(FAmbiente->Log().contains(QStringLiteral("LerAbastecimento/Post: ")) && FAmbiente->Log().contains(QStringLiteral("CK_RECUSA")),
             qPrintable(FAmbiente->Log()));
    // It was tried again before it was set aside (the log shows each try), without another box.
    QVERIFY2(FAmbiente->Log().count(QStringLiteral("LerAbastecimento/Post: ")) >= 2, qPrintable(FAmbiente->Log()));
    QTest::qWait(500);
    observador.stop();

    QCOMPARE(maximoAbertas, 1);
    QVERIFY2(textos == QStringList{QStringLiteral("Não foi possível salvar registro de abastecimento.")},
             qPrintable(textos.join(u'|')));
    QVERIFY(!ErroPadraoAberto());
    QTRY_COMPARE(CorDe(*janela, "shpDatabase"), QColor(128, 128, 128));
    const QString linhas = ConsultaIsql(banco, QStringLiteral("SELECT REGISTRO FROM TPOSABASTECIMENTO;"));
    QVERIFY2(linhas.contains(QStringLiteral(" 2")) && !linhas.contains(QStringLiteral(" 1\n")), qPrintable(linhas));
}

void TestesJanela::criacaoSegueAposPassoComErro()
{
    // The command server's port is taken: the engine raises it once everything else runs, the
    // program shows it in the standard box once its loop runs (as GanvoCBC does), and the
    // window is made all the same: concentrator object, lock, and a capture that connects.
    TEmuladorTeste emulador;
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    QTcpServer ocupante;
    QVERIFY(ocupante.listen(QHostAddress::Any, 0));
    TRespostaCaixa erro(QString::fromLatin1(NomeCaixaErroPadrao), QMessageBox::Ok);
    TMotor motor(ocupante.serverPort());
    QString mensagem;
    try {
        motor.Iniciar();
    } catch (const std::exception& falha) {
        mensagem = QString::fromUtf8(falha.what());
    }
    QVERIFY(!mensagem.isEmpty());
    QTimer::singleShot(0, qApp, [mensagem] { ExibirErroPadrao(mensagem); });
    {
        TfrmConfig janela(motor);
        QVERIFY(Controle<QRadioButton>(janela, "btnLAN")->isChecked());
        for (const char* nome : NomesTravados)
            QVERIFY2(!Controle<QWidget>(janela, nome)->isEnabled(), nome);
        QTRY_VERIFY(erro.Respondida());
        QCOMPARE(erro.Titulo(), TituloPrograma);
        QCOMPARE(erro.Icone(), QMessageBox::Critical);
        QCOMPARE(erro.Texto(), TextoErroPadrao(mensagem));
        QTRY_VERIFY(Concentrador.Obter());
        QTRY_VERIFY(janela.CapturaAtiva());
        QTRY_VERIFY(emulador.Controle(QStringLiteral("estado")).contains(QStringLiteral("\"conectado\":true")));
    }
    motor.Encerrar();
}

int main(int argc, char** argv)
{
    TAplicacao aplicacao(argc, argv);
    aplicacao.setQuitOnLastWindowClosed(false);
    TestesJanela testes;
    return QTest::qExec(&testes, argc, argv);
}

void TestesJanela::cabecaDanificadaSoPeloTecnico()
{
    // A damaged record stays at the concentrator's head: the window and the tray say so, and
    // only a logged-in technician, after a confirmation, has the engine skip it.
    TEmuladorTeste emulador;
    FAmbiente->GravarKzmIni(NovoBanco());
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    TJanelaTeste janela(0, [](TMotor& AMotor) { AMotor.DefinirLimiteCabecaDanificada(500); });
    QTRY_VERIFY_WITH_TIMEOUT(janela->CapturaAtiva(), 20000);
    QCOMPARE(emulador.Controle(QStringLiteral("abastecimento registro=1 bico=01 valido=0")).left(2), QStringLiteral("OK"));
    QCOMPARE(emulador.Controle(QStringLiteral("abastecimento registro=2 bico=02")).left(2), QStringLiteral("OK"));
    QTRY_VERIFY_WITH_TIMEOUT(janela->btnPularDanificado && !janela->btnPularDanificado->isHidden(), 20000);
    QTRY_COMPARE(InicioDaDica(*janela), TituloPrograma + QStringLiteral("\r\nStatus: Registro danificado no concentrador"));
    QCOMPARE(CorDaMarca(*janela), CorDoEstado(TEstadoBandeja::Falha));
    QVERIFY(FAmbiente->Log().contains(QStringLiteral("Leitura do registro danificado: ")));
    auto naFila = [&] {
        return QJsonDocument::fromJson(emulador.Controle(QStringLiteral("estado")).mid(3).toUtf8()).object().value(
            QStringLiteral("fila")).toInt();
    };

    {
        // Locked: refused with a word, nothing asked of the engine.
        TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::Ok);
        janela->btnPularDanificado->click();
        QVERIFY(resposta.Respondida());
        QCOMPARE(resposta.Icone(), QMessageBox::Warning);
    }
    {
        // The technician, who answers No.
        Destravar(*janela);
        TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::No);
        janela->btnPularDanificado->click();
        QVERIFY(resposta.Respondida());
        QCOMPARE(resposta.Titulo(), QStringLiteral("Confirmação"));
        QCOMPARE(resposta.Botoes(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(resposta.Padrao(), QMessageBox::No);
    }
    QTest::qWait(500);
    QCOMPARE(naFila(), 2);
    QVERIFY(!FAmbiente->Log().contains(QStringLiteral("pulado pelo técnico")));
    {
        TRespostaCaixa resposta(QStringLiteral("caixaMensagem"), QMessageBox::Yes);
        janela->btnPularDanificado->click();
        QVERIFY(resposta.Respondida());
    }
    QTRY_VERIFY_WITH_TIMEOUT(FAmbiente->Log().contains(QStringLiteral("pulado pelo técnico")), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(naFila(), 0, 20000);
    QTRY_VERIFY(janela->btnPularDanificado->isHidden());
    QTRY_VERIFY(!InicioDaDica(*janela).contains(QStringLiteral("danificado")));
}

#include "testes_janela.moc"
