// Stores queued fuellings into TPOSABASTECIMENTO, exactly once each: the ID is taken once and
// kept in the queue before the INSERT, and a retry that finds its own committed row only marks
// the record stored.
#pragma once

#include "capture/uFilaAbastecimentos.h"

#include <QString>

#include <functional>

class TConexao;
class TTabelaAbastecimento;

// The outcome of one store attempt.
enum class TResultadoGravacao {
    Vazia,         // nothing pending
    Gravado,       // the row is in the database (now or by an earlier attempt): marked stored
    FalhaConexao,  // the database could not be reached, the connection broke, or a statement
                   // other than the row's INSERT ran past its limit: nothing counted, ID kept
    FalhaRegistro, // the database refused this row, or it could not be built: counted, ID kept
    Retido         // set aside by the writer (Gravar never sets a record aside)
};

struct TGravacao {
    TResultadoGravacao Resultado = TResultadoGravacao::Vazia;
    TRegistroFila Registro;  // the record tried, with the ID it holds now
    QString Erro;
    bool AntesDoInsert = false;  // a connection failure before the INSERT was sent (opening)
    bool Recusado = false;       // the database refused the INSERT (not a failure to build the row)
    bool TempoEsgotado = false;  // a statement was cancelled for running past the time limit
    // Found already in the table by a queue that cannot vouch for what was stored before it
    // (a new or fallback file) and held nothing before it for its nozzle.
    bool JaNoBanco = false;
};

class TGravacaoFila {
public:
    static constexpr int MaxTentativas = 3;

    // ATabela is cdsAbast over AConexao. All must outlive this object.
    TGravacaoFila(TFilaAbastecimentos& AFila, TTabelaAbastecimento& ATabela, TConexao& AConexao);

    // Stores exactly this record. The ID is taken once and kept in the queue before the
    // INSERT; when an earlier attempt's outcome is unknown, or a queue with no history holds no
    // earlier record of the nozzle, the table is asked first whether the row is there (natural key). A refused row keeps its ID and is counted, never set
    // aside here: whether the fault is the row's or the database's is the caller's to tell.
    // Leaves cdsAbast open for the next one (closed after a connection failure).
    TGravacao Gravar(const TRegistroFila& ARegistro, bool ACalcularLitros);
    // The same for the oldest pending record (Vazia when none).
    TGravacao GravarProximo(bool ACalcularLitros);

    // Named points of the store step (tests stop the process there).
    void DefinirPontoTeste(std::function<void(const char*)> APonto) { FPonto = std::move(APonto); }

private:
    void Ponto(const char* ANome) const
    {
        if (FPonto)
            FPonto(ANome);
    }
    // Whether the database still answers, on a fresh statement.
    bool BancoResponde();
    // The row being built in cdsAbast, with every column but the ID. Raises when it cannot be.
    void MontarLinha(const TRegistroFila& ARegistro, bool ACalcularLitros);

    TFilaAbastecimentos& FFila;
    TTabelaAbastecimento& FTabela;
    TConexao& FConexao;
    std::function<void(const char*)> FPonto;
    // The queue cannot vouch for what was stored before it (read once: only set at opening).
    bool FSemHistorico = false;
};
