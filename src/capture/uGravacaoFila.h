// Stores queued fuellings into TPOSABASTECIMENTO, exactly once each: the ID is taken once and
// kept in the queue before the INSERT, and a retry that finds its own committed row only marks
// the record stored.
#pragma once

#include "capture/uFilaAbastecimentos.h"

#include <QString>

#include <functional>

class TConexao;
class TTabelaAbastecimento;
struct TLinhaAbastecimento;

// The outcome of one store attempt.
enum class TResultadoGravacao {
    Vazia,         // nothing pending
    Gravado,       // the row is in the database (now or by an earlier attempt)
    FalhaConexao,  // the database could not be reached: the record stays pending as it was
    FalhaRegistro, // the database refused this row, or it could not be built: counted
    Retido         // the same, for the last allowed time: the record is set aside
};

struct TGravacao {
    TResultadoGravacao Resultado = TResultadoGravacao::Vazia;
    TRegistroFila Registro;  // the record tried
    QString Erro;
    bool AntesDoInsert = false;  // a connection failure before the INSERT was sent (opening)
    bool Recusado = false;       // the database refused the INSERT (not a failure to build the row)
};

// The row's values for a queued record. ACalcularLitros as in the capture cycle.
TLinhaAbastecimento MapearRegistroFila(const TRegistroFila& ARegistro, bool ACalcularLitros);

class TGravacaoFila {
public:
    static constexpr int MaxTentativas = 3;

    // ATabela is cdsAbast over AConexao. All must outlive this object.
    TGravacaoFila(TFilaAbastecimentos& AFila, TTabelaAbastecimento& ATabela, TConexao& AConexao);

    // Stores the oldest pending record. Leaves cdsAbast open for the next one; the caller
    // closes it when done.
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
    // Whether TPOSABASTECIMENTO already holds this record's row under its ID.
    bool JaGravado(const TRegistroFila& ARegistro, std::int32_t AId);

    TFilaAbastecimentos& FFila;
    TTabelaAbastecimento& FTabela;
    TConexao& FConexao;
    std::function<void(const char*)> FPonto;
};
