#include "shell/uLampada.h"

#include <QPainter>

TLampada::TLampada(QWidget* AParent) : QWidget(AParent) {}

void TLampada::DefinirCor(const QColor& ACor)
{
    if (ACor == FCor)
        return;
    FCor = ACor;
    update();
}

void TLampada::paintEvent(QPaintEvent*)
{
    QPainter pintor(this);
    pintor.setPen(Qt::black);
    pintor.setBrush(FCor);
    pintor.drawRect(rect().adjusted(0, 0, -1, -1));
}
