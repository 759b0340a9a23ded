// The tray icon that stands for the program while the window is hidden: its menu ("Mostrar",
// "Fechar"), the mark of the program's state, the hint and the balloons.
#pragma once

#include "shell/uIconeEstado.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <optional>

class QAction;
class QMenu;
class QWidget;

class TBandeja : public QObject {
    Q_OBJECT

public:
    // The icon and the menu belong to AJanela, as its own parts; AIcone is the picture marked.
    TBandeja(const QIcon& AIcone, QWidget* AJanela);

    QSystemTrayIcon* Icone() const { return FIcone; }
    QMenu* Menu() const { return FMenu; }
    QAction* AcaoMostrar() const { return FMostrar; }
    QAction* Separador() const { return FSeparador; }
    QAction* AcaoFechar() const { return FFechar; }

    void Exibir() { FIcone->show(); }
    void Esconder() { FIcone->hide(); }
    // The state's mark, repainted only when the state changes.
    void DefinirEstado(TEstadoBandeja AEstado);
    void DefinirDica(const QString& ADica) { FIcone->setToolTip(ADica); }
    // A balloon under the application's title, for 10 s.
    void Balao(const QString& ATexto, QSystemTrayIcon::MessageIcon ATipo);
    // The last balloon shown (title, text).
    QString TituloBalao() const { return FTituloBalao; }
    QString TextoBalao() const { return FTextoBalao; }

signals:
    // A click or a double click on the icon.
    void Acionado();
    // The menu is about to open: the hint is refreshed whenever the user reaches for the icon.
    void MenuAbrindo();

private:
    QIcon FBase;
    QSystemTrayIcon* FIcone = nullptr;
    QMenu* FMenu = nullptr;
    QAction* FMostrar = nullptr;
    QAction* FSeparador = nullptr;
    QAction* FFechar = nullptr;
    std::optional<TEstadoBandeja> FEstado;
    QString FTituloBalao;
    QString FTextoBalao;
};
