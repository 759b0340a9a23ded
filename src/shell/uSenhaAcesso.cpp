#include "shell/uSenhaAcesso.h"

#include "ui_uSenhaAcesso.h"

#include <QKeyEvent>
#include <QScreen>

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
    setFixedSize(216, 198);

    Label1 = FUi->Label1;
    Label2 = FUi->Label2;
    edtUserName = FUi->edtUserName;
    edtPassword = FUi->edtPassword;
    chkRememberUserName = FUi->chkRememberUserName;
    btnOK = FUi->btnOK;

    edtPassword->installEventFilter(this);
}

TfrmSenhaAcesso::~TfrmSenhaAcesso() = default;

void TfrmSenhaAcesso::CentralizarSobre(QWidget* AJanela) { FJanelaCentro = AJanela; }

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
