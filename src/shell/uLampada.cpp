/*
 * A widget that fills itself with its current colour, which callers set directly or through a lamp
 * state; setting the same colour again causes no repaint.
 */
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
    // A one-pixel pen draws one pixel beyond the rectangle's width and height; without the -1 the
    // right and bottom borders would be cut off.
    pintor.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TLampada::Pintar(TCorLampada ACor)
{
    switch (ACor) {
    case TCorLampada::Cinza: DefinirCor(Cores::Cinza); break;
    case TCorLampada::Lima: DefinirCor(Cores::Lima); break;
    case TCorLampada::Amarelo: DefinirCor(Cores::Amarelo); break;
    case TCorLampada::Vermelho: DefinirCor(Cores::Vermelho); break;
    }
}
