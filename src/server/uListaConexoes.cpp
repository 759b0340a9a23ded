/*
 * Holds borrowed client pointers that IPs() dereferences under the lock, so a client must be
 * removed before it is freed.
 */
#include "server/uListaConexoes.h"

void TListaConexoes::Adicionar(TClient* AClient)
{
    std::lock_guard trava(FTrava);
    FItens.append(AClient);
}

void TListaConexoes::Remover(TClient* AClient)
{
    std::lock_guard trava(FTrava);
    // A pointer not in the list changes nothing.
    FItens.removeOne(AClient);
}

qsizetype TListaConexoes::Quantidade() const
{
    std::lock_guard trava(FTrava);
    return FItens.size();
}

QStringList TListaConexoes::IPs() const
{
    std::lock_guard trava(FTrava);
    QStringList ips;
    // Copies the strings, so the result outlives the lock and the clients.
    for (const TClient* c : FItens)
        ips.append(c->IP);
    return ips;
}
