// The writer's rules, apart from its I/O: whose fault a failed store is (the row's own or the
// database's), what the operator reads about it, and how long the writer waits after one.
// A failure that hits the next record too is the database's; only a row that fails while
// others store is set aside.
#pragma once

#include "capture/uGravacaoFila.h"

#include <QString>

#include <optional>

enum class TAcaoGravador {
    Seguir,     // on to the next record
    Reter,      // the row that failed before is at fault alone: set it aside (Retido)
    FalhaBanco  // the database fails: the pass ends and every record stays pending (Motivo)
};

struct TVeredito {
    TAcaoGravador Acao = TAcaoGravador::Seguir;
    std::optional<TGravacao> Retido;
    QString Motivo;
};

// One pass of the writer through the pending records, store after store.
class TVereditoPasso {
public:
    // ABancoFalhando: the database was refusing every row when this store was made. A row
    // that failed then is tried again at once instead of set aside.
    TVeredito Julgar(const TGravacao& AGravacao, bool ABancoFalhando);
    // The row that failed and waits for the next store to tell whose fault it was.
    const std::optional<TGravacao>& Pendente() const { return FFalhou; }

private:
    std::optional<TGravacao> FFalhou;
};

// A new try of a set-aside record: only the database failing ends the round; a row that still
// fails stays set aside.
TVeredito JulgarRetido(const TGravacao& AGravacao);

// What the operator reads of a row that failed with no other record to tell by.
QString TextoFalhaIsolada(const TGravacao& AGravacao);

// The wait after a failure: 1 s first, then twice the last, up to AMaximaMs.
int ProximaEspera(int AAtualMs, int AMaximaMs);
