// The program's settings: section "config" of "config.ini" beside the executable.
// Every call is one complete access (load, read or write one value, save); nothing is cached.
#pragma once

#include <QString>

#include <cstdint>

enum TModoConfig : std::uint8_t { mcLer = 0, mcGravar = 1 };

// mcLer: the stored text, AValor when the key is missing. mcGravar: stores AValor (an empty
// one removes the key) and returns the empty text. Any other mode only opens and saves.
QString ConfigTexto(TModoConfig AModo, const QString& AChave, const QString& AValor);
// Integers as decimal text; a stored text that is no integer reads as 0. A write returns 0.
int ConfigInteiro(TModoConfig AModo, const QString& AChave, int AValor);
// Booleans as "1"/"0"; true when the low eight bits of the stored integer are not all zero.
bool ConfigBooleano(TModoConfig AModo, const QString& AChave, bool AValor);

// Reads "LogTamanhoMaximoMB" and "LogArquivos" into the log's rotation (the program, at
// start). A value that is not a whole number from 1 to 100000 (what ganvo-config accepts)
// gives the default and a log line saying so.
void LerRotacaoLog();

// A secret setting ("SenhaBanco", "DataBaseSenha") in plain text. A protected value is
// opened; a plain one (older installations) is returned as it is; a missing one is empty.
// Throws EErro when a protected value cannot be opened. Never log or show the result.
QString ConfigSegredo(const QString& AChave);
// Stores ASegredo protected for this machine (the settings tool does this). Empty removes the key.
void GravarSegredo(const QString& AChave, const QString& ASegredo);
// True when a stored text is in the protected form.
bool ValorProtegido(const QString& AValor);
// True for the keys that hold secrets.
bool ChaveSecreta(const QString& AChave);

// Points the store at another file (tests, the settings tool); empty = "config.ini" beside
// the executable.
void DefinirArquivoConfig(const QString& ACaminho);
// Reads change nothing on disk from now on (the settings tool's read commands): an invalid
// file raises EErro instead of being moved aside, and nothing is saved.
void DefinirConfigSomenteLeitura(bool ASomenteLeitura);
// The file in use, worked out again on every call.
QString ArquivoConfig();
// The key file of protected values on POSIX systems, beside the settings file.
QString ArquivoChaveSegredo();
// A file of the program's own beside the settings file (the local queue, the price history).
QString ArquivoAoLadoConfig(const QString& ANome);

inline const QString SecaoConfig = QStringLiteral("config");
