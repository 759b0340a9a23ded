#include "shell/uBandeja.h"

#include "shell/uAplicacao.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

TBandeja::TBandeja(const QIcon& AIcone, QWidget* AJanela) : QObject(AJanela), FBase(AIcone)
{
    FMenu = new QMenu(AJanela);
    FMenu->setObjectName(QStringLiteral("PopupMenu1"));
    FMostrar = FMenu->addAction(QStringLiteral("Mostrar"));
    FMostrar->setObjectName(QStringLiteral("Mostrar1"));
    QFont negrito = FMostrar->font();
    negrito.setBold(true);
    FMostrar->setFont(negrito);
    FMenu->setDefaultAction(FMostrar);
    FSeparador = FMenu->addSeparator();
    FSeparador->setObjectName(QStringLiteral("N1"));
    FFechar = FMenu->addAction(QStringLiteral("Fechar"));
    FFechar->setObjectName(QStringLiteral("Fechar1"));
    // Qt gives no hover signal for a tray icon.
    connect(FMenu, &QMenu::aboutToShow, this, &TBandeja::MenuAbrindo);

    FIcone = new QSystemTrayIcon(AJanela);
    FIcone->setObjectName(QStringLiteral("TrayIcon1"));
    FIcone->setContextMenu(FMenu);
    FIcone->setToolTip(TAplicacao::Titulo());
    connect(FIcone, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AMotivo) {
        if (AMotivo == QSystemTrayIcon::Trigger || AMotivo == QSystemTrayIcon::DoubleClick)
            emit Acionado();
    });
}

void TBandeja::DefinirEstado(TEstadoBandeja AEstado)
{
    if (FEstado == AEstado)
        return;
    FEstado = AEstado;
    FIcone->setIcon(IconeComEstado(FBase, AEstado));
}

void TBandeja::Balao(const QString& ATexto, QSystemTrayIcon::MessageIcon ATipo)
{
    FTituloBalao = TAplicacao::Titulo();
    FTextoBalao = ATexto;
    FIcone->showMessage(FTituloBalao, FTextoBalao, ATipo, 10000);
}
