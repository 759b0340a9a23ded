#include "capture/uSupervisor.h"

#include <exception>

TSupervisor::TSupervisor(ISupervisionado& AAlvo, int AIntervaloMs, QObject* AParent) : QObject(AParent), FAlvo(AAlvo)
{
    FTimer.setObjectName(QStringLiteral("tmrSupervisao"));
    FTimer.setInterval(AIntervaloMs);
    connect(&FTimer, &QTimer::timeout, this, &TSupervisor::Verificar);
}

void TSupervisor::Verificar()
{
    if (!FAlvo.SupervisaoDesejada() || FAlvo.Capturando())
        return;
    ++FTentativas;
    try {
        FAlvo.Reconectar();
    } catch (const std::exception&) {
        // The attempt reports its own failure (lamps, balloon); the next look tries again.
    }
}
