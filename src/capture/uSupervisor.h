// Supervision of the link and the database: while automatic reading is on and the engine is
// not capturing, it asks for another attempt every so often, with the same effects as the
// connect button. The operator's "Desconectar" keeps it away until the next "Conectar". It
// runs on the engine's thread; the attempt is queued to the stages, and its outcome comes back
// by their signals.
#pragma once

#include <QObject>
#include <QTimer>

// What the supervisor needs of the engine.
class ISupervisionado {
public:
    virtual ~ISupervisionado() = default;
    // "Iniciar automaticamente a leitura" is on and the operator has not disconnected.
    virtual bool SupervisaoDesejada() const = 0;
    // The link is up and the capture cycle runs.
    virtual bool Capturando() const = 0;
    // Asks for one attempt at the link and the database; its outcome comes later, by the
    // target's own reports.
    virtual void Reconectar() = 0;
};

class TSupervisor : public QObject {
    Q_OBJECT

public:
    // Every 15 s by default (tests shorten it).
    explicit TSupervisor(ISupervisionado& AAlvo, int AIntervaloMs = 15000, QObject* AParent = nullptr);

    QTimer& Timer() { return FTimer; }
    void Iniciar() { FTimer.start(); }
    void Parar() { FTimer.stop(); }
    // Attempts made so far (tests).
    int Tentativas() const { return FTentativas; }

    // One look: an attempt when one is due.
    void Verificar();

private:
    ISupervisionado& FAlvo;
    QTimer FTimer;
    int FTentativas = 0;
};
