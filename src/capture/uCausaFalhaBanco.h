// What made the business database fail, in the operator's words. The Firebird client speaks
// English and the program's own openings add their reason in Portuguese; both are sorted into
// a few causes the operator can act on, and the client's text stays for support.
#pragma once

#include <QString>

enum class TCausaBanco {
    Arquivo,           // file missing, unreadable or not a database
    Servidor,          // server off, unreachable, refusing or dropping the connection
    Acesso,            // user or password refused
    Recusa,            // a statement, constraint or trigger refused the row
    TempoEsgotado,     // no answer within the limits (opening, statement, lock wait)
    LocalNaoDefinido,  // KZM.INI names no database
    ClienteAusente,    // no Firebird client to talk with
    Outra,
};

// The cause of a failure, from the message the writer reports (the client's own text, maybe
// after the program's reason).
TCausaBanco ClassificarFalhaBanco(const QString& AMensagem);
// The cause as one sentence, without a full stop.
QString TextoCausaBanco(TCausaBanco ACausa);
