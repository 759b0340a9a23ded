// What the capture code reports through, as small interfaces: a status lamp and an error
// display. The stages implement them with signals that the engine passes on, so the capture
// code knows no window and runs and is tested without one.
#pragma once

#include <QMetaType>
#include <QString>

// The colours of the status lamps: grey (128,128,128) idle or closed, lime (0,255,0) open or
// working, yellow (255,255,0) reading, red (255,0,0) a failed attempt.
enum class TCorLampada { Cinza, Lima, Amarelo, Vermelho };
Q_DECLARE_METATYPE(TCorLampada)

// One status lamp of the main window.
class ILampada {
public:
    virtual ~ILampada() = default;
    virtual void Pintar(TCorLampada ACor) = 0;
};

// The standard error box: shows one message at once (modal on the window) and returns.
class IExibicaoErro {
public:
    virtual ~IExibicaoErro() = default;
    virtual void ExibirErro(const QString& AMensagem) = 0;
};
