#include "shell/uConfig.h"

#include "capture/uConexao.h"
#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"
#include "shell/uAplicacao.h"
#include "shell/uEditIP.h"
#include "shell/uLampada.h"
#include "ui_uConfig.h"

#include "ganvo_versao.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void IniciarRecursos() { Q_INIT_RESOURCE(ganvo); }

namespace {

// The Boolean-indexed tables: [false] when not connected, [true] when connected.
const QString CaptionBotao[2] = {QStringLiteral("&Conectar"), QStringLiteral("&Desconectar")};
const QColor CorConexao[2] = {Cores::Cinza, Cores::Lima};
const QString StatusConexao[2] = {QStringLiteral("Inativo"), QStringLiteral("Ativo")};
// The hint's status word while a failure stands, said in words.
const QString StatusSemConcentrador = QStringLiteral("Sem conexão com o concentrador");
const QString StatusFalhaBanco = QStringLiteral("Falha no banco de dados");
const QString StatusRetido = QStringLiteral("Registro retido");

const QString TextoBalaoMinimizado =
    QStringLiteral("A aplicação foi minimizada.\r\nClick nesse icone para restaurar a janela.");

const QString TextoSemBandeja =
    QStringLiteral("Não há área de notificação (bandeja do sistema) nesta área de trabalho, onde o Ganvo "
                   "ficaria oculto atrás do seu ícone. Por isso a janela fica aberta; fechá-la pergunta se o "
                   "Ganvo deve ser encerrado e, se não, a minimiza na barra de tarefas.");

// The hourglass for the length of a blocking call, restored also when it raises.
class TCursorEspera {
public:
    TCursorEspera() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TCursorEspera() { QGuiApplication::restoreOverrideCursor(); }
    TCursorEspera(const TCursorEspera&) = delete;
    TCursorEspera& operator=(const TCursorEspera&) = delete;
};

// A failed step of the window's creation is shown once the message loop runs, and the
// creation goes on, so the program still gets its concentrator object and its lock.
template <typename F>
void PassoCriacao(F&& APasso)
{
    QString mensagem;
    try {
        APasso();
        return;
    } catch (const EErro& erro) {
        mensagem = erro.Mensagem();
    } catch (const std::exception& erro) {
        mensagem = QString::fromUtf8(erro.what());
    }
    QTimer::singleShot(0, qApp, [mensagem] { ExibirErroPadrao(mensagem); });
}

}  // namespace

QString FormatarPrecoPorLitro(double APreco)
{
    // "#0.000": at least one digit before the separator, three after, no thousands separator.
    QString texto = QString::number(APreco, 'f', 3);
    texto.replace(u'.', TConfiguracaoRegional::Atual().SeparadorDecimal);
    return texto;
}

TfrmConfig::TfrmConfig(quint16 APortaComando, QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      ui(new Ui::TfrmConfig)
{
    // The form's pictures live in this static library's resources.
    IniciarRecursos();
    ui->setupUi(this);
    setFont(FonteJanela());
    setFixedSize(216, 446);
    setWindowIcon(QIcon(QStringLiteral(":/imagens/ganvo.png")));

    // The two labels stand over the logo picture.
    for (QLabel* rotulo : {ui->Label6, ui->Label7}) {
        QPalette paleta = rotulo->palette();
        paleta.setColor(QPalette::WindowText, Qt::white);
        rotulo->setPalette(paleta);
    }
    // The version, for support: over the logo and its two labels.
    for (QWidget* logo : {static_cast<QWidget*>(ui->Image1), static_cast<QWidget*>(ui->Label6),
                          static_cast<QWidget*>(ui->Label7)})
        logo->setToolTip(QStringLiteral("Ganvo, versão %1").arg(QStringLiteral(GANVO_VERSAO)));
    QPalette paletaResultado = ui->edtResultado->palette();
    paletaResultado.setColor(QPalette::Base, paletaResultado.color(QPalette::Button));
    ui->edtResultado->setPalette(paletaResultado);

    // Non-visual parts.
    tmrResposta = new QTimer(this);
    tmrResposta->setObjectName(QStringLiteral("tmrResposta"));
    tmrResposta->setInterval(1000);
    connect(tmrResposta, &QTimer::timeout, this, &TfrmConfig::tmrRespostaTimer);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Mostrar1 = PopupMenu1->addAction(QStringLiteral("Mostrar"));
    Mostrar1->setObjectName(QStringLiteral("Mostrar1"));
    QFont negrito = Mostrar1->font();
    negrito.setBold(true);
    Mostrar1->setFont(negrito);
    PopupMenu1->setDefaultAction(Mostrar1);
    N1 = PopupMenu1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Fechar1 = PopupMenu1->addAction(QStringLiteral("Fechar"));
    Fechar1->setObjectName(QStringLiteral("Fechar1"));
    // Qt gives no hover signal for a tray icon: the hint is also refreshed whenever the user
    // reaches for the icon, besides every change of the connection made by the program.
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TfrmConfig::TrayIcon1MouseMove);
    connect(Mostrar1, &QAction::triggered, this, &TfrmConfig::Mostrar1Click);
    connect(Fechar1, &QAction::triggered, this, &TfrmConfig::Fechar1Click);

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setContextMenu(PopupMenu1);
    TrayIcon1->setToolTip(TAplicacao::Titulo());
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AMotivo) {
        if (AMotivo == QSystemTrayIcon::Trigger || AMotivo == QSystemTrayIcon::DoubleClick)
            TrayIcon1DblClick();
    });

    conn = std::make_unique<TConexao>();
    conn->DefinirLampada(ui->shpDatabase);
    try {
        FFila = std::make_unique<TFilaAbastecimentos>(TFilaAbastecimentos::ArquivoPadrao());
    } catch (const std::exception& erro) {
        // Capture still runs, without surviving a crash; the operator is told why.
        const QString mensagem = QString::fromUtf8(erro.what());
        FFila = std::make_unique<TFilaAbastecimentos>(QStringLiteral(":memory:"));
        PassoCriacao([mensagem] { throw EErro(mensagem); });
    }
    FCiclo = std::make_unique<TCicloCaptura>(static_cast<IOpcoesCaptura&>(*this), *ui->shpRW,
                                             static_cast<IExibicaoErro&>(*this), *conn, *FFila);
    connect(FCiclo.get(), &TCicloCaptura::EnlaceVerificado, this, [this](bool AConectado) {
        // The link went away (or came back) under a running capture.
        if (!CapturaAtiva() || AConectado == FEnlaceNoTick)
            return;
        FEnlaceNoTick = AConectado;
        ui->shpGanvo->DefinirCor(AConectado ? Cores::Lima : Cores::Vermelho);
        if (!AConectado)
            AvisarFalha(StatusSemConcentrador,
                        QStringLiteral("A conexão com o concentrador caiu; tentando de novo."));
        else if (FStatusFalha == StatusSemConcentrador)
            LimparFalha();
        TrayIcon1MouseMove();
    });
    connect(FCiclo.get(), &TCicloCaptura::GravacaoFalhou, this, [this](const QString& AMotivo) {
        ui->shpDatabase->DefinirCor(Cores::Vermelho);
        AvisarFalha(StatusFalhaBanco,
                    QStringLiteral("Não foi possível gravar no banco de dados; os abastecimentos aguardam na fila: ")
                        + AMotivo);
    });
    connect(FCiclo.get(), &TCicloCaptura::GravacaoRestabelecida, this, [this] { LimparFalha(); });
    connect(FCiclo.get(), &TCicloCaptura::RegistroRetido, this,
            [this](const QString& ATexto) { AvisarFalha(StatusRetido, ATexto); });
    FSupervisor = std::make_unique<TSupervisor>(static_cast<ISupervisionado&>(*this));

    tcpServer = new TServidorComando(FConnections, APortaComando, this);
    tcpServer->setObjectName(QStringLiteral("tcpServer"));
    // The server's notices come from its own thread; the log is written here. A log that
    // cannot be written costs the notice, not a box in front of the operator.
    connect(tcpServer, &TServidorComando::Aviso, this, [](const QString& ATexto) {
        try {
            GravarLog(ATexto);
        } catch (const std::exception&) {
        }
    }, Qt::QueuedConnection);

    // Checking a radio button, by hand or by code, runs the mode handler once.
    connect(ui->btnSerial, &QRadioButton::toggled, this, [this](bool AMarcado) {
        if (AMarcado)
            btnSerialClick();
    });
    connect(ui->btnLAN, &QRadioButton::toggled, this, [this](bool AMarcado) {
        if (AMarcado)
            btnSerialClick();
    });
    // Also when code changes it: the handler itself ignores a locked box.
    connect(ui->chkStartWithWin, &QCheckBox::toggled, this, &TfrmConfig::chkStartWithWinClick);
    connect(ui->btnConectar, &QPushButton::clicked, this, &TfrmConfig::btnConectarClick);
    connect(ui->btnConsultar, &QPushButton::clicked, this, &TfrmConfig::btnConsultarClick);
    connect(ui->btnEditarConfig, &QPushButton::clicked, this, &TfrmConfig::btnEditarConfigClick);
    ui->edtPPL->installEventFilter(this);
    // Where the tray icon is a widget of Qt's own (X11 without a status-notifier host), the
    // pointer reaching it is seen here and the hint is refreshed before it shows. Elsewhere
    // the system shows the hint itself; every change of state refreshes it.
    qApp->installEventFilter(this);

    FormCreate();
}

TfrmConfig::~TfrmConfig()
{
    // FormDestroy. The server goes before the client list it writes to, the cycle before
    // the connection it uses.
    delete tcpServer;
    tcpServer = nullptr;
    FSupervisor.reset();
    FCiclo.reset();
    FFila.reset();
    conn.reset();
    delete ui;
}

void TfrmConfig::FormCreate()
{
    PassoCriacao([] { GravarLog(QStringLiteral("Iniciado...")); });

    // The address control over the COM port list, 5 pixels wider.
    FEdtIp = new TEditIP(ui->GroupBox1);
    FEdtIp->setObjectName(QStringLiteral("editIP"));
    FEdtIp->setFont(TEditIP::FonteIP(font()));
    // Never narrower than 255.255.255.255 in its font needs.
    const QRect lista = ui->cbxComPort->geometry();
    FEdtIp->setGeometry(lista.x(), lista.y(), std::max(lista.width() + 5, FEdtIp->minimumSizeHint().width()),
                        lista.height());
    FEdtIp->show();
    QWidget::setTabOrder(ui->cbxComPort, FEdtIp);

    CarregarPortasCOM();
    FIpPosto = LerEnderecoIP();
    FPortaPosta = ui->cbxComPort->currentIndex();

    PassoCriacao([this] {
        CarregarOpcao(ui->chkIdentVend, QStringLiteral("IdentFrentista"));
        CarregarOpcao(ui->chkIniciarLeitura, QStringLiteral("InicioAutomatico"));
        CarregarOpcao(ui->chkCalcularLitros, QStringLiteral("CalcularLitros"));
        // Also here, not only on showing: the capture uses the pointer switch from the start.
        CarregarOpcao(ui->chkMoverPonteiro, QStringLiteral("MoverPonteiro"));
        CarregarOpcao(ui->chkStartWithWin, QStringLiteral("Inicializar"));
    });
    // A switch the operator sets is the operator's, whether or not it could be read.
    const std::pair<QAbstractButton*, QString> opcoes[] = {
        {ui->chkIdentVend, QStringLiteral("IdentFrentista")},   {ui->chkIniciarLeitura, QStringLiteral("InicioAutomatico")},
        {ui->chkCalcularLitros, QStringLiteral("CalcularLitros")}, {ui->chkMoverPonteiro, QStringLiteral("MoverPonteiro")},
        {ui->chkStartWithWin, QStringLiteral("Inicializar")},   {ui->btnSerial, QStringLiteral("ModoSerial")},
        {ui->btnLAN, QStringLiteral("ModoSerial")}};
    for (const auto& [controle, chave] : opcoes)
        connect(controle, &QAbstractButton::clicked, this, [this, chave = chave] { FChavesConhecidas.insert(chave); });

    TrayIcon1->setIcon(windowIcon());
    TrayIcon1->show();

    Posicionar();
    FCanClose = false;

    // The bound of clients, when it can be read; the server starts either way.
    PassoCriacao([this] {
        const int limite = ConfigInteiro(mcLer, QStringLiteral("LimiteClientes"), LimiteClientesPadrao);
        tcpServer->DefinirLimiteClientes(limite > 0 ? limite : LimiteClientesPadrao);
    });
    PassoCriacao([this] { tcpServer->Iniciar(); });
    PassoCriacao([this] { AplicarModoSerial(); });
    PassoCriacao([this] {
        if (ui->chkIniciarLeitura->isChecked() && !Conectado())
            btnConectarClick();
    });

    FControls = {ui->btnConectar,       ui->chkStartWithWin,  ui->chkIniciarLeitura,
                 ui->chkIdentVend,      ui->chkCalcularLitros, ui->chkMoverPonteiro,
                 ui->btnSerial,         ui->btnLAN,            ui->cbxComPort};
    HabilitarControles(FControls, false);
    TrayIcon1MouseMove();
    FSupervisor->Iniciar();
}

void TfrmConfig::AplicarModoSerial()
{
    // Checking the button of the other mode runs btnSerialClick once; the same mode, never.
    const bool serial = ConfigBooleano(mcLer, QStringLiteral("ModoSerial"), false);
    FChavesConhecidas.insert(QStringLiteral("ModoSerial"));
    if (serial)
        ui->btnSerial->setChecked(true);
    else
        ui->btnLAN->setChecked(true);
}

void TfrmConfig::CarregarOpcao(QCheckBox* ACaixa, const QString& AChave)
{
    ACaixa->setChecked(ConfigBooleano(mcLer, AChave, false));
    FChavesConhecidas.insert(AChave);
}

void TfrmConfig::GravarOpcao(const QString& AChave, bool AValor)
{
    if (FChavesConhecidas.contains(AChave))
        ConfigBooleano(mcGravar, AChave, AValor);
}

void TfrmConfig::showEvent(QShowEvent* AEvento)
{
    QWidget::showEvent(AEvento);
    // Restoring from the taskbar is the window system's own show, not a new showing.
    if (AEvento->spontaneous())
        return;
    if (!FPosicionadoAposExibir) {
        // The frame's size is known only once the window is on screen.
        FPosicionadoAposExibir = true;
        QTimer::singleShot(0, this, [this] { Posicionar(); });
    }
    FormShow();
}

void TfrmConfig::FormShow()
{
    // The lock applies whatever step fails: showing the window always locks it.
    struct TTrancar {
        TfrmConfig* FJanela;
        ~TTrancar() { FJanela->HabilitarControles(FJanela->FControls, false); }
    } trancar{this};

    AplicarModoSerial();
    CarregarOpcao(ui->chkMoverPonteiro, QStringLiteral("MoverPonteiro"));
    CarregarOpcao(ui->chkStartWithWin, QStringLiteral("Inicializar"));
    if (ui->chkIniciarLeitura->isChecked() && !Conectado())
        btnConectarClick();
}

void TfrmConfig::closeEvent(QCloseEvent* AEvento)
{
    // Refused unless the real close gets to its end; an error on the way leaves it refused.
    AEvento->ignore();
    // Without a notification area a hidden window could never be brought back, and "Fechar"
    // could not be reached: the user's close (close box, Alt+F4, system menu) asks as
    // "Fechar" does. A close the program makes itself asks nothing.
    if (!FCanClose && !FFecharRespondido && AEvento->spontaneous() && SemBandejaAgora())
        FCanClose = ConfirmarEncerramento();
    FormClose(AEvento);
}

void TfrmConfig::FormClose(QCloseEvent* AEvento)
{
    GravarOpcao(QStringLiteral("ModoSerial"), ModoSerialAtivo());
    GravarOpcao(QStringLiteral("InicioAutomatico"), ui->chkIniciarLeitura->isChecked());
    GravarOpcao(QStringLiteral("IdentFrentista"), ui->chkIdentVend->isChecked());
    GravarOpcao(QStringLiteral("CalcularLitros"), ui->chkCalcularLitros->isChecked());
    GravarOpcao(QStringLiteral("MoverPonteiro"), ui->chkMoverPonteiro->isChecked());
    GravarOpcao(QStringLiteral("Inicializar"), ui->chkStartWithWin->isChecked());
    if (ModoSerialAtivo()) {
        if (FChavesConhecidas.contains(QStringLiteral("PortaCOM")) || ui->cbxComPort->currentIndex() != FPortaPosta)
            ConfigInteiro(mcGravar, QStringLiteral("PortaCOM"), ui->cbxComPort->currentIndex() + 1);
    } else if (FChavesConhecidas.contains(QStringLiteral("IPConcentrador")) || LerEnderecoIP() != FIpPosto) {
        ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), LerEnderecoIP());
    }

    if (FCanClose) {
        FSupervisor->Parar();
        CapturaParar();
        if (Conectado())
            btnConectarClick();
        tcpServer->Parar();
        // No client thread can hold it now: the server has stopped and waited for them.
        Concentrador.IniciarSubstituicao();
        Concentrador.Definir(nullptr);
        TrayIcon1->hide();
        AEvento->accept();
        emit Encerrado();
        return;
    }

    if (SemBandejaAgora()) {
        showMinimized();  // stays on the taskbar
        return;
    }
    hide();
    FTituloBalao = TAplicacao::Titulo();
    FTextoBalao = TextoBalaoMinimizado;
    TrayIcon1->showMessage(FTituloBalao, FTextoBalao, QSystemTrayIcon::Information, 10000);
}

bool TfrmConfig::ConfirmarEncerramento()
{
    return ExibirMensagem(QStringLiteral("Confirma o encerramento do ganvo?"), QStringLiteral("Confirmação"),
                          QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) == QMessageBox::Yes;
}

void TfrmConfig::Fechar1Click()
{
    FCanClose = ConfirmarEncerramento();
    FFecharRespondido = true;
    struct TFim {
        bool& FRespondido;
        ~TFim() { FRespondido = false; }
    } fim{FFecharRespondido};
    close();
}

bool TfrmConfig::SemBandejaAgora() const
{
    return FSemBandeja && !QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrmConfig::SemBandeja()
{
    FSemBandeja = true;
    MostrarJanela();
    auto* aviso = new QMessageBox(QMessageBox::Information, QStringLiteral("Atenção"), TextoSemBandeja,
                                  QMessageBox::Ok, this);
    aviso->setObjectName(QStringLiteral("caixaSemBandeja"));
    aviso->setAttribute(Qt::WA_DeleteOnClose);
    // Said once, without holding up the start: nothing waits for the click.
    aviso->setWindowModality(Qt::NonModal);
    aviso->show();
}

void TfrmConfig::Mostrar1Click() { TrayIcon1DblClick(); }

void TfrmConfig::TrayIcon1DblClick()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

QString TfrmConfig::StatusAtual() const
{
    // A failure in words wins over the plain connection word until it clears.
    if (!FStatusFalha.isEmpty())
        return FStatusFalha;
    return StatusConexao[Conectado() ? 1 : 0];
}

void TfrmConfig::TrayIcon1MouseMove()
{
    TrayIcon1->setToolTip(QStringLiteral("%1\r\nStatus: %2").arg(TAplicacao::Titulo(), StatusAtual()));
}

QPoint TfrmConfig::PosicaoJanela(const QRect& AAreaTrabalho, const QSize& AJanela)
{
    return {AAreaTrabalho.width() - AJanela.width() - 10, AAreaTrabalho.height() - AJanela.height() - 10};
}

void TfrmConfig::Posicionar()
{
    const QScreen* tela = QGuiApplication::primaryScreen();
    if (!tela)
        return;
    move(PosicaoJanela(tela->availableGeometry(), frameGeometry().size()));
}

quint16 TfrmConfig::PortaComandoAtual() const { return tcpServer ? tcpServer->Porta() : 0; }

QMessageBox::StandardButton TfrmConfig::ExibirMensagem(const QString& ATexto, const QString& ACaption,
                                                        QMessageBox::Icon AIcone,
                                                        QMessageBox::StandardButtons ABotoes,
                                                        QMessageBox::StandardButton APadrao)
{
    QMessageBox caixa(AIcone, ACaption, ATexto, ABotoes, this);
    caixa.setObjectName(QStringLiteral("caixaMensagem"));
    if (APadrao != QMessageBox::NoButton)
        caixa.setDefaultButton(APadrao);
    return static_cast<QMessageBox::StandardButton>(caixa.exec());
}

void TfrmConfig::HabilitarControles(const QList<QWidget*>& AControles, bool AHabilitar)
{
    for (QWidget* controle : AControles)
        controle->setEnabled(AHabilitar);
    FEdtIp->setEnabled(AHabilitar);
}

// --- connection panel and price query --------------------------------------------

bool TfrmConfig::ModoSerialAtivo() const { return ui->btnSerial->isChecked(); }

QString TfrmConfig::LerEnderecoIP() const { return FEdtIp->text().left(255); }

void TfrmConfig::CarregarPortasCOM()
{
    for (int i = 1; i <= 9; ++i)
        ui->cbxComPort->addItem(QStringLiteral("COM%1").arg(i));
    ui->cbxComPort->setCurrentIndex(0);
}

std::shared_ptr<TConcentrador> TfrmConfig::ConcentradorAtual() const { return Concentrador.Obter(); }

bool TfrmConfig::Conectado() const
{
    const auto concentrador = ConcentradorAtual();
    return concentrador && concentrador->Conectado();
}

void TfrmConfig::btnSerialClick()
{
    auto anterior = ConcentradorAtual();
    std::shared_ptr<TConcentrador> novo;
    if (ModoSerialAtivo()) {
        FEdtIp->hide();
        bool numero = false;
        FPortaPosta = ui->cbxComPort->currentIndex();
        const int porta = ConfigTexto(mcLer, QStringLiteral("PortaCOM"), QString()).toInt(&numero);
        ui->cbxComPort->setCurrentIndex(numero && porta >= 1 && porta <= 9 ? porta - 1 : 0);
        FPortaPosta = ui->cbxComPort->currentIndex();
        FChavesConhecidas.insert(QStringLiteral("PortaCOM"));
        ui->cbxComPort->show();
        if (ui->cbxComPort->isEnabled() && isVisible())
            ui->cbxComPort->setFocus();
        novo = std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSerial>());
    } else {
        ui->cbxComPort->hide();
        FIpPosto = LerEnderecoIP();
        const QString ip = ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1"));
        FEdtIp->show();
        FEdtIp->setText(ip);
        FIpPosto = LerEnderecoIP();
        FChavesConhecidas.insert(QStringLiteral("IPConcentrador"));
        FEdtIp->setFocus();
        novo = std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSocket>());
    }

    // Server threads see no object while it is replaced, and one still in use goes only
    // when its last command ends. An open link is closed first: the new object is not connected.
    Concentrador.IniciarSubstituicao();
    const bool estavaConectado = anterior && anterior->Conectado();
    if (estavaConectado)
        anterior->Desconectar();
    Concentrador.Definir(std::move(novo));
    anterior.reset();
    if (estavaConectado)
        AtualizarEstadoConexao(false);
}

void TfrmConfig::btnConectarClick()
{
    const auto concentrador = ConcentradorAtual();
    if (!concentrador)
        throw EErro(QStringLiteral("Nenhum concentrador configurado"));
    const QString parametro =
        ModoSerialAtivo() ? QString::number(ui->cbxComPort->currentIndex() + 1) : LerEnderecoIP();

    if (concentrador->Conectado()) {
        FDesconectadoPeloOperador = true;
        concentrador->Desconectar();
    } else {
        FDesconectadoPeloOperador = false;
        TCursorEspera espera;
        concentrador->Conectar(parametro);
        if (!concentrador->Conectado()) {
            ui->shpGanvo->DefinirCor(Cores::Vermelho);
            AvisarFalha(StatusSemConcentrador,
                        QStringLiteral("Não foi possível conectar ao concentrador (%1).").arg(parametro));
            MostrarJanela();
            return;
        }
    }
    AtualizarEstadoConexao(concentrador->Conectado());
}

void TfrmConfig::AtualizarEstadoConexao(bool AConectado)
{
    const int c = AConectado ? 1 : 0;
    ui->btnConectar->setText(CaptionBotao[c]);
    ui->shpGanvo->DefinirCor(CorConexao[c]);
    ui->shpRW->DefinirCor(Cores::Cinza);
    if (ModoSerialAtivo())
        ui->cbxComPort->setEnabled(!AConectado);
    else
        FEdtIp->setEnabled(!AConectado);
    ui->btnSerial->setEnabled(!AConectado);
    ui->btnLAN->setEnabled(ui->btnSerial->isEnabled());
    ui->chkIdentVend->setEnabled(!AConectado);
    FEnlaceNoTick = AConectado;
    if (AConectado) {
        if (FStatusFalha == StatusSemConcentrador)
            LimparFalha();
        QString motivo;
        if (::ConfiguraConexao(*conn, &motivo)) {
            if (FStatusFalha == StatusFalhaBanco)
                LimparFalha();
            CapturaIniciar();
        } else {
            ui->shpDatabase->DefinirCor(Cores::Vermelho);
            AvisarFalha(StatusFalhaBanco, motivo);
        }
    } else {
        CapturaParar();
        FecharBanco();
        LimparFalha();
    }
    TrayIcon1MouseMove();
}

void TfrmConfig::MostrarJanela()
{
    // Showing it runs FormShow when it was hidden.
    show();
}

void TfrmConfig::btnConsultarClick()
{
    ui->edtResultado->clear();
    TCursorEspera espera;
    ui->shpResposta->DefinirCor(Cores::Amarelo);
    QCoreApplication::processEvents();

    // Held for the query, so a mode change during the pumping above cannot release it under us.
    const auto concentrador = ConcentradorAtual();
    const double preco = concentrador ? concentrador->LerPrecoPorLitro(ui->edtPPL->text()) : 0;
    if (preco > 0) {
        ui->edtResultado->setText(FormatarPrecoPorLitro(preco / 1000));
        ui->shpResposta->DefinirCor(Cores::Lima);
    } else {
        ui->edtResultado->setText(QStringLiteral("Sem resposta"));
        ui->shpResposta->DefinirCor(Cores::Vermelho);
    }
    tmrResposta->start();
}

bool TfrmConfig::edtPPLKeyPress(QKeyEvent* AEvento)
{
    if (AEvento->key() != Qt::Key_Return && AEvento->key() != Qt::Key_Enter)
        return false;
    ui->shpResposta->DefinirCor(Cores::Lima);
    btnConsultarClick();
    ui->edtPPL->selectAll();
    ui->shpResposta->DefinirCor(Conectado() ? Cores::Cinza : Cores::Vermelho);
    return true;
}

bool TfrmConfig::eventFilter(QObject* AObjeto, QEvent* AEvento)
{
    if (AObjeto == ui->edtPPL && AEvento->type() == QEvent::KeyPress &&
        edtPPLKeyPress(static_cast<QKeyEvent*>(AEvento)))
        return true;
    if ((AEvento->type() == QEvent::Enter || AEvento->type() == QEvent::ToolTip) && TrayIcon1 &&
        AObjeto->inherits("QSystemTrayIconSys"))
        TrayIcon1MouseMove();
    return QWidget::eventFilter(AObjeto, AEvento);
}

void TfrmConfig::tmrRespostaTimer()
{
    ui->shpResposta->DefinirCor(Cores::Cinza);
    tmrResposta->stop();
}

// --- capture and database ----------------------------------------------------------

bool TfrmConfig::ConfiguraConexao() { return ::ConfiguraConexao(*conn); }

void TfrmConfig::FecharBanco() { conn->Fechar(); }

void TfrmConfig::CapturaIniciar() { FCiclo->Iniciar(); }

void TfrmConfig::CapturaParar() { FCiclo->Parar(); }

bool TfrmConfig::CapturaAtiva() const { return FCiclo->Ativo(); }

bool TfrmConfig::BancoAberto() const { return conn->Aberta(); }

bool TfrmConfig::IniciarLeitura() const { return ui->chkIniciarLeitura->isChecked(); }

bool TfrmConfig::IdentVend() const { return ui->chkIdentVend->isChecked(); }

bool TfrmConfig::CalcularLitros() const { return ui->chkCalcularLitros->isChecked(); }

bool TfrmConfig::MoverPonteiro() const { return ui->chkMoverPonteiro->isChecked(); }

void TfrmConfig::ExibirErro(const QString& AMensagem)
{
    // Never a box inside the tick: it would stop capture until somebody answers it.
    constexpr int MaxPendentes = 20;
    if (FErrosPendentes.size() < MaxPendentes)
        FErrosPendentes << AMensagem;
    else
        GravarLog(TextoErroPadrao(AMensagem));
    FTituloBalao = TAplicacao::Titulo();
    FTextoBalao = TextoErroPadrao(AMensagem);
    TrayIcon1->showMessage(FTituloBalao, FTextoBalao, QSystemTrayIcon::Critical, 10000);
    QTimer::singleShot(0, this, &TfrmConfig::MostrarErrosPendentes);
}

void TfrmConfig::MostrarErrosPendentes()
{
    if (FMostrandoErros || FErrosPendentes.isEmpty())
        return;
    // Another box of the program is open (one at a time), or a tick is pumping messages and
    // the box would hold it until answered: look again shortly.
    if (ErroPadraoAberto() || FCiclo->EmTick()) {
        QTimer::singleShot(250, this, &TfrmConfig::MostrarErrosPendentes);
        return;
    }
    FMostrandoErros = true;
    struct TFim {
        bool& F;
        ~TFim() { F = false; }
    } fim{FMostrandoErros};
    while (!FErrosPendentes.isEmpty())
        ExibirErroPadrao(FErrosPendentes.takeFirst());
}

void TfrmConfig::AvisarFalha(const QString& AStatus, const QString& AMotivo)
{
    // The same failure again (supervision retrying) is not announced again.
    const bool nova = AStatus != FStatusFalha || TextoErroPadrao(AMotivo) != FTextoBalao;
    FStatusFalha = AStatus;
    TrayIcon1MouseMove();
    if (!nova)
        return;
    FTituloBalao = TAplicacao::Titulo();
    FTextoBalao = TextoErroPadrao(AMotivo);
    TrayIcon1->showMessage(FTituloBalao, FTextoBalao, QSystemTrayIcon::Warning, 10000);
}

void TfrmConfig::LimparFalha()
{
    FStatusFalha.clear();
    TrayIcon1MouseMove();
}

// --- supervision -------------------------------------------------------------------

bool TfrmConfig::SupervisaoDesejada() const
{
    return ui->chkIniciarLeitura->isChecked() && !FDesconectadoPeloOperador && !FCanClose;
}

bool TfrmConfig::Capturando() const { return CapturaAtiva() && Conectado(); }

bool TfrmConfig::Reconectar()
{
    const auto concentrador = ConcentradorAtual();
    if (!concentrador)
        return false;
    if (!concentrador->Conectado()) {
        const QString parametro =
            ModoSerialAtivo() ? QString::number(ui->cbxComPort->currentIndex() + 1) : LerEnderecoIP();
        concentrador->Conectar(parametro);
        if (!concentrador->Conectado()) {
            // As the button, without raising the window every time.
            ui->shpGanvo->DefinirCor(Cores::Vermelho);
            AvisarFalha(StatusSemConcentrador,
                        QStringLiteral("Não foi possível conectar ao concentrador (%1).").arg(parametro));
            return false;
        }
    }
    AtualizarEstadoConexao(true);
    return CapturaAtiva();
}
