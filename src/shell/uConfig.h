// The main window TfrmConfig: lamps, connection panel, price query and option switches, and
// what the tray (TBandeja) shows while the window is hidden. It shows what the engine
// reports and asks the engine for every action; it never calls the concentrator, the local
// queue or the database itself, and never waits for them.
#pragma once

#include "capture/uInterfaces.h"
#include "servico/uMotor.h"
#include "shell/uCaixaFalha.h"
#include "shell/uIconeEstado.h"
#include "shell/uOpcoesJanela.h"
#include "shell/uTextosJanela.h"

#include <QColor>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QMessageBox>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QAction;
class QCheckBox;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class TBandeja;
class TEditIP;

namespace Ui {
class TfrmConfig;
}

class TfrmConfig : public QWidget {
    Q_OBJECT

public:
    // AMotor, already made and started, outlives the window.
    explicit TfrmConfig(TMotor& AMotor, QWidget* AParent = nullptr);
    ~TfrmConfig() override;

    bool ModoSerialAtivo() const;
    // The address control's text, at most 255 characters.
    QString LerEnderecoIP() const;
    // A message box owned by this window; the button pressed.
    QMessageBox::StandardButton ExibirMensagem(const QString& ATexto, const QString& ACaption,
                                               QMessageBox::Icon AIcone, QMessageBox::StandardButtons ABotoes,
                                               QMessageBox::StandardButton APadrao = QMessageBox::NoButton);
    // Sets the enabled state of every control of AControles, in order, then of the address control.
    void HabilitarControles(const QList<QWidget*>& AControles, bool AHabilitar);
    // The top-left corner of a window of outer size AJanela, 10 pixels from the right and
    // bottom of a work area taken to start at the screen's origin.
    static QPoint PosicaoJanela(const QRect& AAreaTrabalho, const QSize& AJanela);

    // The platform has no notification area: the window is shown, the reason said once, and
    // from now on closing the window asks as "Fechar" does and minimises it instead of hiding.
    void SemBandeja();

    // The link is up, so the engine reads the concentrator into the queue.
    bool CapturaAtiva() const;
    // A connect asked from the window has not answered yet.
    bool Conectando() const { return FMotor.ConectandoPeloOperador(); }
    TMotor& Motor() { return FMotor; }
    TSupervisor& Supervisor() { return FMotor.Supervisor(); }
    // The status word of the tray hint ("Ativo", "Inativo", or the failure in words).
    QString StatusAtual() const;
    // What the mark on the tray icon shows.
    TEstadoBandeja EstadoBandeja() const;

    // The command server's port in use.
    quint16 PortaComandoAtual() const;
    // The last balloon shown by the tray icon (title, text).
    QString TituloBalao() const;
    QString TextoBalao() const;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Mostrar1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Fechar1 = nullptr;
    QTimer* tmrResposta = nullptr;

    // The form's controls, the address control and the nine controls of the lock.
    Ui::TfrmConfig* ui = nullptr;
    TEditIP* FEdtIp = nullptr;
    QList<QWidget*> FControls;
    // Shown while the concentrator's head stays damaged; only a logged-in technician's click,
    // confirmed, asks the engine to skip it.
    QPushButton* btnPularDanificado = nullptr;

public slots:
    void btnSerialClick();
    void btnConectarClick();
    void btnConsultarClick();
    void tmrRespostaTimer();
    void Fechar1Click();
    // "Fechar" already confirmed: the end asked from outside (GanvoCBC --encerrar, the installer).
    void EncerrarSemPergunta();
    void Mostrar1Click();
    void TrayIcon1DblClick();
    // Refreshes the tray hint; run whenever the connection state may have changed.
    void TrayIcon1MouseMove();

    // Wrong entries in the log-in dialog: after the third, no entry is checked for this long,
    // doubled after every further one (tests shorten it).
    void DefinirEsperaSenha(qint64 AMs) { FEsperaSenhaMs = AMs; }
    // What is left of the current wait, 0 when entries are checked.
    qint64 EsperaSenhaRestante() const;

    // The technician lock (uConfigAcesso.cpp).
    void btnEditarConfigClick();
    void ButtonOkClick();
    void chkStartWithWinClick();
    void btnPularDanificadoClick();

signals:
    // The real close has finished: the program ends.
    void Encerrado();

protected:
    void showEvent(QShowEvent* AEvento) override;
    void closeEvent(QCloseEvent* AEvento) override;
    bool eventFilter(QObject* AObjeto, QEvent* AEvento) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose(QCloseEvent* AEvento);
    void CarregarPortasCOM();
    void AplicarModoSerial();
    // Reads the Boolean setting AChave into ACaixa, held by the window from now on.
    void CarregarOpcao(QCheckBox* ACaixa, const QString& AChave);
    void Posicionar();
    void MostrarJanela();
    bool edtPPLKeyPress(QKeyEvent* AEvento);
    // "Confirma o encerramento do ganvo?" answered Yes.
    bool ConfirmarEncerramento();
    // No notification area to hide into, now.
    bool SemBandejaAgora() const;
    bool Conectado() const;
    // The address or COM port number the link uses.
    QString ParametroConexao() const;
    // Caption, lamps and enabled states of a connect or disconnect.
    void AtualizarEstadoConexao(bool AConectado);
    // The engine's reports.
    void LigarMotor();
    void ConexaoTentada(bool AConectado, const QString& AParametro, bool AOperador);
    void PrecoConsultado(double APreco);
    void FimEspera();
    // The switches, as the engine reads them.
    void EnviarOpcoes();
    // An error of the engine: kept, and shown in the standard error box once the handler has
    // returned, one box at a time, with a tray balloon.
    void ExibirErro(const QString& AMensagem);
    void MostrarErrosPendentes();
    // A notice in words: a tray balloon, and the hint's status word until the state changes.
    void AvisarFalha(const QString& AStatus, const QString& AMotivo);
    void LimparFalha();
    // lblEstado and the hint, from the queue's state as the engine last reported it.
    void AtualizarEstadoFila();
    // The database's outage: begun (or its reason changed), seen by a store or only by a
    // look, and over.
    void FalhaBanco(const QString& AMotivo, bool AMostrar);
    void FimFalhaBanco();
    // The settings file found invalid at the start: a line under the window's buttons.
    void MostrarConfigGuardada();

    TOpcoesJanela FOpcoesJanela;
    // What the program last put in the address control and the port list, to tell the
    // operator's change from it.
    QString FIpPosto;
    int FPortaPosta = -1;
    int FEntradasRecusadas = 0;
    qint64 FEsperaSenhaMs = 30000;
    QDeadlineTimer FFimEsperaSenha;
    bool FCanClose = false;
    bool FSemBandeja = false;
    // The close under way was asked for through "Fechar", already confirmed or refused.
    bool FFecharRespondido = false;
    bool FPosicionadoAposExibir = false;
    TMotor& FMotor;
    // A price query asked from here is under way: the window shows it waits.
    bool FConsultando = false;
    bool FConsultaPorEnter = false;
    QStringList FErrosPendentes;
    bool FMostrandoErros = false;
    QString FStatusFalha;
    // The lock is open (the technician logged in since the window was last shown).
    bool FTecnico = false;
    // The window's height without the skip button.
    int FAlturaSemPular = 0;
    void MostrarCabecaDanificada(bool AMostrar);
    TBandeja* FBandeja = nullptr;
    TCaixaFalha FCaixaBanco{NomeCaixaBanco, this};
    TCaixaFalha FCaixaConcentrador{NomeCaixaConcentrador, this};
    // Since when the database has been away (invalid while it answers), and why, last said.
    QDateTime FBancoDesde;
    QString FMotivoBanco;
    // The notice of a settings file set aside at the start (empty when none), for the hint.
    QString FAvisoConfig;
};
