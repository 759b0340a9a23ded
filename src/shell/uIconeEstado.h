// The tray icon with a mark in its lower right corner that tells the program's state from the
// taskbar, without opening anything.
#pragma once

#include <QColor>
#include <QIcon>

enum class TEstadoBandeja {
    Capturando,      // the link is up and the database takes the records
    TentandoDeNovo,  // the link or the database is away; the queue holds what is read
    Parado,          // not connected: the operator's "Desconectar", or never connected
    Falha            // a record set aside, or the local queue failing
};

// The mark's colour for a state.
QColor CorDoEstado(TEstadoBandeja AEstado);
// ABase at the usual tray sizes, each with the state's mark painted over its lower right corner.
QIcon IconeComEstado(const QIcon& ABase, TEstadoBandeja AEstado);
