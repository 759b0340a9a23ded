// What the command server asks of whoever owns the concentrator: one price change, already
// read and judged safe. The server knows nothing of the concentrator itself; the engine runs
// the change on the reader's thread, with every other call into the vendor library.
#pragma once

#include <QString>
#include <cstdint>

struct TAlteracaoPreco {
    QString Bico;  // as the client sent it
    double Preco = 0;
    std::uint8_t Decimais = 0;
    // Also read back the price the concentrator then gives for the nozzle, right after the
    // change and with nothing of another caller between.
    bool LerDeVolta = false;
};

struct TRespostaAlteracao {
    enum class TTipo {
        Alterado,
        Recusado,         // the concentrator refused it; Erro holds its word
        SemConcentrador,  // no concentrator object (none yet, or being replaced)
    };
    TTipo Tipo = TTipo::SemConcentrador;
    QString Erro;
    double PrecoLido = 0;  // per litre times 1000; zero or less: no answer
};

class IAlteracaoPreco {
public:
    virtual ~IAlteracaoPreco() = default;
    // Returns when the change is done. May raise; the server then ends the client's connection.
    virtual TRespostaAlteracao Alterar(const TAlteracaoPreco& AAlteracao) = 0;
};
