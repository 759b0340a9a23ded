/*
 * Sorts a database failure message into one cause and gives the Portuguese sentence for that
 * cause. Sorting is a plain text search through groups of marks, and the first group with a hit
 * decides, so the order of the tests is part of the result. No state is kept between calls.
 */
#include "capture/uCausaFalhaBanco.h"

#include <initializer_list>

namespace {

// True when at least one mark occurs anywhere in the text, ignoring case. Marks are decoded as
// UTF-8, which the accented ones depend on.
bool Contem(const QString& ATexto, std::initializer_list<const char*> AMarcas)
{
    for (const char* marca : AMarcas)
        if (ATexto.contains(QString::fromUtf8(marca), Qt::CaseInsensitive))
            return true;
    return false;
}

}  // namespace

TCausaBanco ClassificarFalhaBanco(const QString& AMensagem)
{
    // The program's own reasons first: they stand before the client's text, which may hold
    // anything (a path, a trigger's message).
    if (Contem(AMensagem, {"cliente do Firebird", "driver Firebird do Qt", "Driver not loaded"}))
        return TCausaBanco::ClienteAusente;
    if (Contem(AMensagem, {"Local do banco de dados não definido"}))
        return TCausaBanco::LocalNaoDefinido;
    // Stands before the refusal group: a message with both "lock time-out" and "deadlock" counts
    // as time running out, not as a refused row.
    if (Contem(AMensagem, {"(tempo limite)", "ainda não respondeu à tentativa anterior", "operation was cancelled",
                           "lock time-out", "timeout expired", "timed out"}))
        return TCausaBanco::TempoEsgotado;
    // The bare "shutdown" also catches wordings that lack "connection" in front of it.
    if (Contem(AMensagem, {"Unable to complete network request", "Failed to establish a connection", "connection refused",
                           "actively refused", "Connection rejected", "Error reading data from the connection",
                           "Error writing data to the connection", "connection shutdown", "connection lost",
                           "connection reset", "network error", "shutdown"}))
        return TCausaBanco::Servidor;
    if (Contem(AMensagem, {"I/O error", "Error while trying to open file", "No such file", "cannot find the file",
                           "cannot find the path", "not a valid database", "unsupported on-disk structure"}))
        return TCausaBanco::Arquivo;
    if (Contem(AMensagem, {"user name and password", "Firebird login"}))
        return TCausaBanco::Acesso;
    // Broad words such as "exception" and "trigger" are tried last, so they decide only when no
    // more specific group matched.
    if (Contem(AMensagem, {"exception", "violation", "validation error", "constraint", "trigger", "Dynamic SQL Error",
                           "Table unknown", "Column unknown", "conversion error", "string right truncation",
                           "lock conflict", "deadlock", "update conflicts", "no permission", "read-only",
                           "Não foi possível salvar registro"}))
        return TCausaBanco::Recusa;
    // An empty or unrecognised message ends here.
    return TCausaBanco::Outra;
}

QString TextoCausaBanco(TCausaBanco ACausa)
{
    // There is no default label, so compilers that check enum switches can point out a cause added
    // without a sentence.
    switch (ACausa) {
    case TCausaBanco::Arquivo:
        return QStringLiteral("O arquivo do banco de dados não foi encontrado ou não pôde ser aberto");
    case TCausaBanco::Servidor:
        return QStringLiteral("O servidor do banco de dados não atende (desligado, fora da rede ou recusando a conexão)");
    case TCausaBanco::Acesso:
        return QStringLiteral("O banco de dados recusou o usuário ou a senha");
    case TCausaBanco::Recusa:
        return QStringLiteral("O banco de dados recusou a gravação (um comando, restrição ou gatilho da tabela)");
    case TCausaBanco::TempoEsgotado:
        return QStringLiteral("O banco de dados não respondeu a tempo");
    case TCausaBanco::LocalNaoDefinido:
        return QStringLiteral("O local do banco de dados não está definido (KZM.INI)");
    case TCausaBanco::ClienteAusente:
        return QStringLiteral("O cliente do Firebird não está instalado ou não pôde ser carregado");
    // Leaves the switch for the general sentence below, which also serves a value outside the
    // enum.
    case TCausaBanco::Outra:
        break;
    }
    return QStringLiteral("O banco de dados não pôde ser usado");
}
