// The price command: a request line read, a price change handed to the owner of the
// concentrator, the reply and what the history learns.
#pragma once

#include "server/uAlteracaoPreco.h"
#include "server/uHistoricoPrecos.h"

#include <QString>

// The outcome of one line run on the commands' thread.
struct TResultadoComando {
    QString Resposta;
    bool Encerrar = false;  // no reply: the connection ends
    QString Aviso;          // for the log, when not empty
};

// A line as a client's connection runs it: errors become the end of the connection. With
// AEntrada, a price change is also told to it, its reply included.
TResultadoComando ExecutarLinha(const QString& ALinha, const QString& AIP, TEntradaHistorico* AEntrada,
                                IAlteracaoPreco& AAlteracao);

// With no owner of the concentrator given, a price change finds no concentrator.
class TSemAlteracao final : public IAlteracaoPreco {
public:
    TRespostaAlteracao Alterar(const TAlteracaoPreco&) override { return {}; }
};

// Executes one request line, a price change through AAlteracao, and gives the reply text. True
// when the line had a field and was not a refused price change. Raises EErroConversao for a
// price or decimals field that cannot be read, and EErroPreco for a price refused as unsafe;
// the server ends the connection then.
bool ProcessarComando(const QString& ALinha, QString& AResposta, IAlteracaoPreco& AAlteracao);
// The same, telling AEntrada what happened: the fields as asked, the outcome and, after an
// accepted change, the price the concentrator gives back for the nozzle, read right after the
// change. AEntrada is filled also when it raises.
bool ProcessarComando(const QString& ALinha, QString& AResposta, TEntradaHistorico& AEntrada,
                      IAlteracaoPreco& AAlteracao);
