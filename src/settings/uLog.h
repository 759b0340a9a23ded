// The activity log: one file beside the executable (its extension replaced by ".log"),
// one line per event in the ANSI code page; and the business system's data folder.
#pragma once

#include "regional/TConfiguracaoRegional.h"

#include <QByteArray>
#include <QString>

// Appends "date time - message" CR LF. Errors reach the caller (EErro naming the file).
void GravarLog(const QString& AMensagem);

// The same, for the capture's stages: a log that cannot be written costs the line, never
// the work that was being logged.
void GravarLogSemFalha(const QString& AMensagem);

// The bytes of one log line for the moment given, as GravarLog writes them.
QByteArray LinhaLog(TDataHora AMomento, const QString& AMensagem);

// The roaming application-data folder plus "KZM", created when missing. Empty when the
// system cannot tell where that folder is; EErro when it can neither be found nor created.
QString DiretorioSistema();

// Points the log at another file (tests, benchmarks); empty = beside the executable.
void DefinirArquivoLog(const QString& ACaminho);
QString ArquivoLog();
