// The writer's and the table's rules, without a database, a queue file or an application.
#include "capture/uEncerrante.h"
#include "capture/uFilaAbastecimentos.h"
#include "capture/uLinhaAbastecimento.h"
#include "capture/uValorColuna.h"
#include "capture/uVereditoGravacao.h"
#include "regional/EErro.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include <cmath>
#include <vector>

namespace {

// Checks the pure rules behind recording fuellings, on values built by hand in memory: how write
// attempts are judged, how two readings are compared, how values become column values and how a
// queue record becomes a row. TVereditoPasso keeps a failed attempt between calls of Julgar, so
// the order of the calls is part of what those tests check, and a new object starts each sequence.
// The other rules get their whole input in one call, mostly from tables of cases whose loops print
// the failing case's values.
TGravacao Tentativa(TResultadoGravacao AResultado, std::int64_t AId, const QString& AErro = QString())
{
    TGravacao g;
    g.Resultado = AResultado;
    g.Registro.Id = AId;
    g.Erro = AErro;
    return g;
}

// Bico is fixed at "01" because the expected messages name it. Money, price and hour keep the
// struct's defaults, so a test that depends on them sets them itself.
TRegistroFila Registro(TFormaRegistro AForma, double AEncerrante, double ALitros, std::int32_t ARegistro = 7)
{
    TRegistroFila r;
    r.Forma = AForma;
    r.Encerrante = AEncerrante;
    r.TotalLitros = ALitros;
    r.Registro = ARegistro;
    r.Bico = QStringLiteral("01");
    return r;
}

}  // namespace

TEST(VereditoGravacao, LinhaRecusadaEntreGravacoesERetida)
{
    TVereditoPasso v;
    EXPECT_EQ(v.Julgar(Tentativa(TResultadoGravacao::Gravado, 1), false).Acao, TAcaoGravador::Seguir);
    // One failure decides nothing yet: the answer is still Seguir, and the attempt waits in
    // Pendente until the next one shows whether the row or the database was at fault.
    EXPECT_EQ(v.Julgar(Tentativa(TResultadoGravacao::FalhaRegistro, 2, "recusada"), false).Acao,
              TAcaoGravador::Seguir);
    ASSERT_TRUE(v.Pendente());
    EXPECT_EQ(v.Pendente()->Registro.Id, 2);
    // Recording 3 proves that the database accepts rows, so the blame falls on 2. The verdict
    // hands back the waiting attempt with its own error, and Pendente is emptied so it cannot be
    // retained twice.
    const TVeredito d = v.Julgar(Tentativa(TResultadoGravacao::Gravado, 3), false);
    EXPECT_EQ(d.Acao, TAcaoGravador::Reter);
    ASSERT_TRUE(d.Retido);
    EXPECT_EQ(d.Retido->Registro.Id, 2);
    EXPECT_EQ(d.Retido->Erro, "recusada");
    EXPECT_FALSE(v.Pendente());
}

TEST(VereditoGravacao, DuasFalhasSeguidasSaoDoBanco)
{
    // The motive is the first failure's: the one the operator meets first.
    for (const auto segunda : {TResultadoGravacao::FalhaRegistro, TResultadoGravacao::Retido}) {
        // A new object for each turn, so that both pairs start with nothing pending.
        TVereditoPasso v;
        v.Julgar(Tentativa(TResultadoGravacao::FalhaRegistro, 1, "primeira"), false);
        const TVeredito d = v.Julgar(Tentativa(segunda, 2, "segunda"), false);
        EXPECT_EQ(d.Acao, TAcaoGravador::FalhaBanco);
        EXPECT_EQ(d.Motivo, "primeira");
    }
}

TEST(VereditoGravacao, ConexaoPerdidaEncerraOPassoComOProprioErro)
{
    TVereditoPasso v;
    // A lost connection needs no second attempt to confirm it, unlike a refused row.
    const TVeredito sozinha = v.Julgar(Tentativa(TResultadoGravacao::FalhaConexao, 1, "sem rede"), false);
    EXPECT_EQ(sozinha.Acao, TAcaoGravador::FalhaBanco);
    EXPECT_EQ(sozinha.Motivo, "sem rede");

    TVereditoPasso w;
    w.Julgar(Tentativa(TResultadoGravacao::FalhaRegistro, 1, "recusada"), false);
    // Here the later error wins over the pending "recusada", the reverse of two row failures,
    // where the first motive is kept.
    const TVeredito depois = w.Julgar(Tentativa(TResultadoGravacao::FalhaConexao, 2, "sem rede"), false);
    EXPECT_EQ(depois.Acao, TAcaoGravador::FalhaBanco);
    EXPECT_EQ(depois.Motivo, "sem rede");
}

TEST(VereditoGravacao, FalhaEnquantoOBancoRecusavaNaoRetem)
{
    // The database was refusing everyone: the row that failed is tried again, not set aside.
    TVereditoPasso v;
    // With false in both calls this same sequence would end in Reter; the flag alone changes the
    // verdict.
    v.Julgar(Tentativa(TResultadoGravacao::FalhaRegistro, 1, "recusada"), true);
    const TVeredito d = v.Julgar(Tentativa(TResultadoGravacao::Gravado, 2), true);
    EXPECT_EQ(d.Acao, TAcaoGravador::Seguir);
    EXPECT_FALSE(d.Retido);
    EXPECT_FALSE(v.Pendente());
}

TEST(VereditoGravacao, RetidoSoParaARodadaQuandoOBancoFalha)
{
    // JulgarRetido has no memory of earlier attempts: a retained row that fails again, even with
    // FalhaRegistro, lets the round go on.
    const struct {
        TResultadoGravacao Resultado;
        TAcaoGravador Acao;
    } casos[] = {
        {TResultadoGravacao::Vazia, TAcaoGravador::Seguir},
        {TResultadoGravacao::Gravado, TAcaoGravador::Seguir},
        {TResultadoGravacao::FalhaRegistro, TAcaoGravador::Seguir},
        {TResultadoGravacao::Retido, TAcaoGravador::Seguir},
        {TResultadoGravacao::FalhaConexao, TAcaoGravador::FalhaBanco},
    };
    for (const auto& c : casos)
        EXPECT_EQ(JulgarRetido(Tentativa(c.Resultado, 1, "x")).Acao, c.Acao) << static_cast<int>(c.Resultado);
    EXPECT_EQ(JulgarRetido(Tentativa(TResultadoGravacao::FalhaConexao, 1, "sem rede")).Motivo, "sem rede");
}

TEST(VereditoGravacao, TextoEEspera)
{
    TGravacao g = Tentativa(TResultadoGravacao::FalhaRegistro, 1, "violação");
    EXPECT_EQ(TextoFalhaIsolada(g), "violação");
    // Erro still holds "violação", but once Recusado is set the fixed sentence takes its place.
    g.Recusado = true;
    EXPECT_EQ(TextoFalhaIsolada(g), QStringLiteral("Não foi possível salvar registro de abastecimento."));

    std::vector<int> esperas;
    // Each wait is fed back to get the next: 0 gives 1000, then it doubles up to 16000. The next
    // doubling would be 32000, so the limit of 30000 applies and holds from there on.
    for (int ms = 0, i = 0; i < 7; ++i)
        esperas.push_back(ms = ProximaEspera(ms, 30000));
    EXPECT_EQ(esperas, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

TEST(EncerranteEntreRegistros, FormaDecideOndeOTrechoComeca)
{
    // Standard: the reading after the fuelling; identified: the reading before it.
    const struct {
        TFormaRegistro Forma;
        double Encerrante2;
        // An empty text means that the two records join without a break.
        const char* Texto;
    } casos[] = {
        {TFormaRegistro::Padrao, 1015.0, ""},
        {TFormaRegistro::Padrao, 1020.0,
         "Lacuna no encerrante do bico 01: esperado 1010,000, encontrado 1015,000; faltam 5,000 L "
         "(abastecimento não recebido), registro 8"},
        {TFormaRegistro::PAF, 1010.0, ""},
        {TFormaRegistro::PAF, 990.0,
         "Encerrante do bico 01 voltou: esperado 1010,000, encontrado 990,000 (contador zerado ou bomba "
         "trocada), registro 8"},
    };
    for (const auto& c : casos) {
        // Both forms must end the first fuelling at 1010: the standard one already reads 1010, the
        // identified one reads 1000 and adds its 10 litres. The second record has 5 litres, so a
        // standard reading of 1020 starts at 1015, leaving a gap of 5.
        const double primeiro = c.Forma == TFormaRegistro::Padrao ? 1010.0 : 1000.0;
        const TRegistroFila anterior = Registro(c.Forma, primeiro, 10.0, 7);
        const TRegistroFila atual = Registro(c.Forma, c.Encerrante2, 5.0, 8);
        EXPECT_EQ(TextoQuebraEntreRegistros(anterior, atual), QString::fromUtf8(c.Texto))
            << static_cast<int>(c.Forma) << " " << c.Encerrante2;
    }
}

TEST(ValorColuna, RegrasPorTipo)
{
    const TDefinicaoColuna inteiro{"REGISTRO", TTipoColuna::Inteiro, false};
    const TDefinicaoColuna decimal{"TOTALDINHEIRO", TTipoColuna::Decimal, false};
    const TDefinicaoColuna real{"ENCERRANTE", TTipoColuna::Real, false};
    const TDefinicaoColuna texto{"NRBICO", TTipoColuna::Texto, false};
    const TDefinicaoColuna data{"DATA", TTipoColuna::Data, false};
    const TDefinicaoColuna dataHora{"DATAHORASISTEMA", TTipoColuna::DataHora, false};

    EXPECT_EQ(ValorColuna(inteiro, -1, 42.0), QVariant(qint32(42)));
    // Decimals are rounded to four places, not cut: 12.34567 would otherwise give 12.3456.
    EXPECT_EQ(ValorColuna(decimal, -1, 12.34567).toDouble(), 12.3457);
    // An exact half (1.03125 is one in binary) goes away from zero.
    EXPECT_EQ(ValorColuna(decimal, -1, 1.03125).toDouble(), 1.0313);
    // The sign matters: rounding halves upwards would give -1.0312 here.
    EXPECT_EQ(ValorColuna(decimal, -1, -1.03125).toDouble(), -1.0313);
    EXPECT_EQ(ValorColuna(real, -1, 10020.125).toDouble(), 10020.125);
    // Text longer than the given size is cut at the end, not refused.
    EXPECT_EQ(ValorColuna(texto, 2, QStringLiteral("0123")).toString(), "01");
    EXPECT_EQ(ValorColuna(data, -1, QDateTime(QDate(2026, 3, 4), QTime(10, 30))).toDate(), QDate(2026, 3, 4));
    // The half added is half a day: the time part is dropped and never rounds up to the next date.
    EXPECT_EQ(ValorColuna(data, -1, DataParaValor(QDate(2026, 3, 4)) + 0.5).toDate(), QDate(2026, 3, 4));
    EXPECT_EQ(ValorColuna(dataHora, -1, QDateTime(QDate(2026, 3, 4), QTime(10, 30))).toDateTime(),
              QDateTime(QDate(2026, 3, 4), QTime(10, 30)));
    // Null stays null, in every kind.
    for (const auto* c : {&inteiro, &decimal, &real, &texto, &data, &dataHora}) {
        EXPECT_TRUE(ValorColuna(*c, 5, QVariant()).isNull()) << c->Nome;
        // A typed null would pass the check above; the result must be a variant with no type at
        // all.
        EXPECT_FALSE(ValorColuna(*c, 5, QVariant()).isValid()) << c->Nome;
    }
}

TEST(ValorColuna, RecusaONaoRepresentavelNomeandoOCampo)
{
    const TDefinicaoColuna inteiro{"REGISTRO", TTipoColuna::Inteiro, false};
    const TDefinicaoColuna decimal{"TOTALDINHEIRO", TTipoColuna::Decimal, false};
    const TDefinicaoColuna real{"ENCERRANTE", TTipoColuna::Real, false};
    const TDefinicaoColuna data{"DATA", TTipoColuna::Data, false};
    // Nothing is adjusted to fit: 1.5 is not rounded, 3.0e9 is beyond a 32-bit integer, and a date
    // written as text is refused even in ISO form. A variant holding an invalid QDate is not taken
    // for null, so it is refused too.
    const struct {
        const TDefinicaoColuna* Coluna;
        QVariant Valor;
    } casos[] = {
        {&inteiro, 1.5},
        {&inteiro, 3.0e9},
        {&inteiro, QStringLiteral("abc")},
        {&decimal, 9.0e14},
        {&decimal, std::nan("")},
        {&real, INFINITY},
        {&data, QStringLiteral("2026-03-04")},
        {&data, QDate()},
    };
    for (const auto& c : casos) {
        try {
            ValorColuna(*c.Coluna, -1, c.Valor);
            // Reached only when nothing was thrown; the failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.Coluna->Nome << " aceitou " << c.Valor.toString().toStdString();
        } catch (const EErro& erro) {
            EXPECT_TRUE(erro.Mensagem().contains(QLatin1String(c.Coluna->Nome)))
                << erro.what();
        }
    }
}

TEST(ValorColuna, MesmoNumeroNaEscalaDaColuna)
{
    const struct {
        int Tipo;
        // A negative scale counts decimal places: with -3, our 10.1254 is rounded to 10.125 before
        // it is compared.
        int Escala;
        double Gravado;
        double Nosso;
        bool Mesmo;
    } casos[] = {
        {TipoCampoBanco::Bigint, -2, 12345.68, 12345.678, true},   // NUMERIC(18,2) rounds
        {TipoCampoBanco::Bigint, -2, 12345.67, 12345.678, false},
        {TipoCampoBanco::Integer, -3, 10.125, 10.1254, true},
        {TipoCampoBanco::Float, 0, static_cast<float>(10020.125), 10020.125, true},
        {TipoCampoBanco::Float, 0, 10021.0, 10020.125, false},
        {TipoCampoBanco::Double, 0, 10020.125, 10020.125, true},
        {TipoCampoBanco::Double, 0, 10020.126, 10020.125, false},
    };
    for (const auto& c : casos)
        EXPECT_EQ(MesmoNumero(c.Tipo, c.Escala, c.Gravado, c.Nosso), c.Mesmo)
            << c.Tipo << " " << c.Escala << " " << c.Gravado << " " << c.Nosso;
    // An empty QVariant converts to 0.0, so a comparison by value alone would call these equal.
    EXPECT_FALSE(MesmoNumero(TipoCampoBanco::Double, 0, QVariant(), 0.0));
}

TEST(LinhaAbastecimento, LitrosCalculadosEHoraIlegivel)
{
    TRegistroFila r = Registro(TFormaRegistro::Padrao, 1000, 9.95);
    r.TotalDinheiro = 50;
    r.PrecoUnitario = 5;
    EXPECT_EQ(MapearRegistroFila(r, false).TotalLitros, 9.95);
    // With true the litres come from money over price, 50 / 5 = 10, and the recorded 9.95 is
    // ignored.
    EXPECT_EQ(MapearRegistroFila(r, true).TotalLitros, 10.0);
    r.PrecoUnitario = 0;
    // The litres cannot be worked out with a zero price, so the record is refused rather than
    // mapped.
    EXPECT_THROW(MapearRegistroFila(r, true), EErro);
    // The price is restored so that the unreadable hour is the only reason left to refuse the
    // record.
    r.PrecoUnitario = 5;
    r.Hora = TRegistroFila::HoraIlegivel;
    EXPECT_THROW(MapearRegistroFila(r, false), EErro);
}
