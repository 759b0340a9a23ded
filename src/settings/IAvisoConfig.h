// How the settings file tells the user that it was invalid: a message box in the program,
// standard error in a tool. The settings code knows nothing of windows.
#pragma once

#include <QString>

class IAvisoConfig {
public:
    virtual ~IAvisoConfig() = default;
    virtual void MostrarErro(const QString& AMensagem) = 0;
};

// The notice in force; standard error until the program sets its own. Main thread only.
IAvisoConfig& AvisoConfig();
// Replaces it; nullptr goes back to standard error. The object must outlive its use.
void DefinirAvisoConfig(IAvisoConfig* AAviso);
