#include "capture/uGravacaoFila.h"

#include "capture/uLinhaAbastecimento.h"
#include "capture/uCausaFalhaBanco.h"
#include "capture/uConexao.h"
#include "capture/uProximoCodigo.h"
#include "capture/uTabelaAbastecimento.h"
#include "regional/EErro.h"

#include <QSqlQuery>

#include <exception>
#include <limits>

namespace {

// Foreign rows met under fresh IDs in one attempt before giving up for now: a counter far
// behind the table is walked a few IDs per attempt, each one genuinely taken.
constexpr int MaxCodigosAlheios = 10;

}  // namespace

TGravacaoFila::TGravacaoFila(TFilaAbastecimentos& AFila, TTabelaAbastecimento& ATabela, TConexao& AConexao)
    : FFila(AFila), FTabela(ATabela), FConexao(AConexao), FSemHistorico(AFila.SemHistorico())
{
}

bool TGravacaoFila::BancoResponde()
{
    try {
        TUsoConexao uso(FConexao);
        QSqlQuery q(FConexao.BancoDados());
        TLimiteComando limite(FConexao);
        return q.exec(QStringLiteral("SELECT 1 FROM RDB$DATABASE")) && q.next();
    } catch (const std::exception&) {
        return false;
    }
}

void TGravacaoFila::MontarLinha(const TRegistroFila& R, bool ACalcularLitros)
{
    const TLinhaAbastecimento l = MapearRegistroFila(R, ACalcularLitros);
    FTabela.Acrescentar();
    FTabela.Definir(TColunaAbast::CODEMPRESA, l.CodEmpresa);
    FTabela.Definir(TColunaAbast::TOTALDINHEIRO, l.TotalDinheiro);
    FTabela.Definir(TColunaAbast::TOTALLITROS, l.TotalLitros);
    FTabela.Definir(TColunaAbast::PRECOPORLITRO, l.PrecoPorLitro);
    FTabela.Definir(TColunaAbast::TEMPOABASTEC, l.TempoAbastec);
    FTabela.Definir(TColunaAbast::DATA, l.Data);
    FTabela.Definir(TColunaAbast::HORA, l.Hora);
    FTabela.Definir(TColunaAbast::STRINGLEITURA, l.StringLeitura);
    FTabela.Definir(TColunaAbast::REGISTRO, l.Registro);
    FTabela.Definir(TColunaAbast::ENCERRANTE, l.Encerrante);
    FTabela.Definir(TColunaAbast::NRBICO, l.NrBico);
    FTabela.Definir(TColunaAbast::DATAHORASISTEMA, l.DataHoraSistema);
    FTabela.Definir(TColunaAbast::STATUS, l.Status);
    if (l.ComIdentificacao) {
        FTabela.Definir(TColunaAbast::FRENTISTA, l.Frentista);
        FTabela.Definir(TColunaAbast::CLIENTE, l.Cliente);
    }
}

TGravacao TGravacaoFila::GravarProximo(bool ACalcularLitros)
{
    const auto proximo = FFila.ProximoPendente();
    if (!proximo)
        return {};
    return Gravar(*proximo, ACalcularLitros);
}

TGravacao TGravacaoFila::Gravar(const TRegistroFila& ARegistro, bool ACalcularLitros)
{
    TGravacao g;
    g.Registro = ARegistro;
    TRegistroFila& r = g.Registro;
    const std::uint64_t cancelamentos = FConexao.Cancelamentos();

    auto falhaConexao = [&](const QString& AErro, bool AAntes) {
        // The connection may be the broken part (the driver still calls it open): the next
        // attempt attaches anew.
        FTabela.Fechar();
        FConexao.Fechar();
        g.Resultado = TResultadoGravacao::FalhaConexao;
        g.Erro = AErro;
        g.AntesDoInsert = AAntes;
        g.TempoEsgotado = FConexao.Cancelamentos() != cancelamentos;
        // A statement cut by the watchdog ends with the client's text of a lost connection;
        // the operator is told what happened: the database did not answer in time.
        if (g.TempoEsgotado && ClassificarFalhaBanco(AErro) != TCausaBanco::TempoEsgotado)
            g.Erro = QStringLiteral("o banco de dados não respondeu em %1 s (tempo limite): %2")
                         .arg((FConexao.TempoLimiteComando() + 999) / 1000)
                         .arg(AErro);
        return g;
    };
    // Counted with its error, never set aside here, and the ID stays: no ID is spent per
    // attempt, and a refusal that may have been a lost commit is found by the next look-up.
    auto falhaRegistro = [&](const QString& AErro, bool ARecusado) {
        FTabela.Cancelar();
        g.Resultado = TResultadoGravacao::FalhaRegistro;
        g.Erro = AErro;
        g.Recusado = ARecusado;
        g.TempoEsgotado = FConexao.Cancelamentos() != cancelamentos;
        FFila.RegistrarFalha(r.Id, AErro, std::numeric_limits<int>::max());
        return g;
    };
    // Our row is there under AId (found, or inserted just now).
    auto gravado = [&](std::int32_t AId) {
        FTabela.Cancelar();
        if (r.IdAbastecimento != AId) {
            FFila.DefinirCodigo(r.Id, AId);
            r.IdAbastecimento = AId;
        }
        FFila.MarcarGravado(r.Id);
        g.Resultado = TResultadoGravacao::Gravado;
        return g;
    };

    try {
        // A server that does not answer must not hold the writer: the opening has its limit.
        FConexao.AbrirComLimite(FConexao.TempoLimiteAbertura());
        FTabela.Abrir();
    } catch (const std::exception& erro) {
        return falhaConexao(MensagemDe(erro), true);
    }

    // The row before any ID: one that cannot be built spends none.
    std::optional<TChaveAbastecimento> chave;
    try {
        MontarLinha(r, ACalcularLitros);
        chave = FTabela.ChaveLinha();
    } catch (const std::exception& erro) {
        return falhaRegistro(MensagemDe(erro), false);
    }
    auto localizar = [&]() -> std::optional<std::int32_t> {
        return chave ? FTabela.Localizar(*chave, r.IdAbastecimento) : std::nullopt;
    };

    if (r.IdAbastecimento) {
        // An earlier attempt may have committed and died before saying so.
        try {
            if (const auto achado = localizar())
                return gravado(*achado);
        } catch (const std::exception& erro) {
            return falhaConexao(MensagemDe(erro), false);
        }
    } else if (FSemHistorico) {
        // The nozzle's first record in a new or fallback file, which holds none of the keys
        // stored before: the concentrator may be showing one of them again. Pruning keeps the
        // latest stored record of every nozzle, so this costs one look-up per nozzle.
        try {
            if (!FFila.Anterior(r)) {
                if (const auto achado = localizar()) {
                    g.JaNoBanco = true;
                    return gravado(*achado);
                }
            }
        } catch (const std::exception& erro) {
            return falhaConexao(MensagemDe(erro), false);
        }
    }

    for (int alheios = 0;;) {
        if (!r.IdAbastecimento) {
            try {
                const std::int32_t id = ProximoCodigo(FConexao);
                FFila.DefinirCodigo(r.Id, id);
                r.IdAbastecimento = id;
            } catch (const std::exception& erro) {
                return falhaConexao(MensagemDe(erro), false);
            }
            Ponto("codigo");
        }
        const std::int32_t id = *r.IdAbastecimento;

        try {
            if (alheios > 0)
                MontarLinha(r, ACalcularLitros);
            FTabela.Definir(TColunaAbast::IDABASTECIMENTO, id);
            FTabela.Postar();
        } catch (const std::exception& erro) {
            return falhaRegistro(MensagemDe(erro), false);
        }

        int recusados = 0;
        try {
            recusados = FTabela.AplicarAtualizacoes();
        } catch (const std::exception& erro) {
            return falhaConexao(MensagemDe(erro), false);
        }
        if (recusados == 0) {
            Ponto("inserido");
            gravado(id);
            Ponto("gravado");
            return g;
        }

        const TFalhaEnvio falha = FTabela.UltimaFalha();
        // A database that went away mid-way is not this row's fault.
        if (!BancoResponde())
            return falhaConexao(falha.Mensagem, false);
        const bool chaveDuplicada = falha.Etapa == TEtapaEnvio::Insert && ViolacaoChave(falha);
        if (falha.Etapa == TEtapaEnvio::Commit || chaveDuplicada) {
            // A failed commit may have happened; the key's holder may be our own row.
            try {
                if (const auto achado = localizar())
                    return gravado(*achado);
                if (chaveDuplicada && FTabela.CodigoOcupado(id)) {
                    // Not ours and committed: this ID is genuinely someone else's.
                    if (++alheios < MaxCodigosAlheios) {
                        r.IdAbastecimento.reset();
                        continue;
                    }
                    FFila.DefinirCodigo(r.Id, std::nullopt);
                    r.IdAbastecimento.reset();
                }
            } catch (const std::exception& erro) {
                return falhaConexao(MensagemDe(erro), false);
            }
        }
        // Only the row's own INSERT waiting past the limit (a lock on its key) is the row's.
        if (falha.TempoEsgotado && falha.Etapa != TEtapaEnvio::Insert)
            return falhaConexao(falha.Mensagem, false);
        return falhaRegistro(falha.Mensagem, true);
    }
}
