// The technician's log-in dialog that unlocks the settings controls of the main window.
// The check itself belongs to the main window (ButtonOkClick), which reaches the fields
// through the current dialog, frmSenhaAcesso.
#pragma once

#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>

#include <memory>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class TfrmSenhaAcesso;
}

class TfrmSenhaAcesso : public QDialog {
    Q_OBJECT

public:
    explicit TfrmSenhaAcesso(QWidget* AParent = nullptr);
    ~TfrmSenhaAcesso() override;

    // Centres the dialog on AJanela when it is shown (the main window); none = Qt's placing.
    // The dialog is also kept in front of it by the window manager.
    void CentralizarSobre(QWidget* AJanela);

    // After too many wrong entries: no entry is checked for AMs; the dialog says how long is
    // left and "Entrar" is disabled until then.
    void IniciarEspera(qint64 AMs);
    bool EmEspera() const;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtUserName = nullptr;
    QLineEdit* edtPassword = nullptr;
    QCheckBox* chkRememberUserName = nullptr;
    QPushButton* btnOK = nullptr;
    QLabel* lblEspera = nullptr;

protected:
    bool eventFilter(QObject* AObjeto, QEvent* AEvento) override;
    void keyPressEvent(QKeyEvent* AEvento) override;
    void showEvent(QShowEvent* AEvento) override;

private:
    // Enter in the password field clicks "Entrar"; other keys pass. True when swallowed.
    bool edtPasswordKeyPress(QKeyEvent* AEvento);

    void AtualizarEspera();

    std::unique_ptr<Ui::TfrmSenhaAcesso> FUi;
    QPointer<QWidget> FJanelaCentro;
    class QTimer* FRelogioEspera = nullptr;
    QDeadlineTimer FFimEspera;
};

// The dialog currently open (or the hidden one made at start-up). Cleared when it is released.
extern QPointer<TfrmSenhaAcesso> frmSenhaAcesso;
