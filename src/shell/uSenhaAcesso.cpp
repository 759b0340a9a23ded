#include "shell/uSenhaAcesso.h"

#include "ui_uSenhaAcesso.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

QPointer<TfrmSenhaAcesso> frmSenhaAcesso;

TfrmSenhaAcesso::TfrmSenhaAcesso(QWidget* AParent)
    : QDialog(AParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      FUi(std::make_unique<Ui::TfrmSenhaAcesso>())
{
    FUi->setupUi(this);
    // The form is laid out in pixels for an 11-pixel Tahoma; points would scale with the DPI.
    QFont fonte = font();
    fonte.setPixelSize(11);
    setFont(fonte);
    // 16 px wider than the form was drawn, contents centred: window managers that draw every
    // title button whatever the hints (openbox) otherwise cut the title to "Senha d…acesso".
    setFixedSize(232, 198);

    Label1 = FUi->Label1;
    Label2 = FUi->Label2;
    edtUserName = FUi->edtUserName;
    edtPassword = FUi->edtPassword;
    chkRememberUserName = FUi->chkRememberUserName;
    btnOK = FUi->btnOK;

    edtPassword->installEventFilter(this);

    // Between the check box and "Entrar"; shown only while entries are held back.
    lblEspera = new QLabel(this);
    lblEspera->setObjectName(QStringLiteral("lblEspera"));
    lblEspera->setGeometry(28, 137, 177, 14);
    lblEspera->hide();
    FRelogioEspera = new QTimer(this);
    FRelogioEspera->setInterval(1000);
    connect(FRelogioEspera, &QTimer::timeout, this, &TfrmSenhaAcesso::AtualizarEspera);
}

TfrmSenhaAcesso::~TfrmSenhaAcesso() = default;

void TfrmSenhaAcesso::CentralizarSobre(QWidget* AJanela)
{
    FJanelaCentro = AJanela;
    // Still a window of its own (no owner), but the window manager keeps it above the main
    // window, also after a message box of the main window was answered.
    if (AJanela && AJanela->window()->windowHandle()) {
        winId();
        windowHandle()->setTransientParent(AJanela->window()->windowHandle());
    }
}

void TfrmSenhaAcesso::IniciarEspera(qint64 AMs)
{
    FFimEspera = QDeadlineTimer(AMs);
    AtualizarEspera();
    FRelogioEspera->start();
}

bool TfrmSenhaAcesso::EmEspera() const { return !FFimEspera.hasExpired(); }

void TfrmSenhaAcesso::AtualizarEspera()
{
    if (FFimEspera.hasExpired()) {
        FRelogioEspera->stop();
        lblEspera->hide();
        btnOK->setEnabled(true);
        return;
    }
    const qint64 segundos = (FFimEspera.remainingTime() + 999) / 1000;
    lblEspera->setText(QStringLiteral("Tente de novo em %1 s.").arg(segundos));
    lblEspera->show();
    btnOK->setEnabled(false);
}

bool TfrmSenhaAcesso::edtPasswordKeyPress(QKeyEvent* AEvento)
{
    if (AEvento->key() != Qt::Key_Return && AEvento->key() != Qt::Key_Enter)
        return false;
    btnOK->click();
    return true;
}

bool TfrmSenhaAcesso::eventFilter(QObject* AObjeto, QEvent* AEvento)
{
    if (AObjeto == edtPassword && AEvento->type() == QEvent::KeyPress &&
        edtPasswordKeyPress(static_cast<QKeyEvent*>(AEvento)))
        return true;
    return QDialog::eventFilter(AObjeto, AEvento);
}

void TfrmSenhaAcesso::keyPressEvent(QKeyEvent* AEvento)
{
    // The dialog has no cancel button: it closes by a good entry or by its close box only.
    if (AEvento->key() == Qt::Key_Escape && AEvento->modifiers() == Qt::NoModifier) {
        AEvento->accept();
        return;
    }
    QDialog::keyPressEvent(AEvento);
}

void TfrmSenhaAcesso::showEvent(QShowEvent* AEvento)
{
    if (FJanelaCentro && FJanelaCentro->isVisible()) {
        QRect area = frameGeometry();
        area.moveCenter(FJanelaCentro->frameGeometry().center());
        // Kept on the screen when the main window sits at its edge.
        if (const QScreen* tela = FJanelaCentro->screen()) {
            const QRect disponivel = tela->availableGeometry();
            area.moveLeft(std::max(disponivel.left(), std::min(area.left(), disponivel.right() - area.width() + 1)));
            area.moveTop(std::max(disponivel.top(), std::min(area.top(), disponivel.bottom() - area.height() + 1)));
        }
        move(area.topLeft());
    }
    QDialog::showEvent(AEvento);
}
