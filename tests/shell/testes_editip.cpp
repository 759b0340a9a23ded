// The address control typed into as a user types: every key goes to the widget that has the
// keyboard focus at that moment, as the window system delivers it.
#include "shell/uAplicacao.h"
#include "shell/uEditIP.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// A window with the control and an edit after it, so the focus can leave and come back.
struct TJanelaIP {
    // Janela is held by value and owns Ip and Outro through Qt's parent links, so both pointers
    // are valid exactly as long as the struct lives and nothing here deletes them.
    QWidget Janela;
    TEditIP* Ip = nullptr;
    QLineEdit* Outro = nullptr;

    // Qt's default Tab order follows the order in which children are created. Ip has to be made
    // before Outro for Tab to leave the control into the edit and Shift+Tab to come back. The
    // window is activated as well as shown because QApplication::focusWidget() reports a widget
    // only in an active window.
    TJanelaIP()
    {
        auto* layout = new QVBoxLayout(&Janela);
        Ip = new TEditIP(&Janela);
        Ip->setFont(TEditIP::FonteIP(FonteJanela()));
        Outro = new QLineEdit(&Janela);
        Outro->setObjectName(QStringLiteral("outro"));
        layout->addWidget(Ip);
        layout->addWidget(Outro);
        Janela.show();
        Janela.activateWindow();
    }
};

// Types ATeclas into whatever has the focus. "{bs}", "{del}", "{esq}", "{dir}", "{inicio}",
// "{fim}", "{tab}", "{ctrl+a}", "{ctrl+c}", "{ctrl+v}" are keys; any other character is typed.
void Digitar(const QString& ATeclas)
{
    // The first alternative takes a whole braced name, the second any single character.
    // "10.0{tab}" therefore splits into 1, 0, dot, 0 and the key tab. A brace that does not open a
    // lowercase name falls to the second alternative and is typed as it is.
    static const QRegularExpression token(QStringLiteral("\\{([a-z+]+)\\}|(.)"));
    auto it = token.globalMatch(ATeclas);
    while (it.hasNext()) {
        const auto m = it.next();
        // The focus is asked for again at every token, since the key before may have moved it to
        // another field. Keeping the first widget would send the rest of the address to the wrong
        // field.
        QWidget* foco = QApplication::focusWidget();
        // A failed QVERIFY2 returns from Digitar alone. The failure is recorded, but the calling
        // test carries on with its next line.
        QVERIFY2(foco, "nothing has the keyboard focus");
        const QString nome = m.captured(1);
        // An empty first capture means the second alternative matched, so this is a plain
        // character. It goes through toLatin1(), which limits the sequences to Latin-1 characters.
        if (nome.isEmpty()) {
            QTest::keyClick(foco, m.captured(2).front().toLatin1());
            continue;
        }
        static const QHash<QString, std::pair<Qt::Key, Qt::KeyboardModifiers>> teclas = {
            {QStringLiteral("bs"), {Qt::Key_Backspace, Qt::NoModifier}},
            {QStringLiteral("del"), {Qt::Key_Delete, Qt::NoModifier}},
            {QStringLiteral("esq"), {Qt::Key_Left, Qt::NoModifier}},
            {QStringLiteral("dir"), {Qt::Key_Right, Qt::NoModifier}},
            {QStringLiteral("inicio"), {Qt::Key_Home, Qt::NoModifier}},
            {QStringLiteral("fim"), {Qt::Key_End, Qt::NoModifier}},
            {QStringLiteral("tab"), {Qt::Key_Tab, Qt::NoModifier}},
            {QStringLiteral("ctrl+a"), {Qt::Key_A, Qt::ControlModifier}},
            {QStringLiteral("ctrl+c"), {Qt::Key_C, Qt::ControlModifier}},
            {QStringLiteral("ctrl+v"), {Qt::Key_V, Qt::ControlModifier}},
        };
        // Looking up a missing name in the const hash would give a default key without complaint,
        // so a misspelt name fails here and is printed.
        QVERIFY2(teclas.contains(nome), qPrintable(nome));
        QTest::keyClick(foco, teclas[nome].first, teclas[nome].second);
    }
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name. That test then runs once per row. Each test builds its own
// widgets, so no focus or text carries over; the clipboard is shared by the whole process.
class TestesEditIP : public QObject {
    Q_OBJECT

private slots:
    void digitado_data()
    {
        QTest::addColumn<QString>("inicial");
        QTest::addColumn<QString>("teclas");
        QTest::addColumn<QString>("esperado");
        // Typed in one go: the dot after a third digit does not move on a second time.
        QTest::newRow("192.168.0.50") << "" << "192.168.0.50" << "192.168.0.50";
        QTest::newRow("127.0.0.1") << "" << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("1.2.3.4") << "" << "1.2.3.4" << "1.2.3.4";
        // The third digit moves on by itself: 192, 168, then 1. The last field is never reached
        // and reads as 0.
        QTest::newRow("sem pontos") << "" << "1921681" << "192.168.1.0";
        QTest::newRow("vírgula do teclado numérico") << "" << "10,0,0,1" << "10.0.0.1";
        QTest::newRow("espaço") << "" << "10 1 2 3" << "10.1.2.3";
        // Over an address already there: entering by Tab selects the first field, and typing
        // replaces each field's selected text.
        QTest::newRow("sobre 127.0.0.1") << "127.0.0.1" << "192.168.0.50" << "192.168.0.50";
        // Shorter numbers over longer ones show that the old digits go: 0 takes the place of 168,
        // and 1 the place of 50.
        QTest::newRow("sobre 192.168.0.50") << "192.168.0.50" << "127.0.0.1" << "127.0.0.1";
        QTest::newRow("ctrl+a e digitar") << "192.168.0.50" << "{ctrl+a}10.0.0.1" << "10.0.0.1";
        QTest::newRow("ctrl+a e apagar") << "192.168.0.50" << "{ctrl+a}{bs}8.8.8.8" << "8.8.8.8";
        QTest::newRow("ctrl+a e delete") << "192.168.0.50" << "{ctrl+a}{del}" << "0.0.0.0";
        // A dot from an empty field stays put.
        QTest::newRow("pontos sem dígitos") << "" << "..1..2" << "1.2.0.0";
        QTest::newRow("acima de 255") << "" << "300" << "255.0.0.0";
        // The last field is limited to 255 too, although there is no next field to move to.
        QTest::newRow("999 no fim") << "" << "1.2.3.999" << "1.2.3.255";
        QTest::newRow("letras recusadas") << "" << "1a2b.3-" << "12.3.0.0";
        // Backspace at a field's start goes back into the one before.
        QTest::newRow("backspace volta") << "" << "192.16{bs}{bs}{bs}{bs}8.1.1.1" << "198.1.1.1";
        // End reaches the last field from the first. Two backspaces empty 50, and 7 is typed in
        // its place.
        QTest::newRow("backspace no fim") << "192.168.0.50" << "{fim}{bs}{bs}7" << "192.168.0.7";
        // From the start of 10, two presses pass its digits and the third crosses into the second
        // field, before its 0. Typing 5 there makes 50.
        QTest::newRow("setas entre campos") << "10.0.0.1" << "{inicio}{dir}{dir}{dir}5" << "10.50.0.1";
        // The first Left passes the 1, the second crosses to the end of the third field. Typed
        // there, 4 reads as 4; at the field's start it would have made 40.
        QTest::newRow("seta para trás") << "10.0.0.1" << "{fim}{esq}{esq}4" << "10.0.4.1";
        // 192 has no room for a fourth digit, so the 5 goes to the second field, which then reads
        // 5 and not 50.
        QTest::newRow("dígito no campo cheio") << "192.0.0.0" << "{dir}5" << "192.5.0.0";
    }

    void digitado()
    {
        QFETCH(QString, inicial);
        QFETCH(QString, teclas);
        QFETCH(QString, esperado);
        TJanelaIP j;
        QVERIFY(QTest::qWaitForWindowExposed(&j.Janela));
        j.Ip->setText(inicial);
        // Into the control with Tab, as from the control before it.
        j.Outro->setFocus();
        QTest::keyClick(j.Outro, Qt::Key_Backtab, Qt::ShiftModifier);
        // Focus may arrive only after events are processed, so the comparison is retried. It also
        // requires that entering backwards lands on the first field, where the key sequences of
        // the rows begin.
        QTRY_COMPARE(QApplication::focusWidget(), j.Ip->Campo(0));
        Digitar(teclas);
        QCOMPARE(j.Ip->text(), esperado);
    }

    void tabSaiDoControle()
    {
        TJanelaIP j;
        QVERIFY(QTest::qWaitForWindowExposed(&j.Janela));
        j.Ip->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), j.Ip->Campo(0));
        // The Tab is pressed in the second field, and a single press has to leave the whole
        // control, not step to the third field.
        Digitar(QStringLiteral("10.0{tab}"));
        QCOMPARE(QApplication::focusWidget(), j.Outro);
        // Leaving shows each field as it reads.
        QCOMPARE(j.Ip->text(), QStringLiteral("10.0.0.0"));
        j.Ip->Campo(1)->setText(QStringLiteral("007"));
        // The field has to gain the focus before it can lose it, and it is the loss that turns 007
        // into 7.
        j.Ip->Campo(1)->setFocus();
        j.Outro->setFocus();
        QCOMPARE(j.Ip->Campo(1)->text(), QStringLiteral("7"));
    }

    void ctrlASelecionaECopia()
    {
        TJanelaIP j;
        QVERIFY(QTest::qWaitForWindowExposed(&j.Janela));
        j.Ip->setText(QStringLiteral("192.168.0.50"));
        j.Ip->Campo(2)->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), j.Ip->Campo(2));
        // Focus in one field must not count as a selection of the whole, or the check after Ctrl+A
        // would prove nothing.
        QVERIFY(!j.Ip->TudoSelecionado());
        Digitar(QStringLiteral("{ctrl+a}"));
        QVERIFY(j.Ip->TudoSelecionado());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(j.Ip->Campo(i)->selectedText(), j.Ip->Campo(i)->text());
        // Cleared first, so that an address left by another test cannot pass for the copied one.
        QApplication::clipboard()->clear();
        Digitar(QStringLiteral("{ctrl+c}"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("192.168.0.50"));
        // A click into one field ends the selection of the whole.
        QTest::mouseClick(j.Ip->Campo(3), Qt::LeftButton);
        QVERIFY(!j.Ip->TudoSelecionado());
    }

    void colar_data()
    {
        QTest::addColumn<QString>("inicial");
        QTest::addColumn<int>("campo");
        QTest::addColumn<QString>("colado");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("endereço inteiro") << "" << 0 << "192.168.0.50" << "192.168.0.50";
        // A full address fills the control from its first field, even when pasted into the third.
        QTest::newRow("em outro campo") << "1.2.3.4" << 2 << "10.20.30.40" << "10.20.30.40";
        QTest::newRow("com brancos") << "1.2.3.4" << 1 << "  172.16.5.4\n" << "172.16.5.4";
        QTest::newRow("acima de 255") << "" << 0 << "300.1.2.3" << "255.1.2.3";
        QTest::newRow("dígitos") << "" << 0 << "12" << "12.0.0.0";
        // Bare digits spill over as typed ones do: 192 fills the first field and 16 goes into the
        // second.
        QTest::newRow("dígitos que transbordam") << "" << 0 << "19216" << "192.16.0.0";
        QTest::newRow("texto qualquer") << "1.2.3.4" << 0 << "concentrador" << "1.2.3.4";
        // Three parts are not an address, so the paste is refused whole and the old address stays,
        // with no field partly changed.
        QTest::newRow("endereço incompleto") << "1.2.3.4" << 0 << "10.0.0" << "1.2.3.4";
    }

    void colar()
    {
        QFETCH(QString, inicial);
        QFETCH(int, campo);
        QFETCH(QString, colado);
        QFETCH(QString, esperado);
        TJanelaIP j;
        QVERIFY(QTest::qWaitForWindowExposed(&j.Janela));
        j.Ip->setText(inicial);
        j.Ip->Campo(campo)->setFocus();
        // Placing the cursor also drops a selection in the field, so the result does not depend on
        // pasted text replacing selected text.
        j.Ip->Campo(campo)->setCursorPosition(0);
        QTRY_COMPARE(QApplication::focusWidget(), j.Ip->Campo(campo));
        QApplication::clipboard()->setText(colado);
        Digitar(QStringLiteral("{ctrl+v}"));
        QCOMPARE(j.Ip->text(), esperado);
    }

    // 255.255.255.255 fits: every field shows its three digits whole, and the dots sit
    // between the fields, never over them.
    void larguraCabeOMaiorEndereco_data()
    {
        QTest::addColumn<QFont>("fonte");
        QTest::newRow("fonte do controle") << TEditIP::FonteIP(FonteJanela());
        QFont larga(QStringLiteral("DejaVu Sans Mono"));
        larga.setPixelSize(16);
        QTest::newRow("fonte larga") << larga;
    }

    void larguraCabeOMaiorEndereco()
    {
        QFETCH(QFont, fonte);
        TEditIP ip;
        ip.setFont(fonte);
        // The hint is read after the font is set, and the control stands alone with no layout to
        // stretch it. The checks below thus apply to the smallest size it asks for.
        ip.resize(ip.minimumSizeHint());
        ip.setText(QStringLiteral("255.255.255.255"));
        ip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ip));
        const int digitos = QFontMetrics(fonte).horizontalAdvance(QStringLiteral("255"));
        for (int i = 0; i < 4; ++i) {
            QLineEdit* campo = ip.Campo(i);
            QCOMPARE(campo->text(), QStringLiteral("255"));
            QVERIFY2(campo->width() >= digitos, qPrintable(QStringLiteral("field %1 is %2 px for %3 px of digits")
                                                                 .arg(i)
                                                                 .arg(campo->width())
                                                                 .arg(digitos)));
            // Unscrolled: the cursor before the first and after the last digit are both inside.
            campo->setCursorPosition(0);
            const int inicio = campo->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            campo->setCursorPosition(3);
            const int fim = campo->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            QVERIFY(inicio >= 0 && fim <= campo->width());
            // If the field scrolled between the two readings, the cursors would lie closer
            // together than the digits are wide. One pixel is allowed for rounding: for digits 24
            // px wide, 23 is enough.
            QVERIFY(fim - inicio >= digitos - 1);
            // Four fields have three dots, and dot i lies between fields i and i + 1, so the last
            // field has none to check.
            if (i < 3) {
                const QRect ponto = ip.RetanguloPonto(i);
                QVERIFY(!ponto.intersects(campo->geometry()));
                QVERIFY(!ponto.intersects(ip.Campo(i + 1)->geometry()));
                // Not overlapping is not enough, as a dot drawn outside the pair would pass too.
                // This fixes the order from left to right.
                QVERIFY(ponto.left() > campo->geometry().left() && ponto.right() < ip.Campo(i + 1)->geometry().left());
            }
        }
        // QRect::right() is the last pixel inside the rectangle, so the last field may touch the
        // edge of the contents but not cross it.
        QVERIFY(ip.Campo(3)->geometry().right() < ip.contentsRect().right() + 1);
    }

    void acessibilidade()
    {
        TJanelaIP j;
        QVERIFY(QTest::qWaitForWindowExposed(&j.Janela));
        j.Ip->setText(QStringLiteral("192.168.0.50"));
        // Qt keeps and owns the interfaces returned by this query, so the test does not delete
        // them.
        QAccessibleInterface* controle = QAccessible::queryAccessibleInterface(j.Ip);
        QVERIFY(controle);
        QCOMPARE(controle->text(QAccessible::Name), QStringLiteral("Endereço IP"));
        QCOMPARE(controle->text(QAccessible::Value), QStringLiteral("192.168.0.50"));
        const QStringList partes = {"192", "168", "0", "50"};
        for (int i = 0; i < 4; ++i) {
            QAccessibleInterface* campo = QAccessible::queryAccessibleInterface(j.Ip->Campo(i));
            QVERIFY(campo);
            QCOMPARE(campo->role(), QAccessible::EditableText);
            // Spoken parts count from 1 while Campo counts from 0, so Campo(0) is "parte 1 de 4".
            QCOMPARE(campo->text(QAccessible::Name), QStringLiteral("Endereço IP, parte %1 de 4").arg(i + 1));
            QCOMPARE(campo->text(QAccessible::Value), partes[i]);
            // indexOfChild() gives -1 for an interface that is not a child, so this proves a
            // screen reader can reach the field from the control.
            QCOMPARE(controle->indexOfChild(campo) >= 0, true);
        }
    }
};

// The application object has to exist before any widget is built. The exit code comes from qExec,
// which returns 0 only when no test failed.
int main(int argc, char** argv)
{
    TAplicacao aplicacao(argc, argv);
    TestesEditIP testes;
    return QTest::qExec(&testes, argc, argv);
}

#include "testes_editip.moc"
