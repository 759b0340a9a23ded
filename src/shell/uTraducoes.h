// Qt's own texts (the standard buttons of message boxes, the edit menus) in Portuguese,
// as the program's own are.
#pragma once

#include <QString>
#include <QStringList>

// Where Qt's Portuguese translations are looked for, in order: a "translations" folder beside
// the executable (where the Windows installer puts them), then Qt's own folder.
QStringList PastasTraducoesQt();

// Loads "qtbase_pt_BR" from the first folder that has it and installs it in the application;
// true when loaded. Once is enough: a second call does nothing and returns the first result.
bool CarregarTraducoesQt();
