// Start at logon: the program in the machine-wide list of programs run at logon
// (Windows: the unnamed value of the HKLM Run key; Linux: an XDG autostart entry).
#pragma once

#include <QString>

enum TTipoInicializacao { tiAdicionar = 0, tiRemover = 1 };

// Writes the entry: the executable's path for tiAdicionar, the empty (disabled) entry for
// tiRemover. True when written; the platform's error (EErro) when it cannot be; "Tipo
// desconhecido" for any other kind, with nothing written.
bool InicializarComWindows(TTipoInicializacao ATipo);

// The folder of the autostart entry on Linux; empty = /etc/xdg/autostart. Tests point it elsewhere.
void DefinirPastaAutostart(const QString& APasta);
QString PastaAutostart();
