// An IPv4 address control: four octet fields separated by dots, in a frame that looks like
// one edit, behaving as the Windows address control does. Qt has no such control of its own.
//
// Typing: a digit replaces the field's selected text; a third digit moves on to the next
// field; a dot (or a comma, the keypad's decimal key here) moves on only from a field that
// has digits of its own, so "192.168.0.50" typed in one go stays 192.168.0.50. Backspace at
// the start of a field, and the arrows at either end, cross into the neighbouring field.
// Ctrl+A selects the whole address, which the next digit, Backspace or Delete replaces and
// Ctrl+C copies; pasting a whole address fills the four fields.
#pragma once

#include <QFont>
#include <QFrame>
#include <QRect>
#include <QString>

#include <array>

class QKeyEvent;
class QLineEdit;

class TEditIP : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit TEditIP(QWidget* AParent = nullptr);

    // The dotted address; an empty field reads as 0, so the text is never empty.
    QString text() const;
    // Takes up to four dotted fields; a field with anything but digits stays empty,
    // and a value above 255 becomes 255.
    void setText(const QString& ATexto);

    QLineEdit* Campo(int AIndice) const { return FCampos.at(AIndice); }
    // Where the dot after field AIndice (0 to 2) is drawn.
    QRect RetanguloPonto(int AIndice) const;
    // True when all four fields are selected (Ctrl+A).
    bool TudoSelecionado() const;

    // Wide enough for 255.255.255.255 in the control's font.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // Its own font: 13 pixels high with digits 5 pixels wide, in the face of AFonteJanela,
    // fixed-pitch family, smoothed.
    static QFont FonteIP(const QFont& AFonteJanela);

protected:
    bool eventFilter(QObject* AObjeto, QEvent* AEvento) override;
    void changeEvent(QEvent* AEvento) override;
    void resizeEvent(QResizeEvent* AEvento) override;
    void paintEvent(QPaintEvent* AEvento) override;

private:
    bool TeclaNoCampo(int AIndice, QKeyEvent* ATecla);
    void InserirDigito(int AIndice, QChar ADigito);
    bool Colar(int AIndice);
    void SelecionarTudo();
    void Limpar();
    void IrPara(int AIndice, bool ASelecionar, bool ANoFim);
    void Posicionar();
    int LarguraCampoMinima() const;
    int LarguraPonto() const;

    std::array<QLineEdit*, 4> FCampos{};
    std::array<QRect, 3> FPontos{};
};
