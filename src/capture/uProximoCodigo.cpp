#include "capture/uProximoCodigo.h"

#include "capture/uConexao.h"
#include "settings/EErro.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QVariant>

namespace {

const QString SqlLer = QStringLiteral(
    "SELECT COALESCE(VALOR, 0) + 1 FROM GAUTOINC WHERE TABELA = :TABELA AND CAMPO = :CAMPO "
    "AND CODEMPRESA = :CODEMPRESA");
const QString SqlGravar = QStringLiteral(
    "UPDATE OR INSERT INTO GAUTOINC VALUES (:TABELA, :CAMPO, :VALOR, :CODEMPRESA) "
    "MATCHING (TABELA,CAMPO,CODEMPRESA)");

// Firebird's SQL codes (the driver's native code) of a write that met a concurrent one:
// -913 update conflict or deadlock, -803 a second insert of a missing counter row.
bool ConflitoConcorrente(const QSqlError& AErro)
{
    const QString codigo = AErro.nativeErrorCode();
    return codigo == QLatin1String("-913") || codigo == QLatin1String("-803");
}

// Generous: each attempt is short, and only a writer that keeps winning makes us retry. A
// count alone gives up sooner on a busy machine, where each attempt takes longer while the
// other writer's burst lasts as long; so the attempts go on for a while too.
constexpr int MaxTentativas = 1000;
constexpr qint64 PersistenciaMs = 60 * 1000;

class EFalhaSql {
public:
    explicit EFalhaSql(const QSqlError& AErro, bool AEscrita) : Erro(AErro), Escrita(AEscrita) {}
    QSqlError Erro;
    bool Escrita;
};

void DefinirChave(QSqlQuery& AQuery)
{
    AQuery.bindValue(QStringLiteral(":TABELA"), QStringLiteral("TPOSABASTECIMENTO"));
    AQuery.bindValue(QStringLiteral(":CAMPO"), QStringLiteral("IDABASTECIMENTO"));
    AQuery.bindValue(QStringLiteral(":CODEMPRESA"), 1);
}

}  // namespace

std::int32_t ProximoCodigo(TConexao& AConexao)
{
    TUsoConexao uso(AConexao);
    QSqlDatabase banco = AConexao.BancoDados();

    // Each attempt is one snapshot transaction (the driver's default: concurrency, wait).
    // Under read committed a writer that commits between our read and our write would go
    // unseen and both would hold the same value; in a snapshot our write then fails with an
    // update conflict instead, and we read again.
    // Every statement under the connection's time limit: the counter's row may be locked by
    // a transaction that never ends (a dead client's), and QIBASE would wait for it forever.
    QElapsedTimer desde;
    desde.start();
    const auto maisUma = [&desde](int ATentativa) { return ATentativa < MaxTentativas || desde.elapsed() < PersistenciaMs; };
    for (int tentativa = 1;; ++tentativa) {
        {
            TLimiteComando limite(AConexao);
            if (!banco.transaction())
                throw EErro(MensagemCliente(banco.lastError()));
        }
        try {
            qint64 valor = 0;
            {
                QSqlQuery query(banco);
                if (!query.prepare(SqlLer))
                    throw EFalhaSql(query.lastError(), false);
                DefinirChave(query);
                {
                    TLimiteComando limite(AConexao);
                    if (!query.exec())
                        throw EFalhaSql(query.lastError(), false);
                    if (query.next())
                        valor = query.value(0).toLongLong();
                }

                if (!query.prepare(SqlGravar))
                    throw EFalhaSql(query.lastError(), true);
                DefinirChave(query);
                // 64 bits, so that a counter at its limit is refused by the database
                // instead of wrapping round here.
                query.bindValue(QStringLiteral(":VALOR"), valor);
                TLimiteComando limite(AConexao);
                if (!query.exec())
                    throw EFalhaSql(query.lastError(), true);
            }
            bool confirmado = false;
            {
                TLimiteComando limite(AConexao);
                confirmado = banco.commit();
            }
            if (!confirmado) {
                // The driver has let go of the transaction without ending it, and it holds the
                // counter's row: only cutting the attachment frees that row for others.
                const QSqlError erro = banco.lastError();
                AConexao.Derrubar();
                if (ConflitoConcorrente(erro) && maisUma(tentativa)) {
                    AConexao.Abrir();
                    continue;
                }
                throw EErro(MensagemCliente(erro));
            }
            return static_cast<std::int32_t>(valor);
        } catch (const EFalhaSql& falha) {
            {
                TLimiteComando limite(AConexao);
                banco.rollback();
            }
            if (falha.Escrita && ConflitoConcorrente(falha.Erro) && maisUma(tentativa))
                continue;
            throw EErro(MensagemCliente(falha.Erro));
        } catch (...) {
            TLimiteComando limite(AConexao);
            banco.rollback();
            throw;
        }
    }
}
