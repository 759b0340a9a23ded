#include "shell/uEditIP.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyle>

#include <algorithm>

namespace {

// QLineEdit keeps 2 pixels on each side of its text and 1 for the cursor.
constexpr int MargemTextoCampo = 2 * 2 + 1;
// Blank between the frame and the first and last field.
constexpr int MargemInterna = 0;

QString OctetoDe(const QString& ATexto)
{
    const QString texto = ATexto.trimmed();
    if (texto.isEmpty())
        return {};
    int valor = 0;
    for (const QChar c : texto) {
        if (c < u'0' || c > u'9')
            return {};
        valor = std::min(255, valor * 10 + (c.unicode() - u'0'));
    }
    return QString::number(valor);
}

// A whole address as pasted: four dotted decimal parts of at most three digits.
bool EnderecoCompleto(const QString& ATexto)
{
    static const QRegularExpression padrao(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return padrao.match(ATexto).hasMatch();
}

// Screen readers see the control as one group named "Endereço IP" whose value is the
// address; its four fields are edits of their own, each with its name and text.
class TAcessivelEditIP : public QAccessibleWidget {
public:
    explicit TAcessivelEditIP(QWidget* AWidget) : QAccessibleWidget(AWidget, QAccessible::Grouping) {}

    QString text(QAccessible::Text ATipo) const override
    {
        if (ATipo == QAccessible::Value)
            return static_cast<const TEditIP*>(widget())->text();
        return QAccessibleWidget::text(ATipo);
    }
};

QAccessibleInterface* FabricaAcessivel(const QString& AClasse, QObject* AObjeto)
{
    if (AClasse == QLatin1String("TEditIP") && AObjeto && AObjeto->isWidgetType())
        return new TAcessivelEditIP(static_cast<QWidget*>(AObjeto));
    return nullptr;
}

}  // namespace

TEditIP::TEditIP(QWidget* AParent) : QFrame(AParent)
{
    static const bool fabricaInstalada = [] {
        QAccessible::installFactory(FabricaAcessivel);
        return true;
    }();
    Q_UNUSED(fabricaInstalada);

    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setAccessibleName(QStringLiteral("Endereço IP"));

    // Typing is handled in eventFilter; the validator only guards what arrives otherwise
    // (an input method, a drop).
    auto* validador = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto* campo = new QLineEdit(this);
        campo->setObjectName(QStringLiteral("octeto%1").arg(i + 1));
        campo->setAccessibleName(QStringLiteral("Endereço IP, parte %1 de 4").arg(i + 1));
        campo->setFrame(false);
        campo->setAlignment(Qt::AlignCenter);
        campo->setMaxLength(3);
        campo->setValidator(validador);
        campo->setContextMenuPolicy(Qt::NoContextMenu);
        campo->setTextMargins(0, 0, 0, 0);
        campo->setMinimumWidth(1);
        // Tab leaves the control from any field, as with one edit; arrows and dots move inside.
        campo->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        campo->installEventFilter(this);
        FCampos[i] = campo;
    }
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(FCampos[0]);
    Posicionar();
}

QFont TEditIP::FonteIP(const QFont& AFonteJanela)
{
    QFont fonte(AFonteJanela.family());
    fonte.setFamilies(AFonteJanela.families());
    fonte.setPixelSize(13);
    fonte.setWeight(QFont::Normal);
    fonte.setItalic(false);
    fonte.setUnderline(false);
    fonte.setStrikeOut(false);
    fonte.setStyleHint(QFont::TypeWriter, QFont::PreferAntialias);
    // The width is given per character; Qt takes it as a stretch. It is measured on the
    // digits, all this control shows, so that 255.255.255.255 fits where the control stands.
    const int digitos = QFontMetrics(fonte).horizontalAdvance(QStringLiteral("0123456789"));
    if (digitos > 0)
        fonte.setStretch(std::clamp(5000 / digitos, 50, 200));
    return fonte;
}

QString TEditIP::text() const
{
    QStringList partes;
    for (const QLineEdit* campo : FCampos)
        partes << (campo->text().isEmpty() ? QStringLiteral("0") : QString::number(campo->text().toInt()));
    return partes.join(u'.');
}

void TEditIP::setText(const QString& ATexto)
{
    const QStringList partes = ATexto.split(u'.');
    for (int i = 0; i < 4; ++i)
        FCampos[i]->setText(i < partes.size() ? OctetoDe(partes[i]) : QString());
}

bool TEditIP::TudoSelecionado() const
{
    bool algum = false;
    for (const QLineEdit* campo : FCampos) {
        if (campo->text().isEmpty())
            continue;
        if (campo->selectedText() != campo->text())
            return false;
        algum = true;
    }
    return algum;
}

// --- size and drawing ----------------------------------------------------------------------

int TEditIP::LarguraCampoMinima() const
{
    return QFontMetrics(font()).horizontalAdvance(QStringLiteral("255")) + MargemTextoCampo;
}

int TEditIP::LarguraPonto() const { return QFontMetrics(font()).horizontalAdvance(u'.') + 1; }

QSize TEditIP::minimumSizeHint() const
{
    const int moldura = 2 * frameWidth();
    const int largura = moldura + 2 * MargemInterna + 4 * LarguraCampoMinima() + 3 * LarguraPonto();
    const int altura = moldura + QFontMetrics(font()).height() + 2;
    return {largura, altura};
}

QSize TEditIP::sizeHint() const { return minimumSizeHint(); }

QRect TEditIP::RetanguloPonto(int AIndice) const { return FPontos.at(AIndice); }

void TEditIP::Posicionar()
{
    // Four equal fields with a dot between each two; what does not divide goes to the
    // fields from the left, so the dots stay between the digits.
    const QRect area = contentsRect().adjusted(MargemInterna, 0, -MargemInterna, 0);
    const int ponto = LarguraPonto();
    const int livre = std::max(0, area.width() - 3 * ponto);
    int x = area.left();
    for (int i = 0; i < 4; ++i) {
        const int largura = livre / 4 + (i < livre % 4 ? 1 : 0);
        FCampos[i]->setGeometry(x, area.top(), largura, area.height());
        x += largura;
        if (i < 3) {
            FPontos[i] = QRect(x, area.top(), ponto, area.height());
            x += ponto;
        }
    }
}

void TEditIP::resizeEvent(QResizeEvent* AEvento)
{
    QFrame::resizeEvent(AEvento);
    Posicionar();
}

void TEditIP::paintEvent(QPaintEvent* AEvento)
{
    QFrame::paintEvent(AEvento);
    QPainter pintor(this);
    pintor.setFont(font());
    pintor.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (const QRect& ponto : FPontos)
        pintor.drawText(ponto, Qt::AlignCenter, QStringLiteral("."));
}

void TEditIP::changeEvent(QEvent* AEvento)
{
    // Disabled, it shows the button face like a disabled edit.
    if (AEvento->type() == QEvent::EnabledChange)
        setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Button);
    if (AEvento->type() == QEvent::FontChange) {
        Posicionar();
        updateGeometry();
    }
    QFrame::changeEvent(AEvento);
}

// --- keyboard ------------------------------------------------------------------------------

void TEditIP::IrPara(int AIndice, bool ASelecionar, bool ANoFim)
{
    QLineEdit* campo = FCampos[AIndice];
    campo->setFocus(Qt::OtherFocusReason);
    if (ASelecionar)
        campo->selectAll();
    else
        campo->setCursorPosition(ANoFim ? int(campo->text().size()) : 0);
}

void TEditIP::SelecionarTudo()
{
    // Focus first: a field that takes the focus clears the others' selection.
    if (!FCampos[0]->hasFocus())
        FCampos[0]->setFocus(Qt::OtherFocusReason);
    for (QLineEdit* campo : FCampos)
        campo->selectAll();
}

void TEditIP::Limpar()
{
    for (QLineEdit* campo : FCampos)
        campo->clear();
    IrPara(0, false, false);
}

void TEditIP::InserirDigito(int AIndice, QChar ADigito)
{
    QLineEdit* campo = FCampos[AIndice];
    QString texto = campo->text();
    int posicao = campo->cursorPosition();
    if (campo->hasSelectedText()) {
        posicao = campo->selectionStart();
        texto.remove(posicao, campo->selectedText().size());
    } else if (texto.size() >= 3) {
        // A full field: at its end the digit starts the next one, as after the third digit.
        if (posicao == texto.size() && AIndice < 3) {
            IrPara(AIndice + 1, true, false);
            InserirDigito(AIndice + 1, ADigito);
        }
        return;
    }
    texto.insert(posicao++, ADigito);
    if (texto.toInt() > 255) {
        texto = QStringLiteral("255");
        posicao = 3;
    }
    campo->setText(texto);
    campo->setCursorPosition(posicao);
    if (texto.size() == 3 && posicao == 3 && AIndice < 3)
        IrPara(AIndice + 1, true, false);
}

bool TEditIP::Colar(int AIndice)
{
    const QString colado = QApplication::clipboard()->text().trimmed();
    if (EnderecoCompleto(colado)) {
        setText(colado);
        IrPara(3, false, true);
        return true;
    }
    // Digits go into the field as if typed; anything else is not an address and is left out.
    if (colado.isEmpty() || !std::all_of(colado.begin(), colado.end(), [](QChar c) { return c.isDigit(); }))
        return true;
    if (TudoSelecionado())
        Limpar();
    for (const QChar c : colado) {
        const int atual = int(std::find(FCampos.begin(), FCampos.end(), QApplication::focusWidget()) - FCampos.begin());
        InserirDigito(atual < 4 ? atual : AIndice, c);
    }
    return true;
}

bool TEditIP::TeclaNoCampo(int AIndice, QKeyEvent* ATecla)
{
    QLineEdit* campo = FCampos[AIndice];
    const bool tudo = TudoSelecionado();

    if (ATecla->matches(QKeySequence::SelectAll)) {
        SelecionarTudo();
        return true;
    }
    if (ATecla->matches(QKeySequence::Copy) || ATecla->matches(QKeySequence::Cut)) {
        if (!tudo)
            return false;  // the field's own selection
        QApplication::clipboard()->setText(text());
        if (ATecla->matches(QKeySequence::Cut))
            Limpar();
        return true;
    }
    if (ATecla->matches(QKeySequence::Paste))
        return Colar(AIndice);

    const bool semModificador = !(ATecla->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool noInicio = campo->cursorPosition() == 0 && !campo->hasSelectedText();
    const bool noFim = campo->cursorPosition() == campo->text().size() && !campo->hasSelectedText();
    switch (ATecla->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (tudo) {
            Limpar();
            return true;
        }
        if (ATecla->key() == Qt::Key_Backspace && noInicio) {
            if (AIndice > 0)
                IrPara(AIndice - 1, false, true);
            return true;
        }
        return false;  // the field deletes its own text
    case Qt::Key_Left:
        if (noInicio && AIndice > 0 && semModificador) {
            IrPara(AIndice - 1, false, true);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (noFim && AIndice < 3 && semModificador) {
            IrPara(AIndice + 1, false, false);
            return true;
        }
        return false;
    case Qt::Key_Home:
        if (semModificador)
            IrPara(0, false, false);
        return semModificador;
    case Qt::Key_End:
        if (semModificador)
            IrPara(3, false, true);
        return semModificador;
    default:
        break;
    }

    // Characters: digits go in, a separator moves on, everything else is refused.
    const QString texto = ATecla->text();
    if (texto.size() != 1 || !semModificador || !texto.front().isPrint())
        return false;
    const QChar c = texto.front();
    if (c >= u'0' && c <= u'9') {
        if (tudo)
            Limpar();
        const int atual = tudo ? 0 : AIndice;
        InserirDigito(atual, c);
        return true;
    }
    if (c == u'.' || c == u',' || c == u' ') {
        // Only from a field with digits of its own: right after the third digit has moved
        // on (the next field empty or wholly selected), the dot that follows stays put.
        const bool temDigitos = !campo->text().isEmpty() && campo->selectedText() != campo->text();
        if (temDigitos && AIndice < 3)
            IrPara(AIndice + 1, true, false);
        return true;
    }
    return true;
}

bool TEditIP::eventFilter(QObject* AObjeto, QEvent* AEvento)
{
    const int indice = int(std::find(FCampos.begin(), FCampos.end(), AObjeto) - FCampos.begin());
    if (indice >= 4)
        return QFrame::eventFilter(AObjeto, AEvento);
    switch (AEvento->type()) {
    case QEvent::KeyPress:
        if (TeclaNoCampo(indice, static_cast<QKeyEvent*>(AEvento)))
            return true;
        break;
    case QEvent::ShortcutOverride: {
        // The control's own keys are not taken by the window's shortcuts.
        auto* tecla = static_cast<QKeyEvent*>(AEvento);
        if (tecla->matches(QKeySequence::SelectAll) || tecla->matches(QKeySequence::Copy) ||
            tecla->matches(QKeySequence::Cut) || tecla->matches(QKeySequence::Paste)) {
            AEvento->accept();
            return true;
        }
        break;
    }
    case QEvent::FocusIn:
        // One selection at a time: the field that takes the focus keeps its own only.
        for (QLineEdit* outro : FCampos)
            if (outro != AObjeto)
                outro->deselect();
        break;
    case QEvent::FocusOut: {
        // Leaving the control: the fields show their value as it will be read.
        const QWidget* destino = QApplication::focusWidget();
        if (!destino || !isAncestorOf(destino)) {
            for (QLineEdit* campo : FCampos) {
                if (!campo->text().isEmpty())
                    campo->setText(QString::number(campo->text().toInt()));
                campo->deselect();
            }
        }
        break;
    }
    default:
        break;
    }
    return QFrame::eventFilter(AObjeto, AEvento);
}
