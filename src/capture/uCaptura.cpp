/*
 * Turns either kind of fuelling into a table row by way of the queue's record form.
 */
#include "capture/uCaptura.h"

#include "concentrator/uComInt.h"

TLinhaAbastecimento MapearAbastecimento(const IAbastecimento& A, bool ACalcularLitros, TDataHora AAgora)
{
    // AAgora enters with the record; the mapping step is passed no time.
    return MapearRegistroFila(RegistroDe(A, AAgora), ACalcularLitros);
}

TLinhaAbastecimento MapearAbastecimento(const IAbastecimentoPAF& A, bool ACalcularLitros, TDataHora AAgora)
{
    return MapearRegistroFila(RegistroDe(A, AAgora), ACalcularLitros);
}
