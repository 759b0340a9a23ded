#include "shell/uConfig.h"

#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"
#include "settings/TCryptIniFile.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"
#include "shell/uAplicacao.h"
#include "shell/uBandeja.h"
#include "shell/uTextosJanela.h"
#include "shell/uEditIP.h"
#include "shell/uLampada.h"
#include "shell/uOpcoesJanela.h"
#include "ui_uConfig.h"

#include "ganvo_versao.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <QComboBox>
#include <QLineEdit>

#include <QPushButton>

#include <algorithm>
#include <utility>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void IniciarRecursos() { Q_INIT_RESOURCE(ganvo); }

using namespace TextosJanela;

namespace {

// [false] when not connected, [true] when connected.
const QColor CorConexao[2] = {Cores::Cinza, Cores::Lima};

// The longest the window's thread waits for a settings file another program holds.
constexpr std::chrono::milliseconds EsperaConfigOcupada{50};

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

TfrmConfig::TfrmConfig(TMotor& AMotor, QWidget* AParent)
    : QWidget(AParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      ui(new Ui::TfrmConfig), FMotor(AMotor)
{
    // The form's pictures live in this static library's resources.
    IniciarRecursos();
    // A settings file another program holds is given up on at once here, with the error
    // said, rather than holding the window's loop.
    TCryptIniFile::DefinirEsperaOcupadoNestaThread(EsperaConfigOcupada);
    ui->setupUi(this);
    setFont(FonteJanela());
    setFixedSize(216, 490);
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

    FBandeja = new TBandeja(windowIcon(), this);
    TrayIcon1 = FBandeja->Icone();
    PopupMenu1 = FBandeja->Menu();
    Mostrar1 = FBandeja->AcaoMostrar();
    N1 = FBandeja->Separador();
    Fechar1 = FBandeja->AcaoFechar();
    // The hint is also refreshed whenever the user reaches for the icon, besides every change
    // of the connection made by the program.
    connect(FBandeja, &TBandeja::MenuAbrindo, this, &TfrmConfig::TrayIcon1MouseMove);
    connect(FBandeja, &TBandeja::Acionado, this, &TfrmConfig::TrayIcon1DblClick);
    connect(Mostrar1, &QAction::triggered, this, &TfrmConfig::Mostrar1Click);
    connect(Fechar1, &QAction::triggered, this, &TfrmConfig::Fechar1Click);

    LigarMotor();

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
    MostrarConfigGuardada();
}

TfrmConfig::~TfrmConfig()
{
    // The engine outlives the window: nothing it reports may reach a window gone.
    disconnect(&FMotor, nullptr, this, nullptr);
    delete ui;
}

void TfrmConfig::LigarMotor()
{
    connect(&FMotor, &TMotor::ConexaoTentada, this, &TfrmConfig::ConexaoTentada);
    connect(&FMotor, &TMotor::Desconectado, this, [this] {
        // Closed on purpose: no link to wait for.
        FCaixaConcentrador.Fechar();
        AtualizarEstadoConexao(false);
    });
    connect(&FMotor, &TMotor::EnlaceMudou, this, [this](bool AConectado) {
        // The link went away (or came back) under a running capture.
        ui->shpGanvo->DefinirCor(AConectado ? Cores::Lima : Cores::Vermelho);
        if (!AConectado) {
            AvisarFalha(StatusSemConcentrador,
                        QStringLiteral("A conexão com o concentrador caiu; tentando de novo."));
            FCaixaConcentrador.Mostrar(
                TextoCaixaConcentrador(ModoSerialAtivo(), ParametroConexao(), QDateTime::currentDateTime()));
        } else {
            FCaixaConcentrador.Fechar();
            if (FStatusFalha == StatusSemConcentrador)
                LimparFalha();
        }
        TrayIcon1MouseMove();
    });
    connect(&FMotor, &TMotor::PrecoConsultado, this, &TfrmConfig::PrecoConsultado);
    connect(&FMotor, &TMotor::LampadaCaptura, this, [this](TCorLampada ACor) {
        // A reading report that arrives after the link closed does not paint over the closed
        // state; storing (lime) goes on whether or not the link is up.
        if (Conectado() || ACor != TCorLampada::Amarelo)
            ui->shpRW->Pintar(ACor);
    });
    connect(&FMotor, &TMotor::LampadaBanco, this, [this](TCorLampada ACor) {
        // Red stays until the database answers again.
        if (ACor == TCorLampada::Cinza && FMotor.BancoFalhando())
            return;
        ui->shpDatabase->Pintar(ACor);
    });
    connect(&FMotor, &TMotor::BancoVerificado, this, [this](bool AAberto, const QString& AMotivo) {
        if (AAberto) {
            FimFalhaBanco();
            if (FStatusFalha == StatusFalhaBanco)
                LimparFalha();
            return;
        }
        ui->shpDatabase->DefinirCor(Cores::Vermelho);
        FalhaBanco(AMotivo, false);
        AvisarFalha(StatusFalhaBanco, AMotivo);
    });
    connect(&FMotor, &TMotor::GravacaoFalhou, this, [this](const QString& AMotivo) {
        ui->shpDatabase->DefinirCor(Cores::Vermelho);
        AvisarFalha(StatusFalhaBanco,
                    QStringLiteral("Não foi possível gravar no banco de dados; os abastecimentos aguardam na fila: ")
                        + AMotivo);
        FalhaBanco(AMotivo, true);
    });
    connect(&FMotor, &TMotor::GravacaoRestabelecida, this, [this] {
        FimFalhaBanco();
        if (FStatusFalha == StatusFalhaBanco || FStatusFalha == StatusRetido)
            LimparFalha();
    });
    connect(&FMotor, &TMotor::RegistroRetido, this, [this](const QString& ATexto) { AvisarFalha(StatusRetido, ATexto); });
    connect(&FMotor, &TMotor::CabecaDanificada, this, [this](const QString& ATexto) {
        MostrarCabecaDanificada(true);
        AvisarFalha(StatusCabecaDanificada, ATexto);
    });
    connect(&FMotor, &TMotor::CabecaDanificadaResolvida, this, [this] {
        MostrarCabecaDanificada(false);
        if (FStatusFalha == StatusCabecaDanificada)
            LimparFalha();
    });
    // Every break of a nozzle's totalizer is its own news, and no lasting state of the program.
    connect(&FMotor, &TMotor::QuebraEncerrante, this, [this](const QString& ATexto) {
        FBandeja->Balao(TextoErroPadrao(ATexto), QSystemTrayIcon::Warning);
    });
    connect(&FMotor, &TMotor::FilaFalhou, this, [this](const QString& AMotivo) {
        AvisarFalha(StatusFalhaFila, AMotivo);
        ExibirErro(AMotivo);
    });
    connect(&FMotor, &TMotor::FilaRestabelecida, this, [this] {
        if (FStatusFalha == StatusFalhaFila)
            LimparFalha();
    });
    connect(&FMotor, &TMotor::FilaAberta, this, [this](const QString& AArquivo, const QString& AAviso) {
        if (AArquivo.isEmpty()) {
            AvisarFalha(StatusFalhaFila, AAviso);
            ExibirErro(AAviso);
        } else if (!AAviso.isEmpty()) {
            // Capture goes on, durably, elsewhere: a notice, not an error.
            FBandeja->Balao(TextoErroPadrao(AAviso), QSystemTrayIcon::Warning);
        }
    });
    connect(&FMotor, &TMotor::Erro, this, &TfrmConfig::ExibirErro);
    connect(&FMotor, &TMotor::EstadoFila, this, &TfrmConfig::AtualizarEstadoFila);
    // What a pump charges is not what was asked: the operator hears of it at once, without a box.
    connect(&FMotor, &TMotor::PrecoDivergente, this, [this](const QString& ATexto) {
        FBandeja->Balao(TextoErroPadrao(ATexto), QSystemTrayIcon::Warning);
    });

    // The switches reach the engine as they change, by hand or by code.
    for (QCheckBox* caixa : {ui->chkIniciarLeitura, ui->chkIdentVend, ui->chkCalcularLitros, ui->chkMoverPonteiro})
        connect(caixa, &QCheckBox::toggled, this, &TfrmConfig::EnviarOpcoes);
}

void TfrmConfig::EnviarOpcoes()
{
    TOpcoesCaptura& opcoes = FMotor.Opcoes();
    opcoes.DefinirIniciarLeitura(ui->chkIniciarLeitura->isChecked());
    opcoes.DefinirIdentVend(ui->chkIdentVend->isChecked());
    opcoes.DefinirCalcularLitros(ui->chkCalcularLitros->isChecked());
    opcoes.DefinirMoverPonteiro(ui->chkMoverPonteiro->isChecked());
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
    // Supervision connects to what the panel shows now.
    for (int i = 0; i < 4; ++i)
        connect(FEdtIp->Campo(i), &QLineEdit::textChanged, this, [this] { FMotor.DefinirParametro(ParametroConexao()); });
    connect(ui->cbxComPort, &QComboBox::currentIndexChanged, this, [this] { FMotor.DefinirParametro(ParametroConexao()); });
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
        connect(controle, &QAbstractButton::clicked, this, [this, chave = chave] { FOpcoesJanela.Conhecer(chave); });

    FBandeja->DefinirEstado(EstadoBandeja());
    FBandeja->Exibir();

    Posicionar();
    FCanClose = false;

    EnviarOpcoes();
    PassoCriacao([this] { AplicarModoSerial(); });
    PassoCriacao([this] {
        if (ui->chkIniciarLeitura->isChecked() && !Conectado())
            btnConectarClick();
    });

    FControls = {ui->btnConectar,       ui->chkStartWithWin,  ui->chkIniciarLeitura,
                 ui->chkIdentVend,      ui->chkCalcularLitros, ui->chkMoverPonteiro,
                 ui->btnSerial,         ui->btnLAN,            ui->cbxComPort};
    HabilitarControles(FControls, false);
    AtualizarEstadoFila();
}

void TfrmConfig::AplicarModoSerial()
{
    // Checking the button of the other mode runs btnSerialClick once; the same mode, never.
    const bool serial = ConfigBooleano(mcLer, QStringLiteral("ModoSerial"), false);
    FOpcoesJanela.Conhecer(QStringLiteral("ModoSerial"));
    if (serial)
        ui->btnSerial->setChecked(true);
    else
        ui->btnLAN->setChecked(true);
}

void TfrmConfig::CarregarOpcao(QCheckBox* ACaixa, const QString& AChave)
{
    ACaixa->setChecked(FOpcoesJanela.Ler(AChave));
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
    FOpcoesJanela.Gravar(QStringLiteral("ModoSerial"), ModoSerialAtivo());
    FOpcoesJanela.Gravar(QStringLiteral("InicioAutomatico"), ui->chkIniciarLeitura->isChecked());
    FOpcoesJanela.Gravar(QStringLiteral("IdentFrentista"), ui->chkIdentVend->isChecked());
    FOpcoesJanela.Gravar(QStringLiteral("CalcularLitros"), ui->chkCalcularLitros->isChecked());
    FOpcoesJanela.Gravar(QStringLiteral("MoverPonteiro"), ui->chkMoverPonteiro->isChecked());
    FOpcoesJanela.Gravar(QStringLiteral("Inicializar"), ui->chkStartWithWin->isChecked());
    if (ModoSerialAtivo()) {
        if (FOpcoesJanela.Conhecida(QStringLiteral("PortaCOM")) || ui->cbxComPort->currentIndex() != FPortaPosta)
            ConfigInteiro(mcGravar, QStringLiteral("PortaCOM"), ui->cbxComPort->currentIndex() + 1);
    } else if (FOpcoesJanela.Conhecida(QStringLiteral("IPConcentrador")) || LerEnderecoIP() != FIpPosto) {
        ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), LerEnderecoIP());
    }

    if (FCanClose) {
        // The engine is torn down after the window, by whoever made both.
        FMotor.PrepararEncerramento();
        FBandeja->Esconder();
        AEvento->accept();
        emit Encerrado();
        return;
    }

    if (SemBandejaAgora()) {
        showMinimized();  // stays on the taskbar
        return;
    }
    hide();
    FBandeja->Balao(TextoBalaoMinimizado, QSystemTrayIcon::Information);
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

void TfrmConfig::EncerrarSemPergunta()
{
    FCanClose = true;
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

TEstadoBandeja TfrmConfig::EstadoBandeja() const
{
    if (FStatusFalha == StatusRetido || FStatusFalha == StatusFalhaFila || FStatusFalha == StatusCabecaDanificada)
        return TEstadoBandeja::Falha;
    if (FStatusFalha == StatusSemConcentrador || FStatusFalha == StatusFalhaBanco)
        return TEstadoBandeja::TentandoDeNovo;
    return Conectado() ? TEstadoBandeja::Capturando : TEstadoBandeja::Parado;
}

void TfrmConfig::TrayIcon1MouseMove()
{
    FBandeja->DefinirEstado(EstadoBandeja());
    FBandeja->DefinirDica(DicaBandeja(StatusAtual(), FMotor.EmEspera(), FMotor.UltimoGravado(), FAvisoConfig));
}

void TfrmConfig::AtualizarEstadoFila()
{
    ui->lblEstado->setText(TextoEstadoFila(FMotor.EmEspera(), FMotor.UltimoGravado()));
    // The box counts what waits as it changes.
    if (FBancoDesde.isValid())
        FCaixaBanco.Atualizar(TextoCaixaBanco(FMotivoBanco, FBancoDesde, FMotor.EmEspera()));
    TrayIcon1MouseMove();
}

void TfrmConfig::FalhaBanco(const QString& AMotivo, bool AMostrar)
{
    if (!FBancoDesde.isValid())
        FBancoDesde = QDateTime::currentDateTime();
    FMotivoBanco = AMotivo;
    const QString texto = TextoCaixaBanco(FMotivoBanco, FBancoDesde, FMotor.EmEspera());
    // A look that finds it away only keeps an open box up to date; the box opens once per
    // outage, when a fuelling could not be stored.
    if (AMostrar)
        FCaixaBanco.Mostrar(texto);
    else
        FCaixaBanco.Atualizar(texto);
}

void TfrmConfig::FimFalhaBanco()
{
    FBancoDesde = QDateTime();
    FMotivoBanco.clear();
    FCaixaBanco.Fechar();
}

void TfrmConfig::MostrarConfigGuardada()
{
    const QString guardado = TCryptIniFile::InvalidoGuardadoEm();
    if (guardado.isEmpty())
        return;
    FAvisoConfig = TextoConfigGuardada(guardado);
    // Under the last button, where the window grows to hold it; the whole path on hovering.
    auto* aviso = new QLabel(FAvisoConfig, this);
    aviso->setObjectName(QStringLiteral("lblAvisoConfig"));
    aviso->setToolTip(QDir::toNativeSeparators(guardado));
    aviso->setWordWrap(true);
    QPalette paleta = aviso->palette();
    paleta.setColor(QPalette::WindowText, Qt::darkRed);
    aviso->setPalette(paleta);
    const QRect acima = ui->btnEditarConfig->geometry();
    const int altura = aviso->heightForWidth(acima.width());
    aviso->setGeometry(acima.x(), acima.bottom() + 6, acima.width(), altura);
    aviso->show();
    setFixedSize(width(), aviso->geometry().bottom() + 8);
    TrayIcon1MouseMove();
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

QString TfrmConfig::TituloBalao() const { return FBandeja->TituloBalao(); }

QString TfrmConfig::TextoBalao() const { return FBandeja->TextoBalao(); }

quint16 TfrmConfig::PortaComandoAtual() const { return FMotor.Servidor().Porta(); }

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
    if (&AControles == &FControls)
        FTecnico = AHabilitar;
}

void TfrmConfig::MostrarCabecaDanificada(bool AMostrar)
{
    if (!btnPularDanificado) {
        if (!AMostrar)
            return;
        btnPularDanificado = new QPushButton(QStringLiteral("Pular registro danificado"), this);
        btnPularDanificado->setObjectName(QStringLiteral("btnPularDanificado"));
        connect(btnPularDanificado, &QPushButton::clicked, this, &TfrmConfig::btnPularDanificadoClick);
    }
    if (AMostrar == !btnPularDanificado->isHidden())
        return;
    if (AMostrar) {
        // Under everything else, where the window grows to hold it.
        FAlturaSemPular = height();
        const QRect modelo = ui->btnEditarConfig->geometry();
        btnPularDanificado->setGeometry(modelo.x(), FAlturaSemPular, modelo.width(), modelo.height());
        btnPularDanificado->show();
        setFixedSize(width(), FAlturaSemPular + modelo.height() + 8);
    } else {
        btnPularDanificado->hide();
        setFixedSize(width(), FAlturaSemPular);
    }
}

void TfrmConfig::btnPularDanificadoClick()
{
    // The concentrator holds the only copy: nothing is skipped without a technician.
    if (!FTecnico) {
        ExibirMensagem(QStringLiteral("Somente o técnico pode pular o registro danificado: entre em \"Editar "
                                      "Configurações\" primeiro."),
                       QStringLiteral("Atenção"), QMessageBox::Warning, QMessageBox::Ok);
        return;
    }
    if (ExibirMensagem(QStringLiteral("Pular o registro danificado do concentrador? A leitura dele fica guardada "
                                      "na fila de abastecimentos."),
                       QStringLiteral("Confirmação"), QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString tecnico = ConfigTexto(mcLer, QStringLiteral("NomeUsuario"), QString()).trimmed();
    if (tecnico.isEmpty())
        tecnico = QStringLiteral("técnico");
    FMotor.PularCabecaDanificada(tecnico);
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

bool TfrmConfig::Conectado() const { return FMotor.Conectado(); }

QString TfrmConfig::ParametroConexao() const
{
    return ModoSerialAtivo() ? QString::number(ui->cbxComPort->currentIndex() + 1) : LerEnderecoIP();
}

void TfrmConfig::btnSerialClick()
{
    if (ModoSerialAtivo()) {
        FEdtIp->hide();
        bool numero = false;
        FPortaPosta = ui->cbxComPort->currentIndex();
        const int porta = ConfigTexto(mcLer, QStringLiteral("PortaCOM"), QString()).toInt(&numero);
        ui->cbxComPort->setCurrentIndex(numero && porta >= 1 && porta <= 9 ? porta - 1 : 0);
        FPortaPosta = ui->cbxComPort->currentIndex();
        FOpcoesJanela.Conhecer(QStringLiteral("PortaCOM"));
        ui->cbxComPort->show();
        if (ui->cbxComPort->isEnabled() && isVisible())
            ui->cbxComPort->setFocus();
    } else {
        ui->cbxComPort->hide();
        FIpPosto = LerEnderecoIP();
        const QString ip = ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1"));
        FEdtIp->show();
        FEdtIp->setText(ip);
        FIpPosto = LerEnderecoIP();
        FOpcoesJanela.Conhecer(QStringLiteral("IPConcentrador"));
        FEdtIp->setFocus();
    }
    // A new concentrator object for the mode; an open link closes, and the engine says so.
    FMotor.DefinirModo(ModoSerialAtivo());
    FMotor.DefinirParametro(ParametroConexao());
}

void TfrmConfig::btnConectarClick()
{
    // One attempt at a time; the window stays responsive while it runs.
    if (FMotor.ConectandoPeloOperador())
        return;
    if (Conectado()) {
        FMotor.Desconectar();
        return;
    }
    setCursor(Qt::BusyCursor);
    ui->shpGanvo->DefinirCor(Cores::Amarelo);
    FMotor.Conectar(ParametroConexao());
}

void TfrmConfig::ConexaoTentada(bool AConectado, const QString& AParametro, bool AOperador)
{
    if (AOperador)
        FimEspera();
    if (AConectado) {
        FCaixaConcentrador.Fechar();
        AtualizarEstadoConexao(true);
        return;
    }
    // As the button, without raising the window every time supervision tries.
    ui->shpGanvo->DefinirCor(Cores::Vermelho);
    AvisarFalha(StatusSemConcentrador, QStringLiteral("Não foi possível conectar ao concentrador (%1).").arg(AParametro));
    if (AOperador)
        MostrarJanela();
}

void TfrmConfig::FimEspera()
{
    if (!FMotor.ConectandoPeloOperador() && !FConsultando)
        unsetCursor();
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
    if (AConectado) {
        if (FStatusFalha == StatusSemConcentrador)
            LimparFalha();
    } else {
        if (!FMotor.BancoFalhando())
            ui->shpDatabase->DefinirCor(Cores::Cinza);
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
    ui->shpResposta->DefinirCor(Cores::Amarelo);
    FConsultando = true;
    setCursor(Qt::BusyCursor);
    FMotor.ConsultarPreco(ui->edtPPL->text());
}

void TfrmConfig::PrecoConsultado(double APreco)
{
    FConsultando = false;
    FimEspera();
    if (APreco > 0) {
        ui->edtResultado->setText(FormatarPrecoPorLitro(APreco / 1000));
        ui->shpResposta->DefinirCor(Cores::Lima);
    } else {
        ui->edtResultado->setText(QStringLiteral("Sem resposta"));
        ui->shpResposta->DefinirCor(Cores::Vermelho);
    }
    tmrResposta->start();
    if (std::exchange(FConsultaPorEnter, false)) {
        ui->edtPPL->selectAll();
        ui->shpResposta->DefinirCor(Conectado() ? Cores::Cinza : Cores::Vermelho);
    }
}

bool TfrmConfig::edtPPLKeyPress(QKeyEvent* AEvento)
{
    if (AEvento->key() != Qt::Key_Return && AEvento->key() != Qt::Key_Enter)
        return false;
    ui->shpResposta->DefinirCor(Cores::Lima);
    FConsultaPorEnter = true;
    btnConsultarClick();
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

bool TfrmConfig::CapturaAtiva() const { return FMotor.Conectado(); }

void TfrmConfig::ExibirErro(const QString& AMensagem)
{
    // Never a box inside the tick: it would stop capture until somebody answers it.
    constexpr int MaxPendentes = 20;
    if (FErrosPendentes.size() < MaxPendentes)
        FErrosPendentes << AMensagem;
    else
        GravarLog(TextoErroPadrao(AMensagem));
    FBandeja->Balao(TextoErroPadrao(AMensagem), QSystemTrayIcon::Critical);
    QTimer::singleShot(0, this, &TfrmConfig::MostrarErrosPendentes);
}

void TfrmConfig::MostrarErrosPendentes()
{
    if (FMostrandoErros || FErrosPendentes.isEmpty())
        return;
    // Another box of the program is open (one at a time): look again shortly.
    if (ErroPadraoAberto()) {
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
    const bool nova = AStatus != FStatusFalha || TextoErroPadrao(AMotivo) != FBandeja->TextoBalao();
    FStatusFalha = AStatus;
    TrayIcon1MouseMove();
    if (!nova)
        return;
    FBandeja->Balao(TextoErroPadrao(AMotivo), QSystemTrayIcon::Warning);
}

void TfrmConfig::LimparFalha()
{
    FStatusFalha.clear();
    TrayIcon1MouseMove();
}
