// What the benchmarks read of the process's own memory.
#pragma once

#include <QByteArray>
#include <QFile>

// Resident memory in KiB from /proc/self/status; -1 where there is none.
inline long MemoriaResidenteKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (linha.startsWith("VmRSS:"))
            return linha.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
