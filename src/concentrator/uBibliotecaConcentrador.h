// The vendor library, checked before its first use. On Windows the program takes it on first
// call, not when it is loaded, so a missing or unfit COMPANYTEC.DLL is said here in words
// instead of by the system's loader, which would stop the program before it could say anything.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The processor a PE file (an .exe or a .dll) is built for, from its header.
enum class TArquiteturaPE { NaoPE, X86, X64, Outra };

// Reads the Machine field of a PE image's first bytes (the DOS header, then the PE header it
// points to). NaoPE for anything that is not a whole PE header.
TArquiteturaPE ArquiteturaPE(const QByteArray& AInicio);

// "32 bits", "64 bits" or a plain word for the other cases.
QString NomeArquitetura(TArquiteturaPE AArquitetura);

// The architecture of this very program.
TArquiteturaPE ArquiteturaDoPrograma();

// What keeps the vendor library from being used, in Portuguese: not found, built for another
// architecture than the program, missing one of the entry points the program calls, or refused
// by the system. nullopt when it is fit; it then stays loaded for the program's life. Always
// nullopt where the library is linked at load time (not Windows).
std::optional<QString> ProblemaBibliotecaConcentrador();
