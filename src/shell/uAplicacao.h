// The application object and the standard error box. An error that leaves an event
// handler or a timer tick ends up here, in one place for the whole program.
#pragma once

#include "settings/IAvisoConfig.h"

#include <QApplication>
#include <QFont>
#include <QString>

class TAplicacao : public QApplication {
    Q_OBJECT

public:
    TAplicacao(int& argc, char** argv);
    ~TAplicacao() override;

    // Catches the program's errors (EErro, std::exception) that leave a handler and shows
    // them in the standard error box; the program goes on.
    bool notify(QObject* AReceptor, QEvent* AEvento) override;

    // The application title: the tray's balloon title and hint, the error box's title.
    static QString Titulo();
    static void DefinirTitulo(const QString& ATitulo);
};

// The windows' font: Tahoma, 11 pixels high.
QFont FonteJanela();

// The message as the standard error box shows it: a full stop is added when the code of
// the last character is above that of the full stop.
QString TextoErroPadrao(const QString& AMensagem);

// Shows the standard error box (title = application title, error icon, OK) and waits for
// it. At most one is open at a time: an error raised while it is open goes to the activity
// log instead, so a failure that repeats every second cannot pile up boxes.
void ExibirErroPadrao(const QString& AMensagem);

// True while the standard error box is open.
bool ErroPadraoAberto();

// The object name of the standard error box, so tests can find it among the top-level widgets.
inline constexpr const char* NomeCaixaErroPadrao = "caixaErroPadrao";

// The settings file's notice of an invalid file: a message box with the error icon.
class TAvisoConfigJanela final : public IAvisoConfig {
public:
    void MostrarErro(const QString& AMensagem) override;
};
