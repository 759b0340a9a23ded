#include "shell/uOpcoesJanela.h"

#include "settings/uConfiguracoes.h"

bool TOpcoesJanela::Ler(const QString& AChave)
{
    const bool valor = ConfigBooleano(mcLer, AChave, false);
    FConhecidas.insert(AChave);
    return valor;
}

void TOpcoesJanela::Gravar(const QString& AChave, bool AValor) const
{
    if (FConhecidas.contains(AChave))
        ConfigBooleano(mcGravar, AChave, AValor);
}
