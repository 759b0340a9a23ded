#include "capture/uSupervisor.h"

#include "regional/uEmCurso.h"
#include "settings/uLog.h"

#include <exception>

TSupervisor::TSupervisor(ISupervisionado& AAlvo, int AIntervaloMs, QObject* AParent) : QObject(AParent), FAlvo(AAlvo)
{
    FTimer.setObjectName(QStringLiteral("tmrSupervisao"));
    FTimer.setInterval(AIntervaloMs);
    connect(&FTimer, &QTimer::timeout, this, &TSupervisor::Verificar);
}

void TSupervisor::Verificar()
{
    // One attempt at a time: while one is under way (or queued to the reader, which the
    // engine counts as capturing) the timer starts no second one.
    if (FEmTentativa || !FAlvo.SupervisaoDesejada() || FAlvo.Capturando())
        return;
    const TEmCurso emCurso(FEmTentativa);
    ++FTentativas;
    bool ok = false;
    try {
        ok = FAlvo.Reconectar();
    } catch (const std::exception&) {
        // The attempt reports its own failure (lamps, balloon); the next look tries again.
        ok = false;
    }
    if (!ok)
        return;
    try {
        GravarLog(QStringLiteral("Supervisão: conexão restabelecida automaticamente"));
    } catch (const std::exception&) {
    }
    emit Reconectado();
}
