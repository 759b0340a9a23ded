// An IPv4 address control: four octet fields separated by dots, in a frame that looks
// like one edit. Qt has no such control of its own.
#pragma once

#include <QFont>
#include <QFrame>
#include <QString>

#include <array>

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

    // Its own font: 13 pixels high with characters 5 pixels wide on average, in the face
    // of AFonteJanela, fixed-pitch family, smoothed.
    static QFont FonteIP(const QFont& AFonteJanela);

protected:
    bool eventFilter(QObject* AObjeto, QEvent* AEvento) override;
    void changeEvent(QEvent* AEvento) override;

private:
    void CampoEditado(int AIndice);
    void IrPara(int AIndice, bool ANoFim);

    std::array<QLineEdit*, 4> FCampos{};
};
