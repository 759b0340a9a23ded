// Text from outside (a client's line, a name typed at the log-in) as a log line may show it.
#pragma once

#include <QString>

// One line of at most AMaximo characters: control characters become '?' and a longer text
// ends in "...", so nobody can forge or flood log lines through it.
inline QString TextoParaLog(const QString& ATexto, qsizetype AMaximo)
{
    QString texto = ATexto.left(AMaximo);
    for (QChar& c : texto)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    return ATexto.size() > AMaximo ? texto + QStringLiteral("...") : texto;
}
