#include "capture/uAlteracaoPrecoConcentrador.h"

#include "concentrator/uComInt.h"

#include <memory>
#include <mutex>

TRespostaAlteracao AlterarPrecoNoConcentrador(const TAlteracaoPreco& AAlteracao)
{
    TRespostaAlteracao resposta;
    // The counted reference keeps the object alive for this change even if it is replaced
    // meanwhile; during a replacement there is none and nothing runs.
    const std::shared_ptr<TConcentrador> concentrador = Concentrador.Obter();
    if (!concentrador)
        return resposta;
    // The read-back comes right after the change, with nothing of another thread between.
    std::lock_guard trava(TravaConcentrador());
    if (!concentrador->AlterarPrecoComResposta(AAlteracao.Bico, AAlteracao.Preco, AAlteracao.Decimais, resposta.Erro)) {
        resposta.Tipo = TRespostaAlteracao::TTipo::Recusado;
        return resposta;
    }
    resposta.Tipo = TRespostaAlteracao::TTipo::Alterado;
    if (AAlteracao.LerDeVolta)
        resposta.PrecoLido = concentrador->LerPrecoPorLitro(AAlteracao.Bico);
    return resposta;
}
