#include "capture/uTabelaAbastecimento.h"

#include "capture/uConexao.h"
#include "platform/platform.h"
#include "regional/TConfiguracaoRegional.h"
#include "settings/EErro.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Indexed by the ordinal of TColunaAbast (see Indice), so a column added or moved here must be
// added or moved there too. The flag marks the columns that Postar requires.
const TDefinicaoColuna Colunas[NumColunasAbast] = {
    {"IDABASTECIMENTO", TTipoColuna::Inteiro, true},
    {"CODEMPRESA", TTipoColuna::Inteiro, true},
    {"TOTALDINHEIRO", TTipoColuna::Decimal, false},
    {"TOTALLITROS", TTipoColuna::Real, false},
    {"PRECOPORLITRO", TTipoColuna::Decimal, false},
    {"TEMPOABASTEC", TTipoColuna::Texto, false},
    {"DATA", TTipoColuna::Data, false},
    {"HORA", TTipoColuna::Texto, false},
    {"STRINGLEITURA", TTipoColuna::Texto, false},
    {"REGISTRO", TTipoColuna::Inteiro, false},
    {"ENCERRANTE", TTipoColuna::Real, false},
    {"NRBICO", TTipoColuna::Texto, false},
    {"DATAHORASISTEMA", TTipoColuna::DataHora, false},
    {"STATUS", TTipoColuna::Texto, false},
    {"DATAHORABAIXA", TTipoColuna::DataHora, false},
    {"USUARIOBAIXA", TTipoColuna::Texto, false},
    {"IDABASTDIV", TTipoColuna::Inteiro, false},
    {"CLIENTE", TTipoColuna::Texto, false},
    {"FRENTISTA", TTipoColuna::Texto, false},
};

int Indice(TColunaAbast AColuna)
{
    return static_cast<int>(AColuna);
}

QString NomeColuna(int AIndice)
{
    return QString::fromLatin1(Colunas[AIndice].Nome);
}

// Firebird's name of the ANSI code page. The driver always talks UTF-8; a text parameter
// declared in this character set is converted by the server to exactly the code page's
// bytes, and those bytes go into the column as they are, whatever its own character set.
QString CharsetAnsi()
{
    // Page 1252 gives "WIN1252".
    const unsigned pagina = Plataforma::PaginaCodigoAnsi();
    if (pagina >= 1250 && pagina <= 1258)
        return QStringLiteral("WIN%1").arg(pagina);
    // With a page outside that range the callers send a plain "?" and leave the conversion to the
    // connection.
    return QString();
}

// How far below the counter (or the ID kept) the look-up of a stored row searches: months of a
// busy station's fuellings.
constexpr qint64 JanelaLocalizar = 200000;

}  // namespace

const TDefinicaoColuna& DefinicaoColuna(TColunaAbast AColuna)
{
    return Colunas[Indice(AColuna)];
}

TTabelaAbastecimento::TTabelaAbastecimento(TConexao& AConexao, IExibicaoErro* AExibicao,
                                           const QString& ATabela)
    : FConexao(AConexao), FExibicao(AExibicao), FTabela(ATabela)
{
}

TTabelaAbastecimento::~TTabelaAbastecimento()
{
    Fechar();
}

void TTabelaAbastecimento::Abrir()
{
    if (FAberta)
        return;
    auto uso = std::make_unique<TUsoConexao>(FConexao);
    std::array<int, NumColunasAbast> larguras{};
    larguras.fill(-1);
    std::array<TTipoBanco, NumColunasAbast> tipos{};
    {
        QSqlQuery query(FConexao.BancoDados());
        {
            TLimiteComando limite(FConexao);
            if (!query.exec(QStringLiteral("SELECT FIRST 0 * FROM ") + FTabela))
                throw EErro(MensagemCliente(query.lastError()));
        }
        const QSqlRecord registro = query.record();
        for (int i = 0; i < NumColunasAbast; ++i)
            if (registro.indexOf(NomeColuna(i)) < 0)
                throw EErro(QStringLiteral("cdsAbast: Campo '%1' não encontrado.").arg(NomeColuna(i)));
        query.finish();

        // The widths in characters, as declared (the driver reports bytes of its UTF-8), and
        // the numeric types with their scales, which the look-up of a stored row needs.
        if (!query.prepare(QStringLiteral(
                "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, COALESCE(F.RDB$FIELD_SCALE, 0), "
                "COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH) "
                "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                "WHERE RF.RDB$RELATION_NAME = ?")))
            throw EErro(MensagemCliente(query.lastError()));
        query.addBindValue(FTabela);
        {
            TLimiteComando limite(FConexao);
            if (!query.exec())
                throw EErro(MensagemCliente(query.lastError()));
            while (query.next()) {
                const QString nome = query.value(0).toString();
                const int tipo = query.value(1).toInt();
                for (int i = 0; i < NumColunasAbast; ++i) {
                    if (nome != NomeColuna(i))
                        continue;
                    tipos[i] = {tipo, query.value(2).toInt()};
                    if (tipo == TipoCampoBanco::Char || tipo == TipoCampoBanco::Varchar)
                        larguras[i] = query.value(3).toInt();
                }
            }
        }
    }
    for (int i = 0; i < NumColunasAbast; ++i)
        if (Colunas[i].Tipo == TTipoColuna::Texto && larguras[i] < 0)
            throw EErro(QStringLiteral("cdsAbast: Campo '%1' não é de texto.").arg(NomeColuna(i)));
    FLarguras = larguras;
    FTipos = tipos;
    FUso = uso.release();
    FAberta = true;
    FEstado = TEstadoLinha::Nenhuma;
}

// Drops a row not yet sent without storing it. A second call does nothing more, which lets the
// destructor call it after an explicit close.
void TTabelaAbastecimento::Fechar()
{
    FLinha.fill(std::nullopt);
    FEstado = TEstadoLinha::Nenhuma;
    if (!FAberta)
        return;
    FAberta = false;
    delete FUso;  // may close the connection
    FUso = nullptr;
}

// Starts with every column unset, discarding whatever row was there, even one posted but not sent.
void TTabelaAbastecimento::Acrescentar()
{
    if (!FAberta)
        throw EErro(QStringLiteral("cdsAbast: Não é possível executar esta operação em uma tabela fechada."));
    FLinha.fill(std::nullopt);
    FEstado = TEstadoLinha::Editando;
}

// Also drops a row that is already posted; the table stays open.
void TTabelaAbastecimento::Cancelar()
{
    FLinha.fill(std::nullopt);
    FEstado = TEstadoLinha::Nenhuma;
}

int TTabelaAbastecimento::Largura(TColunaAbast AColuna) const
{
    return FLarguras[Indice(AColuna)];
}

void TTabelaAbastecimento::Definir(TColunaAbast AColuna, const QVariant& AValor)
{
    const int i = Indice(AColuna);
    if (FEstado != TEstadoLinha::Editando)
        throw EErro(QStringLiteral("cdsAbast: A tabela não está em modo de edição."));
    FLinha[i] = ValorColuna(Colunas[i], FLarguras[i], AValor);
}

// Three answers: nullopt for a column not set, a null QVariant for one set to null, else the value
// after conversion, which may be shorter or rounder than the one given.
std::optional<QVariant> TTabelaAbastecimento::Valor(TColunaAbast AColuna) const
{
    return FLinha[Indice(AColuna)];
}

// When a required column is missing the row stays in editing, so the value can still be supplied
// and the row posted again.
void TTabelaAbastecimento::Postar()
{
    if (FEstado != TEstadoLinha::Editando)
        throw EErro(QStringLiteral("cdsAbast: A tabela não está em modo de edição."));
    for (int i = 0; i < NumColunasAbast; ++i)
        if (Colunas[i].Obrigatoria && (!FLinha[i] || FLinha[i]->isNull()))
            throw EErro(QStringLiteral("Campo '%1' precisa ter um valor.").arg(NomeColuna(i)));
    FEstado = TEstadoLinha::Postada;
}

int TTabelaAbastecimento::AplicarAtualizacoes()
{
    if (!FAberta)
        throw EErro(QStringLiteral("cdsAbast: Não é possível executar esta operação em uma tabela fechada."));
    if (FEstado == TEstadoLinha::Editando)
        Postar();
    if (FEstado != TEstadoLinha::Postada)
        return 0;

    // Column names come from the fixed list above; every value is a parameter.
    const QString charset = CharsetAnsi();
    QStringList nomes, marcadores;
    QVariantList valores;
    for (int i = 0; i < NumColunasAbast; ++i) {
        if (!FLinha[i])
            continue;
        nomes << NomeColuna(i);
        if (Colunas[i].Tipo == TTipoColuna::Texto && !charset.isEmpty())
            marcadores << QStringLiteral("CAST(? AS VARCHAR(%1) CHARACTER SET %2)")
                              .arg(qMax(1, FLarguras[i])).arg(charset);
        else
            marcadores << QStringLiteral("?");
        valores << *FLinha[i];
    }
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(FTabela, nomes.join(QStringLiteral(", ")), marcadores.join(QStringLiteral(", ")));

    // Failures up to here are raised; from the INSERT on, the row is counted as refused.
    TUsoConexao uso(FConexao);
    QSqlDatabase banco = FConexao.BancoDados();
    {
        TLimiteComando limite(FConexao);
        if (!banco.transaction())
            throw EErro(MensagemCliente(banco.lastError()));
    }

    // Every step runs under the time limit: an INSERT under a key that another transaction
    // holds uncommitted waits for it, and QIBASE waits without end.
    std::optional<TFalhaEnvio> falha;
    auto falhou = [&](TEtapaEnvio AEtapa, const QSqlError& AErro, const TLimiteComando& ALimite) {
        falha = TFalhaEnvio{AEtapa, MensagemCliente(AErro), AErro.nativeErrorCode(),
                            ALimite.Esgotado() || ErroCancelamento(AErro)};
    };
    {
        QSqlQuery query(banco);
        {
            TLimiteComando limite(FConexao);
            if (!query.prepare(sql))
                falhou(TEtapaEnvio::Preparo, query.lastError(), limite);
        }
        if (!falha) {
            for (const QVariant& valor : valores)
                query.addBindValue(valor);
            TLimiteComando limite(FConexao);
            if (!query.exec())
                falhou(TEtapaEnvio::Insert, query.lastError(), limite);
        }
    }
    if (!falha) {
        TLimiteComando limite(FConexao);
        if (!banco.commit())
            falhou(TEtapaEnvio::Commit, banco.lastError(), limite);
    }

    // Either way the row leaves the view: sent, or abandoned after its message is shown.
    FLinha.fill(std::nullopt);
    FEstado = TEstadoLinha::Nenhuma;
    if (!falha)
        return 0;
    if (falha->Etapa == TEtapaEnvio::Commit) {
        // The driver has let go of the transaction without ending it; it holds the row's key.
        FConexao.Derrubar();
    } else {
        TLimiteComando limite(FConexao);
        banco.rollback();
    }
    FUltimaFalha = *falha;
    if (FExibicao)
        FExibicao->ExibirErro(falha->Mensagem);
    return 1;
}

// Any one of the three signs is enough, so a duplicate is still recognised by its message when the
// driver gives another code.
bool ViolacaoChave(const TFalhaEnvio& AFalha)
{
    // -803: Firebird's SQL code of a duplicate in a primary or unique key (335544665, 335544349).
    return AFalha.Codigo == QLatin1String("-803") || AFalha.Mensagem.contains(QLatin1String("PRIMARY or UNIQUE KEY"))
           || AFalha.Mensagem.contains(QLatin1String("335544665"));
}

// Must be taken before AplicarAtualizacoes, which empties the row whatever the outcome. The values
// are the converted ones, as the INSERT sends them. One missing or null part gives no key at all,
// since Localizar compares all six.
std::optional<TChaveAbastecimento> TTabelaAbastecimento::ChaveLinha() const
{
    auto valor = [&](TColunaAbast AColuna) -> std::optional<QVariant> {
        const auto& v = FLinha[Indice(AColuna)];
        if (!v || v->isNull())
            return std::nullopt;
        return v;
    };
    const auto registro = valor(TColunaAbast::REGISTRO);
    const auto bico = valor(TColunaAbast::NRBICO);
    const auto data = valor(TColunaAbast::DATA);
    const auto hora = valor(TColunaAbast::HORA);
    const auto dinheiro = valor(TColunaAbast::TOTALDINHEIRO);
    const auto encerrante = valor(TColunaAbast::ENCERRANTE);
    if (!registro || !bico || !data || !hora || !dinheiro || !encerrante)
        return std::nullopt;
    return TChaveAbastecimento{registro->toInt(), bico->toString(), data->toDate(), hora->toString(),
                               dinheiro->toDouble(), encerrante->toDouble()};
}

bool TTabelaAbastecimento::MesmoNumero(TColunaAbast AColuna, const QVariant& AGravado, double ANosso) const
{
    const TTipoBanco& tipo = FTipos[Indice(AColuna)];
    return ::MesmoNumero(tipo.Tipo, tipo.Escala, AGravado, ANosso);
}

std::optional<std::int32_t> TTabelaAbastecimento::Localizar(const TChaveAbastecimento& AChave,
                                                            std::optional<std::int32_t> AId)
{
    if (!FAberta)
        throw EErro(QStringLiteral("cdsAbast: Não é possível executar esta operação em uma tabela fechada."));
    TUsoConexao uso(FConexao);
    // Whether a row read (ID, DATA, HORA, TOTALDINHEIRO, ENCERRANTE) holds this fuelling.
    auto mesmaLinha = [&](const QSqlQuery& AQuery) {
        const QVariant data = AQuery.value(1);
        if (data.isNull() || data.toDate() != AChave.Data)
            return false;
        // A CHAR column pads the text.
        if (AQuery.value(2).toString().trimmed() != AChave.Hora.trimmed())
            return false;
        return MesmoNumero(TColunaAbast::TOTALDINHEIRO, AQuery.value(3), AChave.TotalDinheiro)
               && MesmoNumero(TColunaAbast::ENCERRANTE, AQuery.value(4), AChave.Encerrante);
    };
    // A station's table holds years of rows with no index but the primary key: every search
    // goes through that key, never through REGISTRO and NRBICO alone.
    const QString colunas = QStringLiteral("SELECT IDABASTECIMENTO, DATA, HORA, TOTALDINHEIRO, ENCERRANTE, REGISTRO, NRBICO FROM ");
    if (AId) {
        // First the ID kept with the record: where its row is, when there is one.
        QSqlQuery query(FConexao.BancoDados());
        query.setForwardOnly(true);
        if (!query.prepare(colunas + FTabela + QStringLiteral(" WHERE IDABASTECIMENTO = ?")))
            throw EErro(MensagemCliente(query.lastError()));
        query.addBindValue(*AId);
        TLimiteComando limite(FConexao);
        if (!query.exec())
            throw EErro(MensagemCliente(query.lastError()));
        if (query.next() && !query.value(5).isNull() && query.value(5).toInt() == AChave.Registro
            && query.value(6).toString().trimmed() == AChave.NrBico.trimmed() && mesmaLinha(query))
            return *AId;
        if (query.lastError().isValid())
            throw EErro(MensagemCliente(query.lastError()));
    }

    // Then the latest IDs only: a fuelling not yet marked stored was taken from the counter
    // lately, and the rows under the last IDs handed out (or above the counter, written by
    // others) are few. The range is read through the primary key.
    qint64 piso = 0;
    {
        QSqlQuery query(FConexao.BancoDados());
        query.setForwardOnly(true);
        if (!query.prepare(QStringLiteral("SELECT VALOR FROM GAUTOINC WHERE TABELA = 'TPOSABASTECIMENTO' "
                                          "AND CAMPO = 'IDABASTECIMENTO' AND CODEMPRESA = 1")))
            throw EErro(MensagemCliente(query.lastError()));
        TLimiteComando limite(FConexao);
        if (!query.exec())
            throw EErro(MensagemCliente(query.lastError()));
        const qint64 contador = query.next() ? query.value(0).toLongLong() : 0;
        piso = std::min<qint64>(contador, AId ? *AId : contador) - JanelaLocalizar;
    }
    // The nozzle goes as the INSERT sends it, so that it meets the same bytes.
    const QString charset = CharsetAnsi();
    const QString bico = charset.isEmpty()
                             ? QStringLiteral("?")
                             : QStringLiteral("CAST(? AS VARCHAR(%1) CHARACTER SET %2)")
                                   .arg(qMax(1, FLarguras[Indice(TColunaAbast::NRBICO)]))
                                   .arg(charset);
    QSqlQuery query(FConexao.BancoDados());
    query.setForwardOnly(true);
    if (!query.prepare(colunas + FTabela
                       + QStringLiteral(" WHERE IDABASTECIMENTO >= ? AND REGISTRO = ? AND NRBICO = %1").arg(bico)))
        throw EErro(MensagemCliente(query.lastError()));
    query.addBindValue(static_cast<qint32>(std::max<qint64>(piso, std::numeric_limits<qint32>::min())));
    query.addBindValue(AChave.Registro);
    query.addBindValue(AChave.NrBico);
    std::optional<std::int32_t> achado;
    TLimiteComando limite(FConexao);
    if (!query.exec())
        throw EErro(MensagemCliente(query.lastError()));
    while (query.next()) {
        if (!mesmaLinha(query))
            continue;
        const std::int32_t id = query.value(0).toInt();
        if (AId && id == *AId)
            return id;
        if (!achado || id < *achado)
            achado = id;
    }
    if (query.lastError().isValid())
        throw EErro(MensagemCliente(query.lastError()));
    return achado;
}

// Needs no Abrir: it takes its own use of the connection and reads no widths or types.
bool TTabelaAbastecimento::CodigoOcupado(std::int32_t AId)
{
    TUsoConexao uso(FConexao);
    QSqlQuery query(FConexao.BancoDados());
    if (!query.prepare(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE IDABASTECIMENTO = ?").arg(FTabela)))
        throw EErro(MensagemCliente(query.lastError()));
    query.addBindValue(AId);
    TLimiteComando limite(FConexao);
    // COUNT returns a row even when nothing matches, so a missing row is a failure and is raised
    // rather than reported as a free ID.
    if (!query.exec() || !query.next())
        throw EErro(MensagemCliente(query.lastError()));
    return query.value(0).toInt() > 0;
}
