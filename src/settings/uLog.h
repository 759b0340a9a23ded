// The activity log: one file beside the executable (its extension replaced by ".log"),
// one line per event in the ANSI code page; and the business system's data folder.
#pragma once

#include "regional/TConfiguracaoRegional.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Settings "LogTamanhoMaximoMB" and "LogArquivos": a log of 20 MB is set aside with the 10
// before it kept, 220 MB at most on a station's disk.
constexpr int LogTamanhoMaximoMBPadrao = 20;
constexpr int LogArquivosPadrao = 10;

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

// Rotation: a line that would take the log past ABytes first renames it to "X.1.log" (for
// the log "X.log"), the older copies moving up to "X.<AArquivos>.log" and the oldest beyond
// removed; the line begins a new file. A file goes above ABytes only by a line longer than
// it, or by the lines other threads append while the copies move (a few renames, outside the
// lock). ABytes 0: never rotated. Until this is called the defaults above hold.
void DefinirRotacao(qint64 ABytes, int AArquivos);
qint64 TamanhoMaximoLog();
int ArquivosLog();
// "X.<ANumero>.log" for the log "X.log" (or "X.<ANumero>" when it has no extension).
QString ArquivoLogNumerado(int ANumero);

// The rename rotation uses (tests: a log held by another program refuses it). False with
// AMotivo when it refused; it never replaces an existing file. Empty: the real one.
using TRenomearLog = std::function<bool(const QString& ADe, const QString& APara, QString& AMotivo)>;
void DefinirRenomearLog(TRenomearLog ARenomear);
bool RenomearArquivoLog(const QString& ADe, const QString& APara, QString& AMotivo);
