#include "capture/uVereditoGravacao.h"

#include <QtGlobal>

TVeredito TVereditoPasso::Julgar(const TGravacao& G, bool ABancoFalhando)
{
    TVeredito v;
    switch (G.Resultado) {
    case TResultadoGravacao::Vazia:
        break;
    case TResultadoGravacao::Gravado:
        // Others store: the fault is that row's own. Unless it failed while the database was
        // still refusing everyone: then it is tried again at once, and only a second refusal
        // among stores sets it aside.
        if (FFalhou && !ABancoFalhando) {
            v.Acao = TAcaoGravador::Reter;
            v.Retido = FFalhou;
        }
        FFalhou.reset();
        break;
    case TResultadoGravacao::FalhaConexao:
        v.Acao = TAcaoGravador::FalhaBanco;
        v.Motivo = G.Erro;
        break;
    case TResultadoGravacao::FalhaRegistro:
    case TResultadoGravacao::Retido:
        if (FFalhou) {
            // The next record fails too: the database's fault, not the rows'.
            v.Acao = TAcaoGravador::FalhaBanco;
            v.Motivo = FFalhou->Erro;
        } else {
            FFalhou = G;
        }
        break;
    }
    return v;
}

TVeredito JulgarRetido(const TGravacao& G)
{
    TVeredito v;
    if (G.Resultado == TResultadoGravacao::FalhaConexao) {
        v.Acao = TAcaoGravador::FalhaBanco;
        v.Motivo = G.Erro;
    }
    return v;
}

QString TextoFalhaIsolada(const TGravacao& G)
{
    return G.Recusado ? QStringLiteral("Não foi possível salvar registro de abastecimento.") : G.Erro;
}

int ProximaEspera(int AAtualMs, int AMaximaMs)
{
    return AAtualMs == 0 ? 1000 : qMin(AAtualMs * 2, AMaximaMs);
}
