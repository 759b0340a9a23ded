#include "shell/uEditIP.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {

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

}  // namespace

TEditIP::TEditIP(QWidget* AParent) : QFrame(AParent)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(0);
    auto* validador = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            auto* ponto = new QLabel(QStringLiteral("."), this);
            ponto->setAlignment(Qt::AlignCenter);
            ponto->setBackgroundRole(QPalette::Base);
            layout->addWidget(ponto);
        }
        auto* campo = new QLineEdit(this);
        campo->setObjectName(QStringLiteral("octeto%1").arg(i + 1));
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
        connect(campo, &QLineEdit::textEdited, this, [this, i] { CampoEditado(i); });
        layout->addWidget(campo, 1);
        FCampos[i] = campo;
    }
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(FCampos[0]);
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
    // The width is given as the average character width; Qt takes it as a stretch.
    const int media = QFontMetrics(fonte).averageCharWidth();
    if (media > 0)
        fonte.setStretch(std::clamp(500 / media, 50, 200));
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

void TEditIP::CampoEditado(int AIndice)
{
    QLineEdit* campo = FCampos[AIndice];
    if (campo->text().toInt() > 255)
        campo->setText(QStringLiteral("255"));
    if (campo->text().size() == 3 && campo->cursorPosition() == 3 && AIndice < 3)
        IrPara(AIndice + 1, false);
}

void TEditIP::IrPara(int AIndice, bool ANoFim)
{
    QLineEdit* campo = FCampos[AIndice];
    campo->setFocus(Qt::OtherFocusReason);
    if (ANoFim)
        campo->setCursorPosition(campo->text().size());
    else
        campo->selectAll();
}

bool TEditIP::eventFilter(QObject* AObjeto, QEvent* AEvento)
{
    if (AEvento->type() != QEvent::KeyPress)
        return QFrame::eventFilter(AObjeto, AEvento);
    const int indice = int(std::find(FCampos.begin(), FCampos.end(), AObjeto) - FCampos.begin());
    if (indice >= 4)
        return QFrame::eventFilter(AObjeto, AEvento);
    QLineEdit* campo = FCampos[indice];
    const auto* tecla = static_cast<QKeyEvent*>(AEvento);
    const bool noInicio = campo->cursorPosition() == 0 && !campo->hasSelectedText();
    const bool noFim = campo->cursorPosition() == campo->text().size() && !campo->hasSelectedText();
    switch (tecla->key()) {
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Space:
        if (indice < 3 && !campo->text().isEmpty())
            IrPara(indice + 1, false);
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Left:
        if (noInicio && indice > 0) {
            IrPara(indice - 1, true);
            return true;
        }
        break;
    case Qt::Key_Right:
        if (noFim && indice < 3) {
            FCampos[indice + 1]->setFocus(Qt::OtherFocusReason);
            FCampos[indice + 1]->setCursorPosition(0);
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::eventFilter(AObjeto, AEvento);
}

void TEditIP::changeEvent(QEvent* AEvento)
{
    // Disabled, it shows the button face like a disabled edit.
    if (AEvento->type() == QEvent::EnabledChange)
        setBackgroundRole(isEnabled() ? QPalette::Base : QPalette::Button);
    QFrame::changeEvent(AEvento);
}
