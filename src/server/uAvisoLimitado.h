// A notice that a flood could repeat (clients over a limit, accept errors, refused addresses).
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <optional>

// Notices that a flood could repeat (clients over the limit, accept errors) are logged at
// most once in this interval, with the count of the ones left out.
constexpr qint64 IntervaloAvisoMs = 60 * 1000;

// One notice that a flood could repeat: the first is told at once, the next ones at most
// once per interval, with how many were left out meanwhile. No timer: it only counts.
class TAvisoLimitado {
public:
    std::optional<QString> Registrar(const QString& ATexto)
    {
        if (FRelogio.isValid() && FRelogio.elapsed() < IntervaloAvisoMs) {
            ++FOmitidos;
            return std::nullopt;
        }
        FRelogio.start();
        QString texto = ATexto;
        if (FOmitidos > 0)
            texto += QStringLiteral(" (mais %1 desde o aviso anterior)").arg(FOmitidos);
        FOmitidos = 0;
        return texto;
    }
    // Its interval is over: forgetting it loses nothing worth a line.
    bool Vencido() const { return !FRelogio.isValid() || FRelogio.elapsed() >= IntervaloAvisoMs; }

private:
    QElapsedTimer FRelogio;
    qint64 FOmitidos = 0;
};
