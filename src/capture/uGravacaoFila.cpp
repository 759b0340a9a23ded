#include "capture/uGravacaoFila.h"

#include "capture/uCicloCaptura.h"
#include "capture/uConexao.h"
#include "capture/uProximoCodigo.h"
#include "capture/uTabelaAbastecimento.h"
#include "regional/EErro.h"

#include <QSqlQuery>

#include <cmath>
#include <exception>

namespace {

QString MensagemDe(const std::exception& AErro)
{
    if (const auto* erro = dynamic_cast<const EErro*>(&AErro))
        return erro->Mensagem();
    return QString::fromUtf8(AErro.what());
}

double Litros(double ATotalDinheiro, double APrecoUnitario, double ATotalLitros, bool ACalcular)
{
    if (!ACalcular)
        return ATotalLitros;
    // A zero price would store an infinite or undefined volume; it is this row's error instead.
    if (APrecoUnitario == 0)
        throw EErro(QStringLiteral("Preço unitário zero: não é possível calcular a quantidade de litros."));
    const double litros = ATotalDinheiro / APrecoUnitario;
    if (!std::isfinite(litros))
        throw EErro(QStringLiteral("Quantidade de litros inválida."));
    return litros;
}

}  // namespace

TLinhaAbastecimento MapearRegistroFila(const TRegistroFila& R, bool ACalcularLitros)
{
    TLinhaAbastecimento l;
    l.CodEmpresa = 1;
    l.TotalDinheiro = R.TotalDinheiro;
    l.TotalLitros = Litros(R.TotalDinheiro, R.PrecoUnitario, R.TotalLitros, ACalcularLitros);
    l.PrecoPorLitro = R.PrecoUnitario;
    l.TempoAbastec = FormatarHora(R.Tempo, true);
    l.Data = R.Data;
    l.Hora = FormatarHora(R.Hora, false);
    l.StringLeitura = R.StringLeitura;
    l.Registro = R.Registro;
    l.Encerrante = R.Encerrante;
    l.NrBico = R.Bico;
    l.DataHoraSistema = R.LidoEm;
    l.Status = QStringLiteral("P");
    l.ComIdentificacao = R.Forma == TFormaRegistro::PAF;
    if (l.ComIdentificacao) {
        l.Frentista = R.Frentista;
        l.Cliente = R.Cliente;
    }
    return l;
}

TGravacaoFila::TGravacaoFila(TFilaAbastecimentos& AFila, TTabelaAbastecimento& ATabela, TConexao& AConexao)
    : FFila(AFila), FTabela(ATabela), FConexao(AConexao)
{
}

bool TGravacaoFila::BancoResponde()
{
    try {
        TUsoConexao uso(FConexao);
        QSqlQuery q(FConexao.BancoDados());
        return q.exec(QStringLiteral("SELECT 1 FROM RDB$DATABASE")) && q.next();
    } catch (const std::exception&) {
        return false;
    }
}

bool TGravacaoFila::JaGravado(const TRegistroFila& R, std::int32_t AId)
{
    TUsoConexao uso(FConexao);
    QSqlQuery q(FConexao.BancoDados());
    q.prepare(QStringLiteral("SELECT REGISTRO, ENCERRANTE FROM TPOSABASTECIMENTO WHERE IDABASTECIMENTO = ?"));
    q.addBindValue(AId);
    if (!q.exec())
        throw EErro(MensagemCliente(q.lastError()));
    // Another writer's row under the same ID is not ours: our INSERT will meet it.
    while (q.next())
        if (q.value(0).toInt() == R.Registro && q.value(1).toDouble() == R.Encerrante)
            return true;
    return false;
}

TGravacao TGravacaoFila::GravarProximo(bool ACalcularLitros)
{
    TGravacao g;
    const auto proximo = FFila.ProximoPendente();
    if (!proximo)
        return g;
    g.Registro = *proximo;
    const TRegistroFila& r = g.Registro;
    auto falhaConexao = [&](const QString& AErro, bool AAntes) {
        g.Resultado = TResultadoGravacao::FalhaConexao;
        g.Erro = AErro;
        g.AntesDoInsert = AAntes;
        return g;
    };
    auto falhaRegistro = [&](const QString& AErro) {
        g.Erro = AErro;
        g.Resultado = FFila.RegistrarFalha(r.Id, AErro, MaxTentativas) ? TResultadoGravacao::Retido
                                                                        : TResultadoGravacao::FalhaRegistro;
        return g;
    };

    try {
        FTabela.Abrir();
    } catch (const std::exception& erro) {
        FTabela.Fechar();
        return falhaConexao(MensagemDe(erro), true);
    }

    std::int32_t id = 0;
    try {
        if (r.IdAbastecimento) {
            // An earlier attempt may have committed and died before saying so.
            id = *r.IdAbastecimento;
            if (JaGravado(r, id)) {
                FFila.MarcarGravado(r.Id);
                g.Resultado = TResultadoGravacao::Gravado;
                return g;
            }
        } else {
            id = ProximoCodigo(FConexao);
            FFila.DefinirCodigo(r.Id, id);
            Ponto("codigo");
        }
    } catch (const std::exception& erro) {
        return falhaConexao(MensagemDe(erro), false);
    }

    try {
        const TLinhaAbastecimento l = MapearRegistroFila(r, ACalcularLitros);
        FTabela.Acrescentar();
        FTabela.Definir(TColunaAbast::IDABASTECIMENTO, id);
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
        FTabela.Postar();
    } catch (const std::exception& erro) {
        return falhaRegistro(MensagemDe(erro));
    }

    int recusados = 0;
    try {
        recusados = FTabela.AplicarAtualizacoes();
    } catch (const std::exception& erro) {
        return falhaConexao(MensagemDe(erro), false);
    }
    if (recusados != 0) {
        // A database that went away mid-way is not this row's fault; and the commit may
        // have happened, so the ID stays for the next attempt to find.
        if (!BancoResponde())
            return falhaConexao(FTabela.UltimaRecusa(), false);
        // Refused and rolled back: this ID holds nothing of ours. The next attempt takes a
        // new one, so a foreign row that holds this ID does not block the record for good.
        FFila.DefinirCodigo(r.Id, std::nullopt);
        g.Recusado = true;
        return falhaRegistro(FTabela.UltimaRecusa());
    }
    Ponto("inserido");
    FFila.MarcarGravado(r.Id);
    Ponto("gravado");
    g.Resultado = TResultadoGravacao::Gravado;
    return g;
}
