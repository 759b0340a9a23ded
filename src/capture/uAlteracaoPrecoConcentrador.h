// A price change made on the current concentrator object, on the calling thread.
#pragma once

#include "server/uAlteracaoPreco.h"

TRespostaAlteracao AlterarPrecoNoConcentrador(const TAlteracaoPreco& AAlteracao);

// The same as the server's price interface, for a caller that owns the library's thread.
class TAlteracaoPrecoConcentrador final : public IAlteracaoPreco {
public:
    TRespostaAlteracao Alterar(const TAlteracaoPreco& AAlteracao) override
    {
        return AlterarPrecoNoConcentrador(AAlteracao);
    }
};
