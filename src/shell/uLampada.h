// A status lamp: a small coloured rectangle with a black border.
#pragma once

#include "capture/uInterfaces.h"

#include <QColor>
#include <QWidget>

namespace Cores {
inline const QColor Cinza{128, 128, 128};
inline const QColor Lima{0, 255, 0};
inline const QColor Vermelho{255, 0, 0};
inline const QColor Amarelo{255, 255, 0};
}  // namespace Cores

class TLampada : public QWidget, public ILampada {
    Q_OBJECT
    // Read by tests and screenshots through the property system.
    Q_PROPERTY(QColor cor READ Cor WRITE DefinirCor)

public:
    explicit TLampada(QWidget* AParent = nullptr);

    QColor Cor() const { return FCor; }
    // Repaints at the next paint; a caller that wants it on screen now pumps messages.
    void DefinirCor(const QColor& ACor);
    // The capture and the database connection paint it through ILampada.
    void Pintar(TCorLampada ACor) override;

    QSize sizeHint() const override { return {21, 14}; }

protected:
    void paintEvent(QPaintEvent* AEvento) override;

private:
    QColor FCor = Cores::Cinza;
};
