// "ganvo-fila conferir": the totalizer's proof after the fact, on the rows of TPOSABASTECIMENTO
// of a date range, whoever stored them. Only reads.
#pragma once

#include <QDate>
#include <QString>

struct TOpcoesConferir {
    QDate De, Ate;
    bool Json = false;
    QString Banco;    // empty: the one KZM.INI names
    QString Usuario;  // empty: ISC_USER, else the program's setting
};

// Writes the report to standard output. 0: every nozzle continuous; 3: a gap, an overlap or a
// counter that went back; 1: the database could not be read (said on standard error).
int Conferir(const TOpcoesConferir& AOpcoes);
