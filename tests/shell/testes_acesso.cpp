// The technician lock: the log-in dialog on the real main window, the day code check, the
// locking of the settings controls and the start-at-logon switch.
#include "uAmbienteJanela.h"

#include "comum/uEmuladorTeste.h"
#include "platform/platform.h"
#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"
#include "settings/uSenhaDoDia.h"
#include "shell/uAplicacao.h"
#include "shell/uConfig.h"
#include "shell/uEditIP.h"
#include "shell/uInicializacao.h"
#include "shell/uSenhaAcesso.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
// The unnamed value of HKLM's Run key; a null text when there is none.
QString ValorRun()
{
    // RegGetValueW counts in bytes, so the size passed is that of the whole array: twice its 1024
    // characters, as Windows' wchar_t takes two bytes.
    wchar_t dados[1024] = {};
    DWORD tamanho = sizeof dados;
    // A null value name selects the key's unnamed value. RRF_RT_REG_SZ accepts plain text alone,
    // so a value of another type ends in the null text just as a missing one does.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", nullptr,
                     RRF_RT_REG_SZ, nullptr, dados, &tamanho) != ERROR_SUCCESS)
        return QString();
    // A value that exists but is empty gives a text that is empty and not null, which is how a
    // caller tells it from a missing one.
    return QString::fromWCharArray(dados);
}
#endif

// init() stores this date in the settings and CodigoDeHoje() computes from it, so both sides of
// the check start from the same base. It has to lie at least twelve months back, or SenhaDoDia()
// throws.
const QDate BaseSenha(2020, 3, 15);
// Object names, looked up with findChild() by ConferirTrancamento(). The address control is not
// among them: the window gives it through its FEdtIp pointer.
const QString NomesControles[] = {
    QStringLiteral("btnConectar"),      QStringLiteral("chkStartWithWin"),  QStringLiteral("chkIniciarLeitura"),
    QStringLiteral("chkIdentVend"),     QStringLiteral("chkCalcularLitros"), QStringLiteral("chkMoverPonteiro"),
    QStringLiteral("btnSerial"),        QStringLiteral("btnLAN"),            QStringLiteral("cbxComPort"),
};
// One text for a wrong name and a wrong code alike, so the box does not tell which of the two was
// refused.
const QString TextoRecusa = QStringLiteral("Usuário e/ou senha incorreto(s).");

// A file that cannot be opened gives a null text, so a check for some content in it fails instead
// of stopping the program.
QString LerArquivo(const QString& ACaminho)
{
    QFile f(ACaminho);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The bytes undecoded, for comparing a file before and after an action. Missing and empty files
// both give an empty array and so compare equal.
QByteArray BytesArquivo(const QString& ACaminho)
{
    QFile f(ACaminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString NomeExecutavel() { return QFileInfo(QString::fromStdString(Plataforma::CaminhoExecutavel())).fileName(); }

// The two-argument form takes the base date directly, so the expected code does not depend on what
// the settings file holds at that moment.
QString CodigoDeHoje() { return SenhaDoDia(QDate::currentDate(), BaseSenha); }

// Runs AAcao on the next modal window other than AExceto, looked for every 20 ms for up to 10 s.
// The action may open modal windows of its own.
void AoAbrirModal(std::function<void(QWidget*)> AAcao, QWidget* AExceto = nullptr)
{
    // On the heap and without a parent, because this function returns long before the timer fires.
    // The callback releases it.
    auto* relogio = new QTimer;
    // Shared, because the callback copies what it captures and outlives this call; the clock goes
    // away with the last copy.
    auto decorrido = std::make_shared<QElapsedTimer>();
    decorrido->start();
    relogio->setInterval(20);
    // The timeouts are delivered by whatever event loop is running, including the one a modal
    // window runs while the code that opened it waits. That is how the action gets to act on a
    // window that blocks its opener. What AAcao captured by reference must still exist when it
    // runs.
    QObject::connect(relogio, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool aberto = modal && modal != AExceto && modal->isVisible();
        // With nothing open at 9980 ms it goes on waiting. From 10000 ms on it falls through,
        // stops the timer and skips the action, so a flag the action would have set keeps its
        // first value.
        if (!aberto && decorrido->elapsed() < 10000)
            return;
        // Stopped before the action runs: the action may spin event loops for longer than 20 ms,
        // and a live timer would then call it a second time from inside itself.
        relogio->stop();
        // Deferred, because the timer is still emitting the signal that runs this code and may not
        // be destroyed under it.
        relogio->deleteLater();
        if (aberto)
            AAcao(modal);
    });
    relogio->start();
}

// What a message box showed before the helper pressed its OK button.
struct TCaixaVista {
    // True only when the window found was a QMessageBox. Another kind of modal window leaves it
    // false, although its name, title and owner are still recorded.
    bool Vista = false;
    QString Nome, Titulo, Texto;
    QMessageBox::Icon Icone = QMessageBox::NoIcon;
    QWidget* Dono = nullptr;
};

// Must be called before the action that opens the box, since that action does not return until the
// box is closed. AVista is filled later, by reference, and has to live until then. AExceto is
// normally the log-in dialog: it is modal itself and would otherwise be taken for the box at the
// first tick.
void AoAbrirCaixa(TCaixaVista& AVista, QWidget* AExceto)
{
    AoAbrirModal(
        [&AVista](QWidget* AModal) {
            auto* caixa = qobject_cast<QMessageBox*>(AModal);
            // Everything is copied before the click below, which ends the box and may destroy it.
            AVista.Vista = caixa != nullptr;
            AVista.Nome = AModal->objectName();
            AVista.Titulo = AModal->windowTitle();
            AVista.Dono = AModal->parentWidget();
            if (caixa) {
                AVista.Texto = caixa->text();
                AVista.Icone = caixa->icon();
                caixa->button(QMessageBox::Ok)->click();
            } else {
                // An unexpected window is closed too, otherwise its event loop would hold the test
                // forever.
                AModal->close();
            }
        },
        AExceto);
}

}  // namespace

class TestesAcesso : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dialogoComoDesenhado();
    void enterNaSenhaClicaEntrar_data();
    void enterNaSenhaClicaEntrar();

    void aberturaLembraONome_data();
    void aberturaLembraONome();
    void entradaAceita_data();
    void entradaAceita();
    void codigoDoGanvoConfigDestrava();
    void entradaRecusada_data();
    void entradaRecusada();
    void caixaDeFecharDeixaTrancado();
    void esperaDepoisDeTresRecusas();
    void destravaTudoMesmoConectado();
    void mostrarDeNovoTranca();
    void codigoNaoCalculavel_data();
    void codigoNaoCalculavel();

    void entradaDeInicializacaoGravadaEDesativada();
    void tipoDesconhecidoNaoGrava();
    void pastaSemDireitoDaErro();
    void inicializarSoComControlesDestravados();
    void inicializarSemDireitoMostraErro();

    void erroDeOutraLinhaVaiParaAJanela();

private:
    // A fresh main window over the settings of this test, shown (which locks it).
    TfrmConfig& Janela();
    // Null before Janela() has run, and also when the name exists but belongs to another class
    // than T. Plain QWidget is enough for checking whether a control is enabled.
    template <class T = QWidget>
    T* Controle(const QString& ANome) const
    {
        return FJanela ? FJanela->findChild<T*>(ANome) : nullptr;
    }
    // Opens the log-in dialog with "Editar configurações", runs AAcao on it and then closes it
    // with its close box if it is still open. False when no dialog opened.
    bool Editar(const std::function<void(TfrmSenhaAcesso*)>& AAcao);
    // Types the entry and presses "Entrar" (or Enter in the password field).
    static void Entrar(TfrmSenhaAcesso* ADialogo, const QString& AUsuario, const QString& ASenha, bool AEnter = false);
    void Destravar();
    // Every one of the nine controls and the address control has AHabilitado.
    void ConferirTrancamento(bool AHabilitado);

    // Holds the settings, the log and the autostart folder, and so must outlive FPrograma, which
    // works on them.
    std::unique_ptr<QTemporaryDir> FPasta;
    // The engine and the window over it; FJanela is that window.
    std::unique_ptr<TJanelaTeste> FPrograma;
    // Not owned: it points into FPrograma and is cleared before that is reset, so that Controle()
    // cannot reach a destroyed window.
    TfrmConfig* FJanela = nullptr;
    QString FArquivo;
};

// Points settings, log and autostart at a new temporary folder, so no run sees what another one
// stored. The window is not built here, since many tests add settings first.
void TestesAcesso::init()
{
    FPasta = std::make_unique<QTemporaryDir>();
    QVERIFY(FPasta->isValid());
    FArquivo = FPasta->filePath(QStringLiteral("config.ini"));
    DefinirArquivoConfig(FArquivo);
    DefinirArquivoLog(FPasta->filePath(QStringLiteral("GanvoCBC.log")));
    // Set again for every run because a row may have switched to the United States settings. The
    // base date below is day-first text and is read back by these settings.
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    // The folder is named but not created, which lets a test prove that nothing was written by
    // checking that it does not exist.
    DefinirPastaAutostart(FPasta->filePath(QStringLiteral("xdg/autostart")));
    // Stored as the installer stores it: protected.
    GravarSegredo(QStringLiteral("DataBaseSenha"), BaseSenha.toString(QStringLiteral("dd/MM/yyyy")));
}

// The window and its engine go first, while the paths still lead to the test's folder, so whatever
// they write on the way out lands there. The folder is deleted last, with its files.
void TestesAcesso::cleanup()
{
    FJanela = nullptr;
    FPrograma.reset();
    DefinirPastaAutostart(QString());
    DefinirArquivoConfig(QString());
    DefinirArquivoLog(QString());
    FPasta.reset();
}

// Can be called again in one test to start the program afresh over the current settings file.
TfrmConfig& TestesAcesso::Janela()
{
    FJanela = nullptr;
    // The old program is destroyed before the new one is built. Assigning directly would have both
    // alive for a moment, over the same files.
    FPrograma.reset();
    FPrograma = std::make_unique<TJanelaTeste>(quint16(0));
    FJanela = FPrograma->get();
    FJanela->show();
    // Only a warning: QVERIFY contains a bare return, which does not compile in a function that
    // returns a value.
    if (!QTest::qWaitForWindowExposed(FJanela))
        qWarning("main window not exposed");
    return *FJanela;
}

// A failed QVERIFY inside AAcao leaves only AAcao. The dialog is still closed below and the test
// goes on after this call, with the failure recorded.
bool TestesAcesso::Editar(const std::function<void(TfrmSenhaAcesso*)>& AAcao)
{
    bool aberto = false;
    // Armed before the click, because the click does not return until the dialog has closed. By
    // then the action has run and aberto is set.
    AoAbrirModal([&](QWidget* AModal) {
        aberto = true;
        auto* dialogo = qobject_cast<TfrmSenhaAcesso*>(AModal);
        if (dialogo)
            AAcao(dialogo);
        // An accepted entry has already hidden the dialog. The pointer is still good here, as this
        // runs inside the dialog's own event loop, which has not returned yet.
        if (AModal->isVisible())
            AModal->close();
    });
    QTest::mouseClick(Controle<QPushButton>(QStringLiteral("btnEditarConfig")), Qt::LeftButton);
    return aberto;
}

// A refusal opens its message box inside this call, so AoAbrirCaixa() has to be armed beforehand.
// On an accepted entry the dialog is already hidden when this returns.
void TestesAcesso::Entrar(TfrmSenhaAcesso* ADialogo, const QString& AUsuario, const QString& ASenha, bool AEnter)
{
    // setText() replaces what an earlier attempt left in the field, so several entries can be made
    // in one dialog.
    ADialogo->edtUserName->setText(AUsuario);
    ADialogo->edtPassword->setText(ASenha);
    if (AEnter)
        QTest::keyClick(ADialogo->edtPassword, Qt::Key_Return);
    else
        QTest::mouseClick(ADialogo->btnOK, Qt::LeftButton);
}

// Enters "qvx", the name accepted while "UsuarioTecnico" is missing; a test that configures
// another technician cannot use it. A failure here returns to the test, which goes on.
void TestesAcesso::Destravar()
{
    QVERIFY(Editar([](TfrmSenhaAcesso* ADialogo) { Entrar(ADialogo, QStringLiteral("qvx"), CodigoDeHoje()); }));
    ConferirTrancamento(true);
}

// The window must exist, so Janela() comes first. A control also counts as disabled when a parent
// of it is, so this checks what the operator can use, however the lock is applied.
void TestesAcesso::ConferirTrancamento(bool AHabilitado)
{
    for (const QString& nome : NomesControles) {
        QWidget* controle = Controle(nome);
        // Stops at a name that finds nothing, before the pointer is used, and the message says
        // which name it was.
        QVERIFY2(controle, qPrintable(nome));
        QVERIFY2(controle->isEnabled() == AHabilitado, qPrintable(nome));
    }
    QVERIFY(FJanela->FEdtIp);
    QCOMPARE(FJanela->FEdtIp->isEnabled(), AHabilitado);
    // Never locked.
    QVERIFY(Controle(QStringLiteral("btnEditarConfig"))->isEnabled());
    // The reading controls stay usable while the settings are locked, whatever AHabilitado is.
    QVERIFY(Controle(QStringLiteral("edtPPL"))->isEnabled());
    QVERIFY(Controle(QStringLiteral("btnConsultar"))->isEnabled());
}

// The dialog is built alone, without a main window. Position and size are exact pixels, so a
// change of layout has to be repeated in the table below.
void TestesAcesso::dialogoComoDesenhado()
{
    TfrmSenhaAcesso dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Senha de acesso"));
    QCOMPARE(dlg.size(), QSize(232, 198));
    // Equal minimum and maximum sizes are what keeps the dialog from being resized.
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
    // pixelSize() is -1 for a font set in points, so this also checks that the font is given in
    // pixels, which the fixed positions depend on.
    QCOMPARE(dlg.font().pixelSize(), 11);
    QCOMPARE(dlg.font().family(), QStringLiteral("Tahoma"));
    const Qt::WindowFlags flags = dlg.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint)));

    struct {
        QWidget* controle;
        QPoint posicao;
        QSize tamanho;  // empty: labels keep their own
    } controles[] = {
        {dlg.Label1, {28, 16}, {}},
        {dlg.Label2, {28, 64}, {}},
        {dlg.edtUserName, {28, 35}, {177, 21}},
        {dlg.edtPassword, {28, 83}, {177, 21}},
        {dlg.chkRememberUserName, {28, 120}, {177, 17}},
        {dlg.btnOK, {112, 152}, {93, 25}},
    };
    for (const auto& c : controles) {
        QVERIFY(c.controle);
        QCOMPARE(c.controle->parentWidget(), &dlg);
        QCOMPARE(c.controle->pos(), c.posicao);
        // A default QSize is -1 by -1 and counts as empty, so the two labels are checked for
        // position alone.
        if (!c.tamanho.isEmpty())
            QCOMPARE(c.controle->size(), c.tamanho);
    }
    QCOMPARE(dlg.Label1->text(), QStringLiteral("Nome do usuário"));
    QCOMPARE(dlg.Label2->text(), QStringLiteral("Senha"));
    QCOMPARE(dlg.chkRememberUserName->text(), QStringLiteral("Lembrar nome do usuário"));
    QCOMPARE(dlg.btnOK->text(), QStringLiteral("Entrar"));
    QCOMPARE(dlg.edtUserName->objectName(), QStringLiteral("edtUserName"));

    // The password is masked with '*'.
    QCOMPARE(dlg.edtPassword->echoMode(), QLineEdit::Password);
    // The field is passed along because the answer can differ from widget to widget, for instance
    // through a style sheet.
    QCOMPARE(dlg.edtPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, dlg.edtPassword),
             int('*'));

    // "Entrar" is never the default button, so Enter elsewhere does not press it.
    QVERIFY(!dlg.btnOK->isDefault());
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter in the user
    // name would then press it.
    QVERIFY(!dlg.btnOK->autoDefault());

    // Tab goes user name, password, "Entrar" and back; the check box is skipped.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    // Activation comes from the window system some time after the request, so the focus is polled
    // rather than read once.
    QTRY_COMPARE(QApplication::focusWidget(), dlg.edtUserName);
    const QWidget* esperado[] = {dlg.edtPassword, dlg.btnOK, dlg.edtUserName};
    for (const QWidget* w : esperado) {
        // The key goes to whichever control has the focus, so each step starts where the last one
        // ended: user name to password, to "Entrar", and back to the user name.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w);
    }
    // The policy is a set of bits. Qt::StrongFocus differs from Qt::TabFocus but contains it, and
    // the second test catches that.
    QVERIFY(dlg.chkRememberUserName->focusPolicy() != Qt::TabFocus &&
            !(dlg.chkRememberUserName->focusPolicy() & Qt::TabFocus));
}

void TestesAcesso::enterNaSenhaClicaEntrar_data()
{
    // Each row gives the field typed in, the key pressed after "ab", the clicks expected on
    // "Entrar" and the text left in the field. The letter C, for example, gives no click and
    // "abc".
    QTest::addColumn<QString>("campo");
    QTest::addColumn<int>("tecla");
    QTest::addColumn<int>("cliques");
    QTest::addColumn<QString>("textoFinal");
    QTest::newRow("Enter na senha") << "edtPassword" << int(Qt::Key_Return) << 1 << "ab";
    QTest::newRow("Enter do teclado numérico na senha") << "edtPassword" << int(Qt::Key_Enter) << 1 << "ab";
    QTest::newRow("outra tecla na senha") << "edtPassword" << int(Qt::Key_C) << 0 << "abc";
    QTest::newRow("Enter no nome") << "edtUserName" << int(Qt::Key_Return) << 0 << "ab";
    // QDialog by default rejects itself on Esc; this row expects the dialog to ignore it.
    QTest::newRow("Esc não fecha") << "edtUserName" << int(Qt::Key_Escape) << 0 << "ab";
}

// No main window is connected here, so a press of "Entrar" has nobody to judge the entry. The
// dialog must stay open even in the rows that expect a click: pressing the button does not close
// it by itself.
void TestesAcesso::enterNaSenhaClicaEntrar()
{
    QFETCH(QString, campo);
    QFETCH(int, tecla);
    QFETCH(int, cliques);
    QFETCH(QString, textoFinal);

    TfrmSenhaAcesso dlg;
    QSignalSpy clicado(dlg.btnOK, &QPushButton::clicked);
    QSignalSpy fechado(&dlg, &QDialog::finished);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* edit = dlg.findChild<QLineEdit*>(campo);
    QVERIFY(edit);
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    QTest::keyClick(edit, static_cast<Qt::Key>(tecla));
    QCOMPARE(clicado.count(), cliques);
    QCOMPARE(edit->text(), textoFinal);
    QVERIFY(dlg.isVisible());
    QCOMPARE(fechado.count(), 0);
}

void TestesAcesso::entradaDeInicializacaoGravadaEDesativada()
{
#ifdef Q_OS_WIN
    // The executable's path, as the system gives it, without quotation marks; removing leaves it empty.
    QVERIFY(InicializarComWindows(tiAdicionar));
    QCOMPARE(ValorRun(), QString::fromStdString(Plataforma::CaminhoExecutavel()));
    QVERIFY(InicializarComWindows(tiRemover));
    QCOMPARE(ValorRun(), QStringLiteral(""));
    // A null text compares equal to an empty one, so the line above would also pass with the value
    // deleted. This one proves that it is still there.
    QVERIFY(!ValorRun().isNull());
    return;
#endif
    QTemporaryDir raiz;
    QVERIFY(raiz.isValid());
    // The folder is created when missing, as the Run key is.
    const QString pasta = raiz.filePath(QStringLiteral("etc/xdg/autostart"));
    DefinirPastaAutostart(pasta);
    const QString entrada = pasta + u'/' + NomeExecutavel() + QStringLiteral(".desktop");
    const QString exec = QStringLiteral("Exec=\"%1\"").arg(QString::fromStdString(Plataforma::CaminhoExecutavel()));

    QVERIFY(InicializarComWindows(tiAdicionar));
    QString conteudo = LerArquivo(entrada);
    QVERIFY2(conteudo.startsWith(QStringLiteral("[Desktop Entry]\n")), qPrintable(conteudo));
    QVERIFY(conteudo.contains(QStringLiteral("\nType=Application\n")));
    // With the line end included, nothing may follow the closing quotation mark, such as an
    // argument.
    QVERIFY2(conteudo.contains(exec + u'\n'), qPrintable(conteudo));
    QVERIFY(conteudo.contains(QStringLiteral("\nHidden=false\n")));
    // An entry in a system-wide autostart folder is read by the sessions of other users, so it
    // must be readable by them.
    QCOMPARE(QFileInfo(entrada).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);

    // Removing keeps the entry, disabled.
    QVERIFY(InicializarComWindows(tiRemover));
    conteudo = LerArquivo(entrada);
    QVERIFY(conteudo.contains(exec + u'\n'));
    QVERIFY(conteudo.contains(QStringLiteral("\nHidden=true\n")));
    // Two keys say the same: "Hidden" is the standard one of desktop entries, this one is read by
    // GNOME.
    QVERIFY(conteudo.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=false\n")));
    // Exactly one file after both calls: removing rewrote the entry instead of adding another, and
    // no temporary file stayed behind.
    QCOMPARE(QDir(pasta).entryList(QDir::Files), QStringList{NomeExecutavel() + QStringLiteral(".desktop")});
}

void TestesAcesso::tipoDesconhecidoNaoGrava()
{
    QTemporaryDir raiz;
    DefinirPastaAutostart(raiz.filePath(QStringLiteral("autostart")));
    try {
        // The value 2 is neither tiAdicionar nor tiRemover.
        InicializarComWindows(static_cast<TTipoInicializacao>(2));
        QFAIL("no error");
    } catch (const EErro& e) {
        QCOMPARE(e.Mensagem(), QStringLiteral("Tipo desconhecido"));
    }
    // The type must be refused before any work on the disk: not even the folder may have been
    // created.
    QVERIFY(!QFileInfo::exists(raiz.filePath(QStringLiteral("autostart"))));
}

void TestesAcesso::pastaSemDireitoDaErro()
{
#ifdef Q_OS_WIN
    QSKIP("no autostart folder on Windows; Wine's user may write HKLM, so a denied Run key cannot be staged");
#endif
    // A folder under a regular file cannot be made even by root.
    QTemporaryDir raiz;
    QFile arquivo(raiz.filePath(QStringLiteral("arquivo")));
    QVERIFY(arquivo.open(QIODevice::WriteOnly));
    arquivo.close();
    // Two ways for creation to fail: below a regular file, and in /proc, where the kernel lets
    // nobody create folders.
    const QString pastas[] = {arquivo.fileName() + QStringLiteral("/autostart"), QStringLiteral("/proc/autostart")};
    for (const QString& pasta : pastas) {
        DefinirPastaAutostart(pasta);
        try {
            InicializarComWindows(tiAdicionar);
            QFAIL(qPrintable(pasta));
        } catch (const EErro& e) {
            // section() drops the last part of the path: "/proc/autostart" leaves "/proc". The
            // message thus passes whether it names the whole folder or the parent in which
            // creation failed.
            QVERIFY2(e.Mensagem().contains(pasta.section(u'/', 0, -2)), qPrintable(e.Mensagem()));
        }
    }
}


void TestesAcesso::aberturaLembraONome_data()
{
    QTest::addColumn<bool>("lembrar");
    QTest::newRow("LembrarUsuario falso") << false;
    QTest::newRow("LembrarUsuario verdadeiro") << true;
}

void TestesAcesso::aberturaLembraONome()
{
    QFETCH(bool, lembrar);
    // The name is stored in both rows, so the row with false proves that it is ignored, not merely
    // absent.
    ConfigBooleano(mcGravar, QStringLiteral("LembrarUsuario"), lembrar);
    ConfigTexto(mcGravar, QStringLiteral("NomeUsuario"), QStringLiteral("Qvx"));
    TfrmConfig& janela = Janela();

    // Hidden top-level windows are listed too, so a dialog that was closed but not destroyed would
    // be counted.
    const auto dialogosVivos = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<TfrmSenhaAcesso*>(w) != nullptr;
        return n;
    };
    for (int abertura = 0; abertura < 2; ++abertura) {
        // Set to null by Qt when the dialog is destroyed, which is how its release is checked
        // after Editar() returns.
        QPointer<TfrmSenhaAcesso> visto;
        QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
            visto = ADialogo;
            QCOMPARE(frmSenhaAcesso.data(), ADialogo);
            QCOMPARE(ADialogo->windowTitle(), QStringLiteral("Senha de acesso"));
            QCOMPARE(ADialogo->chkRememberUserName->isChecked(), lembrar);
            QCOMPARE(ADialogo->edtUserName->text(), lembrar ? QStringLiteral("Qvx") : QString());
            QCOMPARE(ADialogo->edtPassword->text(), QString());
            // The focus starts at the first field still to be filled in: the password when the
            // name is already there.
            QLineEdit* inicio = lembrar ? ADialogo->edtPassword : ADialogo->edtUserName;
            QTRY_COMPARE(QApplication::focusWidget(), inicio);
            // Centred on the main window.
            const QPoint distancia = ADialogo->frameGeometry().center() - janela.frameGeometry().center();
            // Centres are whole pixels, so odd and even sizes may round apart. The sum of both
            // distances counts: one pixel each way passes, two and one do not.
            QVERIFY2(distancia.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(distancia.x()).arg(distancia.y())));
        }));
        // A new dialog at each opening, released when it closes.
        QVERIFY(visto.isNull());
        QCOMPARE(dialogosVivos(), 0);
    }
    // Opening and closing the dialog twice without an entry has unlocked nothing.
    ConferirTrancamento(false);
}

void TestesAcesso::entradaAceita_data()
{
    QTest::addColumn<QString>("tecnico");  // empty: the setting is missing
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QString>("senha");  // "@": today's code
    QTest::addColumn<bool>("lembrar");
    QTest::addColumn<bool>("enter");
    // The name expected in the settings afterwards: without the blanks around it, but in the
    // letter case that was typed, not that of the configured technician.
    QTest::addColumn<QString>("guardado");

    QTest::newRow("padrão qvx") << QString() << "qvx" << "@" << true << false << "qvx";
    QTest::newRow("maiúsculas") << QString() << "QVX" << "@" << false << false << "QVX";
    // Blanks and the tab around the name are dropped, and so are those around the code.
    QTest::newRow("brancos em volta") << QString() << "  qVx\t " << " @ " << true << true << "qVx";
    QTest::newRow("técnico configurado") << "Suporte" << "SUPORTE" << "@" << false << true << "SUPORTE";
    // Only the ASCII letters change case here; the "é" is the same in both. The counterpart with
    // "É" is among the refused entries.
    QTest::newRow("acento na mesma caixa") << QString::fromUtf8("José") << QString::fromUtf8("jOSé") << "@" << true
                                           << false << QString::fromUtf8("jOSé");
}

void TestesAcesso::entradaAceita()
{
    QFETCH(QString, tecnico);
    QFETCH(QString, usuario);
    QFETCH(QString, senha);
    QFETCH(bool, lembrar);
    QFETCH(bool, enter);
    QFETCH(QString, guardado);
    if (!tecnico.isEmpty())
        ConfigTexto(mcGravar, QStringLiteral("UsuarioTecnico"), tecnico);
    // The opposite of what the entry will choose, so the check at the end passes only if the entry
    // itself stored the choice.
    ConfigBooleano(mcGravar, QStringLiteral("LembrarUsuario"), !lembrar);
    senha.replace(u'@', CodigoDeHoje());

    Janela();
    ConferirTrancamento(false);
    bool fechou = false;
    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        ADialogo->chkRememberUserName->setChecked(lembrar);
        Entrar(ADialogo, usuario, senha, enter);
        // Read inside the action, because the dialog no longer exists once Editar() has returned.
        fechou = !ADialogo->isVisible() && ADialogo->result() == QDialog::Accepted;
    }));
    QVERIFY(fechou);
    ConferirTrancamento(true);
    // The default is the wrong answer, so a missing setting fails instead of passing by chance.
    // The "?" below serves the same purpose.
    QCOMPARE(ConfigBooleano(mcLer, QStringLiteral("LembrarUsuario"), !lembrar), lembrar);
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("NomeUsuario"), QStringLiteral("?")), guardado);

    // The next opening offers the name only when the box was checked.
    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        QCOMPARE(ADialogo->edtUserName->text(), lembrar ? guardado : QString());
    }));
}

void TestesAcesso::codigoDoGanvoConfigDestrava()
{
    // The code support reads with the installer's tool, from the same settings file.
    QProcess ferramenta;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    // The tool is another process, which TConfiguracaoRegional::Definir() in this one does not
    // reach. The stored base is day-first text, so the tool gets a Brazilian locale through its
    // environment.
    ambiente.insert(QStringLiteral("LC_ALL"), QStringLiteral("pt_BR.UTF-8"));
    ferramenta.setProcessEnvironment(ambiente);
    ferramenta.start(QStringLiteral(GANVO_CONFIG_EXE), {QStringLiteral("--arquivo"), FArquivo, QStringLiteral("senha-do-dia")});
    QVERIFY(ferramenta.waitForFinished(30000));
    QCOMPARE(ferramenta.exitCode(), 0);
    // The output ends with a line end, which is cut off before the six digits are counted.
    const QString codigo = QString::fromUtf8(ferramenta.readAllStandardOutput()).trimmed();
    QCOMPARE(codigo.size(), 6);

    Janela();
    TCaixaVista caixa;
    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        AoAbrirCaixa(caixa, ADialogo);
        // The wrong code must differ from the real one: it is "000000", unless that is today's
        // code, and then "111111".
        Entrar(ADialogo, QStringLiteral("qvx"), codigo == QStringLiteral("000000") ? QStringLiteral("111111")
                                                                                  : QStringLiteral("000000"));
        QVERIFY(caixa.Vista);
        QCOMPARE(caixa.Texto, TextoRecusa);
        Entrar(ADialogo, QStringLiteral("qvx"), codigo);
        QVERIFY(!ADialogo->isVisible());
    }));
    ConferirTrancamento(true);
}

void TestesAcesso::entradaRecusada_data()
{
    QTest::addColumn<QString>("tecnico");  // empty: the setting is missing
    QTest::addColumn<QString>("usuario");
    QTest::addColumn<QString>("senha");  // "@": today's code
    QTest::addColumn<bool>("enter");

    QTest::newRow("código errado") << QString() << "qvx" << "000000" << false;
    QTest::newRow("código errado com Enter") << QString() << "qvx" << "123456" << true;
    // Today's code with one digit more; it would get through if only the first six characters were
    // compared.
    QTest::newRow("código com um a mais") << QString() << "qvx" << "@0" << false;
    QTest::newRow("usuário errado") << QString() << "qvxx" << "@" << false;
    QTest::newRow("usuário vazio") << QString() << "" << "@" << true;
    QTest::newRow("brancos no meio") << QString() << "q vx" << "@" << false;
    // A configured technician replaces the default name; it does not add a second one.
    QTest::newRow("qvx com outro técnico") << "suporte" << "qvx" << "@" << false;
    // Only ASCII letters are compared without regard to case.
    QTest::newRow("acento em outra caixa") << QString::fromUtf8("José") << QString::fromUtf8("JOSÉ") << "@" << false;
}

void TestesAcesso::entradaRecusada()
{
    QFETCH(QString, tecnico);
    QFETCH(QString, usuario);
    QFETCH(QString, senha);
    QFETCH(bool, enter);
    senha.replace(u'@', CodigoDeHoje());
    if (!tecnico.isEmpty())
        ConfigTexto(mcGravar, QStringLiteral("UsuarioTecnico"), tecnico);
    ConfigBooleano(mcGravar, QStringLiteral("LembrarUsuario"), false);
    ConfigTexto(mcGravar, QStringLiteral("NomeUsuario"), QStringLiteral("anterior"));

    TfrmConfig& janela = Janela();
    // Taken after the window is up, so that what starting writes is not counted as a change made
    // by the refusal.
    const QByteArray antes = BytesArquivo(FArquivo);
    TCaixaVista caixa;
    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        // The box differs from the stored value and the name from "anterior", so a refusal that
        // stored either one would show in the file.
        ADialogo->chkRememberUserName->setChecked(true);
        AoAbrirCaixa(caixa, ADialogo);
        // The focus starts in the password, so finding it in the user name later proves that the
        // refusal moved it there.
        ADialogo->edtPassword->setFocus();
        Entrar(ADialogo, usuario, senha, enter);
        QVERIFY(caixa.Vista);
        QCOMPARE(caixa.Texto, TextoRecusa);
        QCOMPARE(caixa.Titulo, QStringLiteral("Atenção"));
        QCOMPARE(caixa.Icone, QMessageBox::Warning);
        // The box belongs to the main window and not to the dialog, which is why the window order
        // is checked further down.
        QCOMPARE(caixa.Dono, &janela);
        // The dialog stays, with what was typed, and the focus back on the user name.
        QVERIFY(ADialogo->isVisible());
        QCOMPARE(ADialogo->edtUserName->text(), usuario);
        QCOMPARE(ADialogo->edtPassword->text(), senha);
        // The first check is the dialog's own record of its focus. The next one is the
        // application's, which waits until the dialog is active again after the box.
        QCOMPARE(ADialogo->focusWidget(), ADialogo->edtUserName);
        QTRY_COMPARE(QApplication::focusWidget(), ADialogo->edtUserName);
        // In front of the main window whose box it was: active, and kept above it by the
        // window manager.
        QTRY_COMPARE(QApplication::activeWindow(), ADialogo);
        QVERIFY(ADialogo->windowHandle());
        // The link is made between the native windows, since the dialog has no parent widget.
        // Without it the window manager could put the main window in front.
        QCOMPARE(ADialogo->windowHandle()->transientParent(), janela.windowHandle());
        QVERIFY(!ADialogo->parentWidget());
    }));
    ConferirTrancamento(false);
    QCOMPARE(BytesArquivo(FArquivo), antes);
    QCOMPARE(ConfigBooleano(mcLer, QStringLiteral("LembrarUsuario"), true), false);
    QCOMPARE(ConfigTexto(mcLer, QStringLiteral("NomeUsuario"), QString()), QStringLiteral("anterior"));
}

// The day code has about a hundred candidates a day: after three wrong entries nothing is
// checked for a while, longer each time, and the dialog says so. Each refusal is logged with
// the name tried, never the code.
void TestesAcesso::esperaDepoisDeTresRecusas()
{
    const QString log = FPasta->filePath(QStringLiteral("GanvoCBC.log"));
    TfrmConfig& janela = Janela();
    // Shortens the first wait to 400 ms so that the test can sit through it.
    janela.DefinirEsperaSenha(400);
    // Counts refusals in the log, read anew at each call. The log is Windows-1252, whose letters
    // used here are the same in Latin-1.
    const auto recusas = [&] {
        return QString::fromLatin1(BytesArquivo(log)).count(QStringLiteral("entrada recusada para o usuário \"qvx\""));
    };

    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!ADialogo->EmEspera());
            TCaixaVista caixa;
            AoAbrirCaixa(caixa, ADialogo);
            // Tries "000000", "000001" and "000002", each with a helper armed for its own refusal
            // box.
            Entrar(ADialogo, QStringLiteral("qvx"), QStringLiteral("00000%1").arg(i));
            QVERIFY(caixa.Vista);
            QCOMPARE(caixa.Texto, TextoRecusa);
        }
        QCOMPARE(recusas(), 3);
        // The third starts the wait: said in the dialog, "Entrar" held back.
        QVERIFY(ADialogo->EmEspera());
        QVERIFY(ADialogo->lblEspera->isVisible());
        QVERIFY2(ADialogo->lblEspera->text().startsWith(QStringLiteral("Tente de novo em ")),
                 qPrintable(ADialogo->lblEspera->text()));
        // With the button disabled a click does nothing, so the next entry is made with Enter in
        // the password field, the other way in.
        QVERIFY(!ADialogo->btnOK->isEnabled());
        // Meanwhile not even the right code is checked.
        Entrar(ADialogo, QStringLiteral("qvx"), CodigoDeHoje(), true);
        QVERIFY(ADialogo->isVisible());
        // Still three: an entry made during the wait is dropped without being judged, so it is
        // neither logged nor answered with a box.
        QCOMPARE(recusas(), 3);

        QTRY_VERIFY_WITH_TIMEOUT(!ADialogo->EmEspera(), 10000);
        QTRY_VERIFY(ADialogo->btnOK->isEnabled());
        QVERIFY(!ADialogo->lblEspera->isVisible());
        // The next wrong one waits twice as long.
        TCaixaVista caixa;
        AoAbrirCaixa(caixa, ADialogo);
        Entrar(ADialogo, QStringLiteral("qvx"), QStringLiteral("999999"));
        QVERIFY(caixa.Vista);
        // The second wait is 800 ms. Read right after the box closes, more than 400 ms must be
        // left, which a wait of the first length could not give.
        QVERIFY2(janela.EsperaSenhaRestante() > 400, qPrintable(QString::number(janela.EsperaSenhaRestante())));
        QVERIFY(ADialogo->EmEspera());
    }));
    ConferirTrancamento(false);

    // A dialog opened again during the wait shows it too; once over, the right code unlocks.
    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        // The wait is kept by the main window and not by the dialog, so closing and reopening the
        // dialog does not shorten it.
        QVERIFY(ADialogo->EmEspera());
        QVERIFY(!ADialogo->btnOK->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(ADialogo->btnOK->isEnabled(), 10000);
        Entrar(ADialogo, QStringLiteral("qvx"), CodigoDeHoje());
        QVERIFY(!ADialogo->isVisible());
    }));
    ConferirTrancamento(true);
    // The accepted entry leaves no wait behind.
    QCOMPARE(janela.EsperaSenhaRestante(), 0);

    const QString texto = QString::fromLatin1(BytesArquivo(log));
    // Three before the first wait and one after it. The entry tried during the wait and the
    // accepted one are not refusals.
    QCOMPARE(recusas(), 4);
    // A wait below one second is logged as 1 s and not as 0.
    QVERIFY(texto.contains(QStringLiteral("; próxima tentativa em 1 s")));
    // The one entry that went through, by name.
    QCOMPARE(texto.count(QStringLiteral(" - Senha de acesso: entrada do técnico \"qvx\"\r\n")), 1);
    for (const QString& codigo : {QStringLiteral("000000"), QStringLiteral("000001"), QStringLiteral("000002"),
                                  QStringLiteral("999999"), CodigoDeHoje()})
        QVERIFY2(!texto.contains(codigo), qPrintable(texto));
}

void TestesAcesso::caixaDeFecharDeixaTrancado()
{
    Janela();
    const QByteArray antes = BytesArquivo(FArquivo);
    bool fechou = false;
    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        ADialogo->edtUserName->setText(QStringLiteral("qvx"));
        ADialogo->edtPassword->setText(CodigoDeHoje());
        ADialogo->chkRememberUserName->setChecked(true);
        // A right name and code are in the fields, but they were never submitted, so closing must
        // neither unlock nor store anything.
        QVERIFY(ADialogo->close());
        fechou = !ADialogo->isVisible();
    }));
    QVERIFY(fechou);
    ConferirTrancamento(false);
    QCOMPARE(BytesArquivo(FArquivo), antes);
}

void TestesAcesso::destravaTudoMesmoConectado()
{
    // The link's own disabling (address, mode buttons) is overridden by an accepted entry.
    TEmuladorTeste emulador;
    // Network mode, the local address and automatic start, all stored before the window is built,
    // make it connect to the emulator by itself.
    ConfigBooleano(mcGravar, QStringLiteral("ModoSerial"), false);
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1"));
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    Janela();
    // The connection is made in the background. The button's text changing to "&Desconectar" is
    // the sign that it is up.
    QTRY_COMPARE(Controle<QPushButton>(QStringLiteral("btnConectar"))->text(), QStringLiteral("&Desconectar"));
    ConferirTrancamento(false);
    Destravar();
    // Unlocking has not dropped the link.
    QCOMPARE(Controle<QPushButton>(QStringLiteral("btnConectar"))->text(), QStringLiteral("&Desconectar"));
}

void TestesAcesso::mostrarDeNovoTranca()
{
    TfrmConfig& janela = Janela();
    Destravar();
    // Hidden to the tray by its close box, then shown from the tray.
    QVERIFY(!janela.close());
    QTRY_VERIFY(!janela.isVisible());
    // Hiding does not lock. The lock comes with the next showing, as the end of the test checks.
    ConferirTrancamento(true);
    janela.TrayIcon1DblClick();
    QTRY_VERIFY(janela.isVisible());
    ConferirTrancamento(false);
}

void TestesAcesso::codigoNaoCalculavel_data()
{
    QTest::addColumn<QString>("base");  // empty: missing
    QTest::addColumn<bool>("protegida");
    QTest::addColumn<bool>("estadosUnidos");

    // Six months back gives no whole year, and the code is defined only from twelve months on.
    const QString recente = DeslocarMeses(QDate::currentDate(), -6).toString(QStringLiteral("dd/MM/yyyy"));
    const QString amanha = QDate::currentDate().addDays(1).toString(QStringLiteral("dd/MM/yyyy"));
    QTest::newRow("Y = 0, seis meses") << recente << true << false;
    QTest::newRow("Y = 0, relógio atrasado") << amanha << false << false;
    QTest::newRow("sem data base") << QString() << false << false;
    QTest::newRow("texto que não é data") << "2020-03-15" << false << false;
    // Read month first, 15 would be the month, so the text is no date at all.
    QTest::newRow("dia/mês/ano sob mês/dia/ano") << "15/03/2020" << true << true;
    QTest::newRow("valor protegido ilegível") << "protegido:AAAA" << false << false;
}

void TestesAcesso::codigoNaoCalculavel()
{
    QFETCH(QString, base);
    QFETCH(bool, protegida);
    QFETCH(bool, estadosUnidos);
    // Replaces the good date that init() stored, either protected or as plain text.
    if (protegida)
        GravarSegredo(QStringLiteral("DataBaseSenha"), base);
    else
        ConfigTexto(mcGravar, QStringLiteral("DataBaseSenha"), base);
    if (estadosUnidos)
        TConfiguracaoRegional::Definir(TConfiguracaoRegional::EstadosUnidos());
    ConfigBooleano(mcGravar, QStringLiteral("LembrarUsuario"), false);

    Janela();
    const QByteArray antes = BytesArquivo(FArquivo);
    TCaixaVista erro, recusa;
    QVERIFY(Editar([&](TfrmSenhaAcesso* ADialogo) {
        // Another name never gets as far as the day code: an ordinary refusal.
        AoAbrirCaixa(recusa, ADialogo);
        Entrar(ADialogo, QStringLiteral("outro"), QStringLiteral("123456"));
        // The name is judged first, so a wrong one gets the ordinary refusal even while no code
        // can be computed.
        QCOMPARE(recusa.Texto, TextoRecusa);

        ADialogo->chkRememberUserName->setChecked(true);
        AoAbrirCaixa(erro, ADialogo);
        Entrar(ADialogo, QStringLiteral("qvx"), QStringLiteral("123456"), true);
        QVERIFY(erro.Vista);
        // The box has the name and title of the application's standard error box, not those of the
        // refusal: an error in computing the code is not treated as a wrong entry.
        QCOMPARE(erro.Nome, QLatin1String(NomeCaixaErroPadrao));
        QCOMPARE(erro.Icone, QMessageBox::Critical);
        QCOMPARE(erro.Titulo, TAplicacao::Titulo());
        // A missing or unreadable date is reported by the name of its setting, a date that is too
        // recent by the "doze meses" it lacks.
        QVERIFY2(erro.Texto.contains(QStringLiteral("DataBaseSenha")) || erro.Texto.contains(QStringLiteral("doze meses")),
                 qPrintable(erro.Texto));
        // The dialog stays open.
        QVERIFY(ADialogo->isVisible());
    }));
    ConferirTrancamento(false);
    // The check box was ticked, yet the failed entry stored neither it nor the name.
    QCOMPARE(BytesArquivo(FArquivo), antes);
}

void TestesAcesso::inicializarSoComControlesDestravados()
{
    const QString entrada = PastaAutostart() + u'/' + NomeExecutavel() + QStringLiteral(".desktop");
    TfrmConfig& janela = Janela();
    auto* caixa = Controle<QCheckBox>(QStringLiteral("chkStartWithWin"));
    QCOMPARE(caixa->text(), QStringLiteral("Iniciar com o Windows"));

    // Loading "Inicializar" into the locked box, as every showing does, writes nothing.
    QVERIFY(!janela.close());  // hidden; the close stores the box's state
    // Written after the close, because the close stores the box's own state and would overwrite
    // it.
    ConfigBooleano(mcGravar, QStringLiteral("Inicializar"), true);
    janela.TrayIcon1DblClick();
    QTRY_VERIFY(janela.isVisible());
    QVERIFY(caixa->isChecked());
    QVERIFY(!caixa->isEnabled());
    // Changing the box from code while it is locked must not touch the autostart either, although
    // its state really changes twice.
    caixa->setChecked(false);
    caixa->setChecked(true);
#ifdef Q_OS_WIN
    // Null or empty both pass, as an earlier test may have left the value present and empty.
    QVERIFY(ValorRun().isEmpty());
    Destravar();
    // The click goes near the left edge, onto the square: the middle of a wide check box can lie
    // beyond its text, where a click does nothing.
    QTest::mouseClick(caixa, Qt::LeftButton, {}, QPoint(6, caixa->height() / 2));
    QVERIFY(!caixa->isChecked());
    QCOMPARE(ValorRun(), QStringLiteral(""));
    QTest::mouseClick(caixa, Qt::LeftButton, {}, QPoint(6, caixa->height() / 2));
    QVERIFY(caixa->isChecked());
    QCOMPARE(ValorRun(), QString::fromStdString(Plataforma::CaminhoExecutavel()));
    return;
#endif
    // Not even the folder exists, so the locked box has started no write.
    QVERIFY(!QFileInfo::exists(PastaAutostart()));

    Destravar();
    QTest::mouseClick(caixa, Qt::LeftButton, {}, QPoint(6, caixa->height() / 2));
    QVERIFY(!caixa->isChecked());
    // The box was ticked, so the first click clears it. That creates the entry already disabled,
    // and the second click enables it.
    QVERIFY2(LerArquivo(entrada).contains(QStringLiteral("\nHidden=true\n")), qPrintable(LerArquivo(entrada)));
    QTest::mouseClick(caixa, Qt::LeftButton, {}, QPoint(6, caixa->height() / 2));
    QVERIFY(caixa->isChecked());
    const QString conteudo = LerArquivo(entrada);
    QVERIFY2(conteudo.contains(QStringLiteral("\nHidden=false\n")), qPrintable(conteudo));
    QVERIFY(conteudo.contains(
        QStringLiteral("Exec=\"%1\"\n").arg(QString::fromStdString(Plataforma::CaminhoExecutavel()))));
}

void TestesAcesso::inicializarSemDireitoMostraErro()
{
#ifdef Q_OS_WIN
    QSKIP("Wine's user may write HKLM, so a denied Run key cannot be staged");
#endif
    // A folder under a regular file cannot be made even by root.
    QFile arquivo(FPasta->filePath(QStringLiteral("arquivo")));
    QVERIFY(arquivo.open(QIODevice::WriteOnly));
    arquivo.close();
    // Replaces the folder set by init(); everything else stays usable, so only the autostart write
    // fails.
    DefinirPastaAutostart(arquivo.fileName() + QStringLiteral("/autostart"));

    Janela();
    Destravar();
    auto* caixa = Controle<QCheckBox>(QStringLiteral("chkStartWithWin"));
    QVERIFY(!caixa->isChecked());
    TCaixaVista erro;
    // No window is left out, since the log-in dialog has already closed and the error box is the
    // next modal window.
    AoAbrirCaixa(erro, nullptr);
    QTest::mouseClick(caixa, Qt::LeftButton, {}, QPoint(6, caixa->height() / 2));
    QTRY_VERIFY(erro.Vista);
    QCOMPARE(erro.Nome, QLatin1String(NomeCaixaErroPadrao));
    // The message must name the path that stands in the way, so that the operator can find the
    // cause.
    QVERIFY2(erro.Texto.contains(arquivo.fileName()), qPrintable(erro.Texto));
    // The box keeps what the operator chose, and the next close stores it.
    QVERIFY(caixa->isChecked());
    QVERIFY(!FJanela->close());
    // Read with false as the default, so only a stored true passes: the failed write did not undo
    // the choice.
    QCOMPARE(ConfigBooleano(mcLer, QStringLiteral("Inicializar"), false), true);
}

// An error that leaves a handler on a stage's own thread (the writer's, say) builds no
// widget there: it is in the log at once, and the window's thread shows the standard box.
void TestesAcesso::erroDeOutraLinhaVaiParaAJanela()
{
    class TQueFalha : public QObject {
    protected:
        bool event(QEvent* AEvento) override
        {
            if (AEvento->type() == QEvent::User)
                throw EErro(QStringLiteral("falha fora da janela"));
            return QObject::event(AEvento);
        }
    };
    QThread linha;
    TQueFalha objeto;
    objeto.moveToThread(&linha);
    linha.start();
    bool vista = false, naLinhaDaJanela = false;
    QString texto, nome;
    AoAbrirModal([&](QWidget* AModal) {
        vista = true;
        nome = AModal->objectName();
        naLinhaDaJanela = AModal->thread() == qApp->thread();
        if (auto* caixa = qobject_cast<QMessageBox*>(AModal)) {
            texto = caixa->text();
            caixa->button(QMessageBox::Ok)->click();
        } else {
            AModal->close();
        }
    });
    QCoreApplication::postEvent(&objeto, new QEvent(QEvent::User));
    QTRY_VERIFY_WITH_TIMEOUT(vista, 15000);
    linha.quit();
    QVERIFY(linha.wait(10000));
    QVERIFY(naLinhaDaJanela);
    QCOMPARE(nome, QLatin1String(NomeCaixaErroPadrao));
    QCOMPARE(texto, QStringLiteral("falha fora da janela."));
    QVERIFY2(LerArquivo(FPasta->filePath(QStringLiteral("GanvoCBC.log"))).contains(QStringLiteral("falha fora da janela.")),
             qPrintable(LerArquivo(FPasta->filePath(QStringLiteral("GanvoCBC.log")))));
}

int main(int argc, char** argv)
{
    // Lets the tests run without a screen, unless the caller chose a platform. It has to be set
    // before the application object is created, which is when Qt reads it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's application object: its notify handler shows the standard error box.
    TAplicacao aplicacao(argc, argv);
    // The tests close and destroy windows again and again, and by default Qt would ask the
    // application to quit when the last one closes.
    aplicacao.setQuitOnLastWindowClosed(false);
    TAplicacao::DefinirTitulo(QStringLiteral("KZM Sistemas Ganvo"));
    TestesAcesso testes;
    // The result is the number of failed tests, so the process ends with 0 only when all passed.
    return QTest::qExec(&testes, argc, argv);
}

#include "testes_acesso.moc"
