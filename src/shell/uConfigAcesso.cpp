// The technician lock of the main window: opening the log-in dialog, checking an entry
// and the start-at-logon switch.
#include "shell/uConfig.h"

#include "settings/uConfiguracoes.h"
#include "regional/TextoParaLog.h"
#include "settings/uLog.h"
#include "settings/uSenhaDoDia.h"
#include "shell/uInicializacao.h"
#include "shell/uSenhaAcesso.h"

#include "ui_uConfig.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace {

// Blanks and control characters (codes up to 32) removed from both ends.
QString Aparar(const QString& ATexto)
{
    qsizetype inicio = 0;
    qsizetype fim = ATexto.size();
    while (inicio < fim && ATexto.at(inicio).unicode() <= u' ')
        ++inicio;
    while (fim > inicio && ATexto.at(fim - 1).unicode() <= u' ')
        --fim;
    return ATexto.mid(inicio, fim - inicio);
}

// Equal without regard to the case of ASCII letters only; other characters must match exactly.
bool IguaisSemCaixa(const QString& A, const QString& B)
{
    if (A.size() != B.size())
        return false;
    const auto minuscula = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    for (qsizetype i = 0; i < A.size(); ++i)
        if (minuscula(A.at(i).unicode()) != minuscula(B.at(i).unicode()))
            return false;
    return true;
}

// Entries checked freely before the waits begin, and the longest wait.
constexpr int EntradasLivres = 3;
constexpr qint64 EsperaMaximaMs = 60 * 60 * 1000;

}  // namespace

qint64 TfrmConfig::EsperaSenhaRestante() const
{
    return FFimEsperaSenha.hasExpired() ? 0 : FFimEsperaSenha.remainingTime();
}

void TfrmConfig::btnEditarConfigClick()
{
    // A new dialog at every opening, released however it closes (also when a step fails).
    const auto dialogo = std::make_unique<TfrmSenhaAcesso>();
    frmSenhaAcesso = dialogo.get();
    dialogo->CentralizarSobre(this);

    dialogo->chkRememberUserName->setChecked(ConfigBooleano(mcLer, QStringLiteral("LembrarUsuario"), false));
    if (dialogo->chkRememberUserName->isChecked()) {
        dialogo->edtUserName->setText(ConfigTexto(mcLer, QStringLiteral("NomeUsuario"), QString()));
        // Typing starts in the password field.
        dialogo->edtPassword->setFocus();
    }
    connect(dialogo->btnOK, &QPushButton::clicked, this, &TfrmConfig::ButtonOkClick);
    if (const qint64 restante = EsperaSenhaRestante(); restante > 0)
        dialogo->IniciarEspera(restante);
    dialogo->exec();
}

void TfrmConfig::ButtonOkClick()
{
    TfrmSenhaAcesso* dialogo = frmSenhaAcesso;
    if (!dialogo)
        return;
    // While a wait runs no entry is checked, so the day code cannot be guessed by trying.
    if (const qint64 restante = EsperaSenhaRestante(); restante > 0) {
        dialogo->IniciarEspera(restante);
        return;
    }
    const QString usuario = Aparar(dialogo->edtUserName->text());
    const QString senha = Aparar(dialogo->edtPassword->text());

    // The day code is worked out only for the technician's name: a missing or too recent base
    // date shows its error to the technician, not to whoever tries a name.
    const bool aceito =
        IguaisSemCaixa(usuario, ConfigTexto(mcLer, QStringLiteral("UsuarioTecnico"), QStringLiteral("qvx"))) &&
        IguaisSemCaixa(senha, SenhaDoDia());
    if (!aceito) {
        ++FEntradasRecusadas;
        qint64 espera = 0;
        if (FEntradasRecusadas >= EntradasLivres) {
            espera = FEsperaSenhaMs;
            for (int i = EntradasLivres; i < FEntradasRecusadas && espera < EsperaMaximaMs; ++i)
                espera *= 2;
            espera = std::min(espera, EsperaMaximaMs);
            FFimEsperaSenha = QDeadlineTimer(espera);
        }
        ExibirMensagem(QStringLiteral("Usuário e/ou senha incorreto(s)."), QStringLiteral("Atenção"),
                       QMessageBox::Warning, QMessageBox::Ok);
        if (frmSenhaAcesso == dialogo) {
            // Back in front of the main window, whose box it was.
            dialogo->raise();
            dialogo->activateWindow();
            dialogo->edtUserName->setFocus();
            if (const qint64 restante = EsperaSenhaRestante(); restante > 0)
                dialogo->IniciarEspera(restante);
        }
        // The name tried, never the code.
        QString linha = QStringLiteral("Senha de acesso: entrada recusada para o usuário \"%1\"").arg(TextoParaLog(usuario, 64));
        if (espera > 0)
            linha += QStringLiteral("; próxima tentativa em %1 s").arg((espera + 999) / 1000);
        GravarLog(linha);
        return;
    }
    FEntradasRecusadas = 0;
    FFimEsperaSenha = QDeadlineTimer();
    GravarLogSemFalha(QStringLiteral("Senha de acesso: entrada do técnico \"%1\"").arg(TextoParaLog(usuario, 64)));

    HabilitarControles(FControls, true);
    ConfigBooleano(mcGravar, QStringLiteral("LembrarUsuario"), dialogo->chkRememberUserName->isChecked());
    // Stored even when the box is clear: the box only decides whether it is offered next time.
    ConfigTexto(mcGravar, QStringLiteral("NomeUsuario"), usuario);
    dialogo->done(QDialog::Accepted);
}

void TfrmConfig::chkStartWithWinClick()
{
    // Loading "Inicializar" into a locked box must not touch the entry.
    if (!ui->chkStartWithWin->isEnabled())
        return;
    InicializarComWindows(ui->chkStartWithWin->isChecked() ? tiAdicionar : tiRemover);
}
