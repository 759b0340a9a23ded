// The technician lock: the log-in dialog and the start-at-logon entry.
#include "regional/EErro.h"
#include "shell/uInicializacao.h"
#include "shell/uSenhaAcesso.h"

#include "platform/platform.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString LerArquivo(const QString& ACaminho)
{
    QFile f(ACaminho);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString NomeExecutavel() { return QFileInfo(QString::fromStdString(Plataforma::CaminhoExecutavel())).fileName(); }

}  // namespace

class TestesAcesso : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { DefinirPastaAutostart(QString()); }

    void dialogoComoDesenhado();
    void enterNaSenhaClicaEntrar_data();
    void enterNaSenhaClicaEntrar();

    void entradaDeInicializacaoGravadaEDesativada();
    void tipoDesconhecidoNaoGrava();
    void pastaSemDireitoDaErro();
};

void TestesAcesso::dialogoComoDesenhado()
{
    TfrmSenhaAcesso dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Senha de acesso"));
    QCOMPARE(dlg.size(), QSize(216, 198));
    QCOMPARE(dlg.minimumSize(), dlg.maximumSize());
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
        {dlg.Label1, {20, 16}, {}},
        {dlg.Label2, {20, 64}, {}},
        {dlg.edtUserName, {20, 35}, {177, 21}},
        {dlg.edtPassword, {20, 83}, {177, 21}},
        {dlg.chkRememberUserName, {20, 120}, {177, 17}},
        {dlg.btnOK, {104, 152}, {93, 25}},
    };
    for (const auto& c : controles) {
        QVERIFY(c.controle);
        QCOMPARE(c.controle->parentWidget(), &dlg);
        QCOMPARE(c.controle->pos(), c.posicao);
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
    QCOMPARE(dlg.edtPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, dlg.edtPassword),
             int('*'));

    // "Entrar" is never the default button, so Enter elsewhere does not press it.
    QVERIFY(!dlg.btnOK->isDefault());
    QVERIFY(!dlg.btnOK->autoDefault());

    // Tab goes user name, password, "Entrar" and back; the check box is skipped.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.activateWindow();
    QTRY_COMPARE(QApplication::focusWidget(), dlg.edtUserName);
    const QWidget* esperado[] = {dlg.edtPassword, dlg.btnOK, dlg.edtUserName};
    for (const QWidget* w : esperado) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w);
    }
    QVERIFY(dlg.chkRememberUserName->focusPolicy() != Qt::TabFocus &&
            !(dlg.chkRememberUserName->focusPolicy() & Qt::TabFocus));
}

void TestesAcesso::enterNaSenhaClicaEntrar_data()
{
    QTest::addColumn<QString>("campo");
    QTest::addColumn<int>("tecla");
    QTest::addColumn<int>("cliques");
    QTest::addColumn<QString>("textoFinal");
    QTest::newRow("Enter na senha") << "edtPassword" << int(Qt::Key_Return) << 1 << "ab";
    QTest::newRow("Enter do teclado numérico na senha") << "edtPassword" << int(Qt::Key_Enter) << 1 << "ab";
    QTest::newRow("outra tecla na senha") << "edtPassword" << int(Qt::Key_C) << 0 << "abc";
    QTest::newRow("Enter no nome") << "edtUserName" << int(Qt::Key_Return) << 0 << "ab";
    QTest::newRow("Esc não fecha") << "edtUserName" << int(Qt::Key_Escape) << 0 << "ab";
}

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
    QVERIFY2(conteudo.contains(exec + u'\n'), qPrintable(conteudo));
    QVERIFY(conteudo.contains(QStringLiteral("\nHidden=false\n")));
    QCOMPARE(QFileInfo(entrada).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);

    // Removing keeps the entry, disabled.
    QVERIFY(InicializarComWindows(tiRemover));
    conteudo = LerArquivo(entrada);
    QVERIFY(conteudo.contains(exec + u'\n'));
    QVERIFY(conteudo.contains(QStringLiteral("\nHidden=true\n")));
    QVERIFY(conteudo.contains(QStringLiteral("\nX-GNOME-Autostart-enabled=false\n")));
    QCOMPARE(QDir(pasta).entryList(QDir::Files), QStringList{NomeExecutavel() + QStringLiteral(".desktop")});
}

void TestesAcesso::tipoDesconhecidoNaoGrava()
{
    QTemporaryDir raiz;
    DefinirPastaAutostart(raiz.filePath(QStringLiteral("autostart")));
    try {
        InicializarComWindows(static_cast<TTipoInicializacao>(2));
        QFAIL("no error");
    } catch (const EErro& e) {
        QCOMPARE(e.Mensagem(), QStringLiteral("Tipo desconhecido"));
    }
    QVERIFY(!QFileInfo::exists(raiz.filePath(QStringLiteral("autostart"))));
}

void TestesAcesso::pastaSemDireitoDaErro()
{
    // A folder under a regular file cannot be made even by root.
    QTemporaryDir raiz;
    QFile arquivo(raiz.filePath(QStringLiteral("arquivo")));
    QVERIFY(arquivo.open(QIODevice::WriteOnly));
    arquivo.close();
    const QString pastas[] = {arquivo.fileName() + QStringLiteral("/autostart"), QStringLiteral("/proc/autostart")};
    for (const QString& pasta : pastas) {
        DefinirPastaAutostart(pasta);
        try {
            InicializarComWindows(tiAdicionar);
            QFAIL(qPrintable(pasta));
        } catch (const EErro& e) {
            QVERIFY2(e.Mensagem().contains(pasta.section(u'/', 0, -2)), qPrintable(e.Mensagem()));
        }
    }
}

QTEST_MAIN(TestesAcesso)
#include "testes_acesso.moc"
