/*
 * Builds a tray icon by rendering the base at six sizes, painting a dot in the state's colour on
 * each and collecting them in one new icon.
 */
#include "shell/uIconeEstado.h"

#include <QPainter>
#include <QPixmap>

QColor CorDoEstado(TEstadoBandeja AEstado)
{
    switch (AEstado) {
    case TEstadoBandeja::Capturando:
        return QColor(0, 190, 0);
    case TEstadoBandeja::TentandoDeNovo:
        return QColor(255, 165, 0);
    case TEstadoBandeja::Parado:
        return QColor(128, 128, 128);
    // Red is returned after the switch, so a value outside the enum gets it too.
    case TEstadoBandeja::Falha:
        break;
    }
    return QColor(220, 0, 0);
}

QIcon IconeComEstado(const QIcon& ABase, TEstadoBandeja AEstado)
{
    QIcon icone;
    for (const int lado : {16, 20, 24, 32, 48, 64}) {
        QPixmap imagem = ABase.pixmap(QSize(lado, lado));
        if (imagem.isNull())
            continue;
        // QIcon may give a pixmap smaller than asked; stretching it to lado keeps the mark in the
        // corner: at 16, 8 wide from (8, 8).
        imagem = imagem.scaled(lado, lado, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter pintor(&imagem);
        pintor.setRenderHint(QPainter::Antialiasing);
        // Half the icon wide, so it still reads at 16 pixels; a dark rim sets it off any picture.
        const qreal diametro = lado * 0.5;
        const QRectF marca(lado - diametro, lado - diametro, diametro, diametro);
        pintor.setPen(QPen(QColor(40, 40, 40), std::max(1.0, lado / 16.0)));
        pintor.setBrush(CorDoEstado(AEstado));
        pintor.drawEllipse(marca.adjusted(0.5, 0.5, -0.5, -0.5));
        pintor.end();
        icone.addPixmap(imagem);
    }
    return icone;
}
