// The store path beside the least code that stores the same row, and what the business server
// sees of the writer's attachment:
//  1. one fuelling stored, interleaved on the same database: the writer's path (ProximoCodigo
//     and the table's INSERT, on its kept connection) against a raw baseline through Qt's
//     Firebird driver on one open connection (UPDATE GAUTOINC ... RETURNING with its commit,
//     INSERT with its commit); medians and their ratio, embedded and over the local server;
//  2. the engine storing one fuelling every 10 s for a while, counted on the server's side:
//     the attachment ids the database handed out meanwhile (its own counter, which every
//     attachment takes from), and those still open at the end.
// Over the server when GANVO_FB_SERVIDOR / GANVO_FB_SENHA / GANVO_FB_DADOS are set
// (eval "$(scripts/firebird start)").
// Usage: bench_conexao [FUELLINGS] [SECONDS]
#include "capture/uConexao.h"
#include "capture/uProximoCodigo.h"
#include "capture/uTabelaAbastecimento.h"
#include "comum/uEmuladorTeste.h"
#include "servico/uDriverCaptura.h"
#include "settings/uLog.h"
#include "uCriarBanco.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Mediana(std::vector<double> AValores)
{
    std::sort(AValores.begin(), AValores.end());
    return AValores.empty() ? 0 : AValores[AValores.size() / 2];
}

void Falhar(const char* AOnde, const QSqlError& AErro)
{
    std::fprintf(stderr, "%s: %s\n", AOnde, qPrintable(AErro.text()));
    std::exit(1);
}

// The least code: one open connection, each statement with its commit. QIBASE binds a
// prepared statement to the transaction it was prepared in (executed again after the commit
// it says "invalid transaction handle"), so each is prepared in its transaction.
void GravarCru(QSqlDatabase& ABanco, int ARegistro)
{
    ABanco.transaction();
    qint64 id = 0;
    {
        QSqlQuery q(ABanco);
        if (!q.prepare(QStringLiteral("UPDATE GAUTOINC SET VALOR = COALESCE(VALOR, 0) + 1 WHERE TABELA = ? AND CAMPO = ? "
                                      "AND CODEMPRESA = ? RETURNING VALOR")))
            Falhar("UPDATE", q.lastError());
        q.addBindValue(QStringLiteral("TPOSABASTECIMENTO"));
        q.addBindValue(QStringLiteral("IDABASTECIMENTO"));
        q.addBindValue(2);
        if (!q.exec() || !q.next())
            Falhar("UPDATE", q.lastError());
        id = q.value(0).toLongLong();
    }
    if (!ABanco.commit())
        Falhar("COMMIT", ABanco.lastError());
    ABanco.transaction();
    {
        QSqlQuery q(ABanco);
        if (!q.prepare(QStringLiteral("INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, REGISTRO, TOTALDINHEIRO, STATUS) "
                                      "VALUES (?, ?, ?, ?, ?)")))
            Falhar("INSERT", q.lastError());
        q.addBindValue(static_cast<int>(id + 1000000000));
        q.addBindValue(2);
        q.addBindValue(ARegistro);
        q.addBindValue(20.0);
        q.addBindValue(QStringLiteral("P"));
        if (!q.exec())
            Falhar("INSERT", q.lastError());
    }
    if (!ABanco.commit())
        Falhar("COMMIT", ABanco.lastError());
}

void LadoALado(const QString& ANome, const QString& ABanco, const QString& ASenha, int AQuantidade)
{
    // The baseline's counter row (CODEMPRESA 2) beside the writer's, its IDs far above.
    {
        TConexao c(QStringLiteral("prep-") + QUuid::createUuid().toString(QUuid::Id128));
        c.DefinirParametros(ABanco, QStringLiteral("SYSDBA"), ASenha);
        TUsoConexao uso(c);
        QSqlQuery q(c.BancoDados());
        if (!q.exec(QStringLiteral("INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', 0, 2)")))
            Falhar("GAUTOINC", q.lastError());
    }
    TConexao conn(QStringLiteral("gravador-") + QUuid::createUuid().toString(QUuid::Id128));
    conn.DefinirParametros(ABanco, QStringLiteral("SYSDBA"), ASenha);
    TTabelaAbastecimento tabela(conn);
    tabela.Abrir();
    const QString nomeCru = QStringLiteral("cru-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase cru = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), nomeCru);
        cru.setDatabaseName(ABanco);
        cru.setUserName(QStringLiteral("SYSDBA"));
        cru.setPassword(ASenha);
        if (!cru.open())
            Falhar("open", cru.lastError());
        auto nosso = [&](int ARegistro) {
            tabela.Acrescentar();
            tabela.Definir(TColunaAbast::IDABASTECIMENTO, ProximoCodigo(conn));
            tabela.Definir(TColunaAbast::CODEMPRESA, 1);
            tabela.Definir(TColunaAbast::REGISTRO, ARegistro);
            tabela.Definir(TColunaAbast::TOTALDINHEIRO, 20.0);
            tabela.Definir(TColunaAbast::STATUS, QStringLiteral("P"));
            if (tabela.AplicarAtualizacoes() != 0) {
                std::fprintf(stderr, "INSERT recusado: %s\n", qPrintable(tabela.UltimaRecusa()));
                std::exit(1);
            }
        };
        // Warm both first.
        for (int i = 0; i < 10; ++i) {
            nosso(100000 + i);
            GravarCru(cru, 100000 + i);
        }
        std::vector<double> tNosso, tCru;
        QElapsedTimer relogio;
        for (int i = 0; i < AQuantidade; ++i) {
            // Alternating which goes first, so neither always meets the other's leftovers.
            for (int lado = 0; lado < 2; ++lado) {
                relogio.start();
                if ((i + lado) % 2 == 0) {
                    nosso(i + 1);
                    tNosso.push_back(relogio.nsecsElapsed() / 1e6);
                } else {
                    GravarCru(cru, i + 1);
                    tCru.push_back(relogio.nsecsElapsed() / 1e6);
                }
            }
        }
        const double mNosso = Mediana(tNosso), mCru = Mediana(tCru);
        std::printf("%-34s gravador %.3f ms, mínimo cru %.3f ms (mediana de %d): %.2fx\n", qPrintable(ANome), mNosso, mCru,
                    AQuantidade, mCru > 0 ? mNosso / mCru : 0.0);
        cru.close();
    }
    QSqlDatabase::removeDatabase(nomeCru);
    tabela.Fechar();
}

QSqlDatabase Abrir(const QString& ANome, const QString& ABanco, const QString& ASenha)
{
    QSqlDatabase b = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), ANome);
    b.setDatabaseName(ABanco);
    b.setUserName(QStringLiteral("SYSDBA"));
    b.setPassword(ASenha);
    if (!b.open())
        Falhar("open", b.lastError());
    return b;
}

qint64 Valor(QSqlDatabase& ABanco, const QString& ASql)
{
    QSqlQuery q(ABanco);
    if (!q.exec(ASql) || !q.next())
        Falhar("SELECT", q.lastError());
    const qint64 v = q.value(0).toLongLong();
    q.finish();
    ABanco.commit();
    return v;
}

void Anexos(const QString& ANome, const QString& ABanco, const QString& ASenha, int ASegundos)
{
    // An attachment of ours open throughout: the database stays open on the server, so its
    // own system attachments (garbage collector, cache writer) are not started again and the
    // ids handed out meanwhile are the engine's.
    const QString nomeVigia = QStringLiteral("vigia-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        QSqlDatabase vigia = Abrir(nomeVigia, ABanco, ASenha);
        const qint64 antes = Valor(vigia, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
        {
            TEmuladorTeste emulador;
            TDriverCaptura d(ABanco, QStringLiteral("SYSDBA"), ASenha);
            d.Opcoes().DefinirMoverPonteiro(true);
            d.Iniciar(1000);
            if (!d.ConectarConcentrador()) {
                std::fprintf(stderr, "o concentrador não conectou\n");
                std::exit(1);
            }
            QElapsedTimer relogio;
            relogio.start();
            int feitos = 0;
            while (relogio.elapsed() < ASegundos * 1000LL) {
                const std::uint64_t gravados = d.Motor.Gravados();
                emulador.Controle(QStringLiteral("abastecimento total=20.00 preco=5.00 registro=%1").arg(++feitos));
                if (!d.RodarAte([&] { return d.Motor.Gravados() > gravados; }, 15000)) {
                    std::fprintf(stderr, "abastecimento %d não gravado\n", feitos);
                    std::exit(1);
                }
                d.RodarAte([] { return false; }, static_cast<int>(qMax<qint64>(0, feitos * 10000LL - relogio.elapsed())));
            }
            // Ids taken since our look, by anyone but a last attachment of ours that looks.
            qint64 ultimo = 0;
            const QString nomeFim = QStringLiteral("fim-") + QUuid::createUuid().toString(QUuid::Id128);
            {
                QSqlDatabase fim = Abrir(nomeFim, ABanco, ASenha);
                ultimo = Valor(fim, QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE")) - 1;
                fim.close();
            }
            QSqlDatabase::removeDatabase(nomeFim);
            const qint64 abertos = Valor(vigia, QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                                                               "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
            std::printf("%-34s %d abastecimentos em %d s, um a cada 10 s: %lld conexões abertas pelo motor "
                        "(ids do banco), %lld ainda aberta(s)\n",
                        qPrintable(ANome), feitos, ASegundos, static_cast<long long>(ultimo - antes),
                        static_cast<long long>(abertos));
        }
        vigia.close();
    }
    QSqlDatabase::removeDatabase(nomeVigia);
}

}  // namespace

int main(int argc, char** argv)
{
    TAplicacaoDriver aplicacao(argc, argv);
    // Each figure as it comes: the last one takes minutes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int quantidade = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int segundos = argc > 2 ? std::max(10, std::atoi(argv[2])) : 600;
    QTemporaryDir pasta;
    DefinirArquivoLog(pasta.filePath(QStringLiteral("bench.log")));

    const QString embutido = pasta.filePath(QStringLiteral("lado.fdb"));
    CriarBanco(embutido, QString());
    LadoALado(QStringLiteral("embutido, um abastecimento"), embutido, QString(), quantidade);

    const QString servidor = qEnvironmentVariable("GANVO_FB_SERVIDOR");
    const QString senha = qEnvironmentVariable("GANVO_FB_SENHA");
    const QString dados = qEnvironmentVariable("GANVO_FB_DADOS");
    if (!servidor.isEmpty()) {
        auto novo = [&](const char* ANome) {
            const QString local = servidor + u':' + dados
                                  + QStringLiteral("/bench-conexao-%1-%2.fdb").arg(QLatin1String(ANome), QUuid::createUuid().toString(QUuid::Id128).left(8));
            CriarBanco(local, senha);
            return local;
        };
        LadoALado(QStringLiteral("servidor local, um abastecimento"), novo("lado"), senha, quantidade);
        Anexos(QStringLiteral("servidor local, conexões"), novo("anexos"), senha, segundos);
    }
    DefinirArquivoLog(QString());
    return 0;
}
