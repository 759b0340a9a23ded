// The store of a queued fuelling into TPOSABASTECIMENTO on real embedded Firebird files: the
// retry that finds its own row by its natural key (also with NUMERIC columns), a kept ID that
// someone else's row holds, an orphaned lock, a trigger that refuses every row.
#include "capture/uCaptura.h"
#include "capture/uConexao.h"
#include "capture/uFilaAbastecimentos.h"
#include "capture/uGravacaoFila.h"
#include "capture/uTabelaAbastecimento.h"
#include "regional/TConfiguracaoRegional.h"
#include "comum/uBancoTeste.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace BancoTeste;

namespace {

// The process killed at a named point of the store.
struct TMorte {};

// Everything the writer has: its connection, cdsAbast, the queue and the store.
struct TAmbiente {
    // Members are built in declaration order and destroyed in reverse. Tabela is built from
    // Conexao, and Gravacao from the other three, so Conexao has to stay first and Gravacao last.
    TConexao Conexao;
    TTabelaAbastecimento Tabela;
    TFilaAbastecimentos Fila;
    TGravacaoFila Gravacao;

    // ANome goes to Conexao and AFila is the queue's file, so two environments given the same
    // AFila work on the same queue. The connection parameters are set in the body, once the four
    // members exist.
    TAmbiente(const QString& ABanco, const QString& AFila, const QString& ANome, const QString& ASenha = SenhaLocal())
        : Conexao(ANome), Tabela(Conexao), Fila(AFila), Gravacao(Fila, Tabela, Conexao)
    {
        Conexao.DefinirParametros(ABanco, QStringLiteral("sysdba"), ASenha);
    }
    // Closes the table while the connection is still there; the members themselves go afterwards,
    // Gravacao first and Conexao last.
    ~TAmbiente() { Tabela.Fechar(); }

    // Queues the record and gives it back as the queue holds it.
    TRegistroFila Enfileirar(const TRegistroFila& ARegistro)
    {
        // A false here means the queue already holds the record, which in these tests is a mistake
        // in the set-up, so it ends the test with an exception. The record is then read back
        // because the queue's copy carries the Id that DefinirCodigo and the raw UPDATE need.
        if (!Fila.Enfileirar(ARegistro))
            throw std::runtime_error("registro já estava na fila");
        return Registro(ARegistro.Registro);
    }
    // Searches the whole queue and returns a copy of the first match. The copy does not follow
    // later changes, so a test reads the record again after each store before checking state, ID
    // or attempts.
    TRegistroFila Registro(std::int32_t ARegistro)
    {
        for (const TRegistroFila& r : Fila.Todos())
            if (r.Registro == ARegistro)
                return r;
        throw std::runtime_error("registro ausente da fila");
    }
};

// Another client of the same file in this process (the embedded engine shares it).
class TCliente {
public:
    // Qt keeps connections by name for the whole process, and adding one under a name in use
    // replaces the earlier one. Clients alive together therefore need different names. A failed
    // open throws, so a test never goes on with a closed client.
    TCliente(const QString& ABanco, const QString& ANome, const QString& ASenha = SenhaLocal()) : FNome(ANome)
    {
        FBanco = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), FNome);
        FBanco.setDatabaseName(ABanco);
        FBanco.setUserName(QStringLiteral("sysdba"));
        FBanco.setPassword(ASenha);
        if (!FBanco.open())
            throw std::runtime_error(FBanco.lastError().text().toStdString());
    }
    // The order matters: Qt warns that a connection is still in use if removeDatabase runs while a
    // QSqlDatabase handle refers to it. FBanco is therefore closed and emptied first, and FNome is
    // kept to name the connection after the handle is gone.
    ~TCliente()
    {
        FBanco.close();
        FBanco = QSqlDatabase();
        QSqlDatabase::removeDatabase(FNome);
    }
    QSqlDatabase& Banco() { return FBanco; }

    // Outside an explicit transaction Qt commits the statement by itself, so its effect is visible
    // to the other connections at once. After Banco().transaction() the change stays uncommitted,
    // with its locks held, until commit or rollback; the lock tests depend on that.
    void Executar(const QString& ASql)
    {
        QSqlQuery q(FBanco);
        if (!q.exec(ASql))
            throw std::runtime_error((ASql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    }
    // First column of the first row. An invalid QVariant means that no row came back, which
    // Contador turns into -1; an SQL error throws instead.
    QVariant Valor(const QString& ASql)
    {
        QSqlQuery q(FBanco);
        if (!q.exec(ASql))
            throw std::runtime_error((ASql + QStringLiteral(": ") + q.lastError().text()).toStdString());
        return q.next() ? q.value(0) : QVariant();
    }
    int Linhas() { return Valor(QStringLiteral("SELECT COUNT(*) FROM TPOSABASTECIMENTO")).toInt(); }
    // The counter's VALOR; -1 when it has no row yet.
    int Contador()
    {
        const QVariant v = Valor(QStringLiteral("SELECT VALOR FROM GAUTOINC WHERE TABELA = 'TPOSABASTECIMENTO' "
                                                "AND CAMPO = 'IDABASTECIMENTO' AND CODEMPRESA = 1"));
        return v.isValid() ? v.toInt() : -1;
    }
    // Sets the last ID handed out, so the next one is AValor + 1: after 59 the store gets 60.
    // MATCHING overwrites an existing row and creates a missing one, so it also works on a
    // database whose counter was never used. The values follow the table's column order, as no
    // column list is given.
    void DefinirContador(int AValor)
    {
        Executar(QStringLiteral("UPDATE OR INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', %1, 1) "
                                "MATCHING (TABELA, CAMPO, CODEMPRESA)")
                     .arg(AValor));
    }
    // The IDs of the rows of this REGISTRO.
    QList<int> Codigos(std::int32_t ARegistro)
    {
        // Sorted by ID, so a test can compare the result with a literal list such as {30, 41}.
        QSqlQuery q(FBanco);
        if (!q.exec(QStringLiteral("SELECT IDABASTECIMENTO FROM TPOSABASTECIMENTO WHERE REGISTRO = %1 ORDER BY 1")
                        .arg(ARegistro)))
            throw std::runtime_error(q.lastError().text().toStdString());
        QList<int> codigos;
        while (q.next())
            codigos << q.value(0).toInt();
        return codigos;
    }

private:
    QString FNome;
    QSqlDatabase FBanco;
};

// Builds a fuelling in which date, time, nozzle, litres and unit price are fixed; two records
// differ just by what the caller passes and the reading string made from ARegistro. Times are
// fractions of a day: 877 minutes / 1440 plus 12 s / 86400 is 14:37:12, and Tempo is 95 seconds.
// With 10.005 as the amount, the record agrees with 2.001 litres at 5.0.
TRegistroFila Abastecimento(std::int32_t ARegistro, double ATotalDinheiro, double AEncerrante)
{
    TRegistroFila r;
    r.TotalDinheiro = ATotalDinheiro;
    r.TotalLitros = 2.001;
    r.PrecoUnitario = 5.0;
    r.Tempo = 95.0 / 86400;
    r.Data = DataParaValor(QDate(2024, 3, 15));
    r.Hora = r.Data + (14 * 60 + 37) / 1440.0 + 12.0 / 86400;
    r.StringLeitura = QStringLiteral("0101%1").arg(ARegistro);
    r.Registro = ARegistro;
    r.Encerrante = AEncerrante;
    r.Bico = QStringLiteral("03");
    r.LidoEm = r.Hora + 2.0 / 86400;
    return r;
}

// The record's row as another client writes it: numbers as SQL literals, which the server
// itself brings to the column's scale.
QString InsertLiteral(const TRegistroFila& R, std::int32_t AId, double AEncerrante)
{
    // The totalizer comes from AEncerrante and not from R, so a row can differ from its record in
    // that one column. Litres, price and nozzle match what Abastecimento builds. Four decimals
    // keep the digits the tests use: 12345.678 is sent as 12345.6780, and a NUMERIC(18,2) column
    // stores 12345.68.
    return QStringLiteral("INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, TOTALDINHEIRO, TOTALLITROS, "
                          "PRECOPORLITRO, DATA, HORA, REGISTRO, ENCERRANTE, NRBICO, STATUS) "
                          "VALUES (%1, 1, %2, 2.001, 5, DATE '%3', '%4', %5, %6, '%7', 'P')")
        .arg(AId)
        .arg(QString::number(R.TotalDinheiro, 'f', 4))
        .arg(ValorParaData(R.Data).toString(Qt::ISODate))
        .arg(FormatarHora(R.Hora, false))
        .arg(R.Registro)
        .arg(QString::number(AEncerrante, 'f', 4))
        .arg(R.Bico);
}

// The columns as a business system upgrade may declare them.
QByteArray TiposNumericos(const QByteArray& ATipo)
{
    // Replaces both columns with new ones of type ATipo. Added columns go to the end of the table,
    // so an INSERT has to name its columns, as InsertLiteral does.
    return "ALTER TABLE TPOSABASTECIMENTO DROP ENCERRANTE;\n"
           "ALTER TABLE TPOSABASTECIMENTO ADD ENCERRANTE "
           + ATipo
           + ";\n"
             "ALTER TABLE TPOSABASTECIMENTO DROP TOTALDINHEIRO;\n"
             "ALTER TABLE TPOSABASTECIMENTO ADD TOTALDINHEIRO "
           + ATipo + ";\nCOMMIT;\n";
}

// How the row came to be in the table while the queue still says pending: the store was
// interrupted after its commit, the queue was set back by hand, or another client wrote the row.
enum class TRetomada { MortoAposCommit, DevolvidoAFila, GravadoPorOutroCliente };

}  // namespace

// Lets QtTest carry TRetomada as a data column and QFETCH read it. The macro has to stand at
// global scope, outside the unnamed namespace, and before the first addColumn that uses the type.
Q_DECLARE_METATYPE(TRetomada)

class TesteGravacao : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FPasta;
    // Grows with each NovoBanco and is not set back between tests. It is the suffix of database,
    // queue and connection names, so NovoAmbiente and NovoCliente belong to the database made
    // last.
    int FNumero = 0;

    QString Arquivo(const QString& ANome) const { return FPasta->filePath(ANome); }

    // A database file of this test, changed by AAjustes (isql) before anyone opens it.
    QString NovoBanco(const QByteArray& AAjustes = {})
    {
        // Creation and adjustments are finished before the path is returned, so the column changes
        // and triggers are in place when the first client connects.
        const QString banco = Local(Arquivo(QStringLiteral("banco%1.fdb").arg(++FNumero)));
        CriarBanco(banco);
        if (!AAjustes.isEmpty())
            Isql(banco, AAjustes);
        return banco;
    }
    // A second call without a NovoBanco in between gives the same queue file and the same
    // connection name. That is how gatilhoRecusaTodaLinha reopens its queue, and why the earlier
    // environment must be destroyed first.
    std::unique_ptr<TAmbiente> NovoAmbiente(const QString& ABanco)
    {
        return std::make_unique<TAmbiente>(ABanco, Arquivo(QStringLiteral("fila%1.db").arg(FNumero)),
                                           QStringLiteral("gravacao%1").arg(FNumero));
    }
    // ANome tells apart the clients of one test, and the number tells apart the tests; two live
    // clients of the same database need different prefixes.
    std::unique_ptr<TCliente> NovoCliente(const QString& ABanco, const char* ANome)
    {
        return std::make_unique<TCliente>(ABanco, QStringLiteral("%1%2").arg(QLatin1String(ANome)).arg(FNumero));
    }

private slots:
    // QtTest runs none of the tests when initTestCase fails. The time limit tests need a cancel
    // that works, so a build without it stops here with a clear message.
    void initTestCase() { QVERIFY2(TConexao::CancelamentoDisponivel(), "construído sem o cliente Firebird"); }

    // Runs before each test function and each data row, so every run starts with an empty folder
    // and no queue or database from the run before.
    void init()
    {
        FPasta = std::make_unique<QTemporaryDir>();
        QVERIFY(FPasta->isValid());
    }

    // Deletes the folder with its files. The test's local clients and environments are already
    // destroyed by then, so their connections no longer hold the files.
    void cleanup() { FPasta.reset(); }

    // --- the retry finds its own row ---------------------------------------------------

    void retomadaEncontraPropriaLinha_data()
    {
        // The amounts and totalizers are decimals that a double cannot hold exactly, and several
        // lie half way between two steps of the column, such as 2.675 at two decimals. The value
        // read back can thus differ from the queue's double, and a plain comparison would miss the
        // row.
        QTest::addColumn<QByteArray>("tipo");
        QTest::addColumn<double>("dinheiro");
        QTest::addColumn<double>("encerrante");
        QTest::addColumn<TRetomada>("retomada");
        const QByteArray n182 = "NUMERIC(18,2)";
        QTest::newRow("NUMERIC(18,2), morto após o commit") << n182 << 10.005 << 12345.678 << TRetomada::MortoAposCommit;
        QTest::newRow("NUMERIC(18,2), devolvido à fila") << n182 << 10.005 << 12345.678 << TRetomada::DevolvidoAFila;
        QTest::newRow("NUMERIC(18,2), gravado por outro cliente")
            << n182 << 10.005 << 12345.678 << TRetomada::GravadoPorOutroCliente;
        QTest::newRow("NUMERIC(9,2), gravado por outro cliente")
            << QByteArray("NUMERIC(9,2)") << 2.675 << 1234.565 << TRetomada::GravadoPorOutroCliente;
        QTest::newRow("NUMERIC(18,3), morto após o commit")
            << QByteArray("NUMERIC(18,3)") << 10.0005 << 98765.4325 << TRetomada::MortoAposCommit;
        QTest::newRow("DOUBLE PRECISION, gravado por outro cliente")
            << QByteArray("DOUBLE PRECISION") << 10.005 << 12345.678 << TRetomada::GravadoPorOutroCliente;
        // FLOAT keeps about seven digits: 12345.678 is stored as 12345.677734375, so the row
        // differs from the queue's double although nobody rounded it to a scale.
        QTest::newRow("FLOAT, morto após o commit")
            << QByteArray("FLOAT") << 10.005 << 12345.678 << TRetomada::MortoAposCommit;
        QTest::newRow("FLOAT, gravado por outro cliente")
            << QByteArray("FLOAT") << 10.005 << 12345.678 << TRetomada::GravadoPorOutroCliente;
    }

    void retomadaEncontraPropriaLinha()
    {
        QFETCH(QByteArray, tipo);
        QFETCH(double, dinheiro);
        QFETCH(double, encerrante);
        QFETCH(TRetomada, retomada);
        const QString banco = NovoBanco(TiposNumericos(tipo));
        auto a = NovoAmbiente(banco);
        auto exame = NovoCliente(banco, "exame");
        TRegistroFila r = a->Enfileirar(Abastecimento(4321, dinheiro, encerrante));

        switch (retomada) {
        case TRetomada::MortoAposCommit: {
            // Committed, then gone before the queue heard of it.
            a->Gravacao.DefinirPontoTeste([](const char* APonto) {
                // Throws at this one point and lets the others pass. The check further down that
                // the table holds the row shows that its commit came before the point.
                if (qstrcmp(APonto, "inserido") == 0)
                    throw TMorte();
            });
            bool morreu = false;
            try {
                a->Gravacao.Gravar(r, false);
            } catch (const TMorte&) {
                morreu = true;
            }
            QVERIFY(morreu);
            // The hook is taken off so that it cannot cut short the retry below, which uses the
            // same Gravacao.
            a->Gravacao.DefinirPontoTeste({});
            break;
        }
        case TRetomada::DevolvidoAFila: {
            const TGravacao g = a->Gravacao.Gravar(r, false);
            QCOMPARE(g.Resultado, TResultadoGravacao::Gravado);
            // The queue as a kill before its commit leaves it: pending, the ID kept.
            QSqlDatabase fila = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("filacrua"));
            // Opens the queue's SQLite file over a connection of its own, because the state is to
            // be changed behind the back of Fila.
            fila.setDatabaseName(a->Fila.Arquivo());
            QVERIFY(fila.open());
            {
                // The block ends the query before the connection is closed and removed; a live
                // query would keep the connection in use. The UPDATE touches just the state and
                // the time of storing, so the kept ID stays in the record.
                QSqlQuery q(fila);
                QVERIFY2(q.exec(QStringLiteral("UPDATE abastecimento SET estado = 'pendente', gravado_em = NULL "
                                               "WHERE id = %1")
                                    .arg(r.Id)),
                         qPrintable(q.lastError().text()));
            }
            fila.close();
            fila = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("filacrua"));
            break;
        }
        case TRetomada::GravadoPorOutroCliente:
            // Only the table can tell: the row is there under the kept ID, with the values
            // as the server itself scaled them.
            a->Fila.DefinirCodigo(r.Id, 41);
            // The row and the queue share ID 41, but the counter is never touched, so Contador
            // gives -1 both before and after the retry.
            exame->Executar(InsertLiteral(r, 41, encerrante));
            break;
        }

        // From here the three cases are alike: the record is pending, has an ID, and exactly one
        // row with that ID is in the table. The record is read again because the r from before has
        // no ID yet.
        r = a->Registro(4321);
        QCOMPARE(r.Estado, QStringLiteral("pendente"));
        QVERIFY(r.IdAbastecimento.has_value());
        const std::int32_t id = *r.IdAbastecimento;
        // Taken before the retry, so the comparison at the end shows whether the retry asked the
        // counter for another ID.
        const int contador = exame->Contador();
        QCOMPARE(exame->Codigos(4321), QList<int>{id});

        const TGravacao g = a->Gravacao.Gravar(r, false);
        QCOMPARE(g.Resultado, TResultadoGravacao::Gravado);
        QCOMPARE(g.Registro.IdAbastecimento, std::optional<std::int32_t>(id));
        QCOMPARE(exame->Codigos(4321), QList<int>{id});
        QCOMPARE(exame->Linhas(), 1);
        QCOMPARE(exame->Contador(), contador);  // no ID taken
        const TRegistroFila depois = a->Registro(4321);
        QCOMPARE(depois.Estado, QStringLiteral("gravado"));
        QCOMPARE(depois.IdAbastecimento, std::optional<std::int32_t>(id));
        // Finding the row already there is a success, not a failed attempt, so the count stays at
        // zero.
        QCOMPARE(depois.Tentativas, 0);
    }

    // The INSERT meets our own committed row although the queue kept no ID (the counter
    // handed out the ID that row holds): the key conflict is asked about, not taken as foreign.
    void conflitoDeChaveComPropriaLinha()
    {
        const QString banco = NovoBanco(TiposNumericos("NUMERIC(18,2)"));
        auto a = NovoAmbiente(banco);
        auto exame = NovoCliente(banco, "exame");
        const TRegistroFila r = a->Enfileirar(Abastecimento(777, 10.005, 12345.678));
        // The row is ours in its natural key, but the queue knows no ID for it. With the counter
        // at 59 the store gets 60, the very ID this row holds, and the INSERT hits the primary
        // key.
        exame->Executar(InsertLiteral(r, 60, r.Encerrante));
        exame->DefinirContador(59);

        const TGravacao g = a->Gravacao.Gravar(r, false);
        QCOMPARE(g.Resultado, TResultadoGravacao::Gravado);
        QCOMPARE(g.Registro.IdAbastecimento, std::optional<std::int32_t>(60));
        QCOMPARE(exame->Linhas(), 1);
        // 59 + 1: the ID handed out is kept for the record. Had the row been taken for someone
        // else's, the counter would stand at 61 and the table would hold two rows.
        QCOMPARE(exame->Contador(), 60);
        QCOMPARE(a->Registro(777).Estado, QStringLiteral("gravado"));
    }

    // --- a kept ID that someone else's committed row holds ---------------------------

    void codigoDeOutraLinha_data()
    {
        QTest::addColumn<bool>("contadorAtrasado");  // the ID comes from the counter, not the queue
        QTest::addColumn<std::int32_t>("registroAlheio");
        QTest::addColumn<double>("encerranteAlheio");
        QTest::newRow("código guardado, outra linha") << false << 9 << 500.25;
        QTest::newRow("contador atrás da tabela") << true << 9 << 500.25;
        // Same REGISTRO, nozzle, date, time and amount: one cent of totalizer tells them apart.
        QTest::newRow("código guardado, encerrante um centavo acima") << false << 555 << 12345.69;
        QTest::newRow("contador atrás, encerrante um centavo acima") << true << 555 << 12345.69;
    }

    void codigoDeOutraLinha()
    {
        QFETCH(bool, contadorAtrasado);
        QFETCH(std::int32_t, registroAlheio);
        QFETCH(double, encerranteAlheio);
        const QString banco = NovoBanco(TiposNumericos("NUMERIC(18,2)"));
        auto a = NovoAmbiente(banco);
        auto exame = NovoCliente(banco, "exame");
        TRegistroFila r = a->Enfileirar(Abastecimento(555, 10.005, 12345.678));

        // The zero totalizer of this record is not used: InsertLiteral writes encerranteAlheio
        // instead. For REGISTRO 555 our 12345.678 becomes 12345.68 in the column, against 12345.69
        // in the foreign row, so a tolerance of a cent or more would confuse the two.
        TRegistroFila alheio = Abastecimento(registroAlheio, 10.005, 0);
        exame->Executar(InsertLiteral(alheio, 30, encerranteAlheio));
        // Joins the foreign row's columns into one text, taken before the store and compared after
        // it, to show that the store did not overwrite that row.
        const QString sqlAlheia = QStringLiteral(
            "SELECT REGISTRO || '|' || ENCERRANTE || '|' || TOTALDINHEIRO || '|' || HORA || '|' || DATA "
            "FROM TPOSABASTECIMENTO WHERE IDABASTECIMENTO = 30");
        const QString linhaAlheia = exame->Valor(sqlAlheia).toString();
        if (contadorAtrasado) {
            // The next ID is 30, the foreign row's. The store has to drop it and ask again, which
            // gives 31, so the counter moves by two.
            exame->DefinirContador(29);
        } else {
            // The counter is ahead of the table and the queue keeps 30. The store gives up 30 and
            // takes 41, so the counter moves by one.
            exame->DefinirContador(40);
            a->Fila.DefinirCodigo(r.Id, 30);
            // Gravar is given the record, so it has to be read again for r to carry the kept ID
            // 30.
            r = a->Registro(555);
        }
        const int contador = exame->Contador();

        const TGravacao g = a->Gravacao.Gravar(r, false);
        QCOMPARE(g.Resultado, TResultadoGravacao::Gravado);
        // Behind the table, the counter first hands out the foreign row's ID itself.
        const int novo = contadorAtrasado ? contador + 2 : contador + 1;
        QCOMPARE(g.Registro.IdAbastecimento, std::optional<std::int32_t>(novo));
        QCOMPARE(exame->Contador(), novo);
        // With the same REGISTRO the foreign row is counted too, and its 30 sorts before the new
        // ID.
        const QList<int> nossos = registroAlheio == 555 ? QList<int>{30, novo} : QList<int>{novo};
        QCOMPARE(exame->Codigos(555), nossos);
        QCOMPARE(exame->Linhas(), 2);
        QCOMPARE(exame->Valor(sqlAlheia).toString(), linhaAlheia);
        const TRegistroFila depois = a->Registro(555);
        QCOMPARE(depois.Estado, QStringLiteral("gravado"));
        QCOMPARE(depois.IdAbastecimento, std::optional<std::int32_t>(novo));
    }

    // --- time limits -------------------------------------------------------------------

    // A row left uncommitted under the ID (a client that lost power between INSERT and
    // COMMIT): the INSERT is cancelled after the limit and the record keeps its ID.
    void travaOrfa_data()
    {
        QTest::addColumn<bool>("confirmada");  // how the orphan's transaction ends
        QTest::newRow("desfeita pelo servidor") << false;
        QTest::newRow("confirmada: o código era de outro") << true;
    }

    void travaOrfa()
    {
        QFETCH(bool, confirmada);
        const QString banco = NovoBanco();
        auto a = NovoAmbiente(banco);
        // Has to be set before the store: the INSERT waits for the transaction that holds the same
        // key, and here that transaction does not end until the test ends it.
        a->Conexao.DefinirTempoLimiteComando(1500);
        auto exame = NovoCliente(banco, "exame");
        auto orfa = NovoCliente(banco, "orfa");
        // Makes 100 the next ID, the one the orphaned row is about to hold.
        exame->DefinirContador(99);
        TRegistroFila r = a->Enfileirar(Abastecimento(888, 20.5, 4500.125));

        // The explicit transaction keeps the orphan's INSERT uncommitted. Other connections do not
        // see the row, but its key still blocks an INSERT with ID 100.
        QVERIFY(orfa->Banco().transaction());
        orfa->Executar(InsertLiteral(Abastecimento(1, 1, 1), 100, 1));

        // Two rounds show that a retry reuses the kept ID: the first takes 100 from the counter,
        // the second starts from the r read back with 100 in it. The counter stays at 100 while
        // the attempts go from 1 to 2.
        for (int tentativa = 1; tentativa <= 2; ++tentativa) {
            const TGravacao g = a->Gravacao.Gravar(r, false);
            QCOMPARE(g.Resultado, TResultadoGravacao::FalhaRegistro);
            QVERIFY(g.TempoEsgotado);
            QVERIFY(g.Recusado);
            QVERIFY2(g.Erro.contains(QLatin1String("cancelled")), qPrintable(g.Erro));
            r = a->Registro(888);
            QCOMPARE(r.IdAbastecimento, std::optional<std::int32_t>(100));
            QCOMPARE(r.Estado, QStringLiteral("pendente"));
            QCOMPARE(r.Tentativas, tentativa);
            QCOMPARE(exame->Contador(), 100);
        }
        QVERIFY(a->Conexao.Aberta());  // the row's fault: the connection stays

        if (confirmada)
            QVERIFY(orfa->Banco().commit());
        else
            QVERIFY(orfa->Banco().rollback());
        const TGravacao g = a->Gravacao.Gravar(r, false);
        QCOMPARE(g.Resultado, TResultadoGravacao::Gravado);
        QVERIFY(!g.TempoEsgotado);
        // After a commit, 100 belongs to another fuelling and the store takes 101. After a
        // rollback, 100 is free again and the record gets the ID it kept.
        const std::int32_t id = confirmada ? 101 : 100;
        QCOMPARE(g.Registro.IdAbastecimento, std::optional<std::int32_t>(id));
        QCOMPARE(exame->Codigos(888), QList<int>{id});
        QCOMPARE(exame->Contador(), id);
        QCOMPARE(a->Registro(888).Estado, QStringLiteral("gravado"));
    }

    // The same through a server, as stations reach it: the cancel goes over the wire.
    void travaOrfaNoServidor()
    {
        BANCO_EXIGIR_SERVIDOR(servidor);
        const QString banco = CriarBancoServidor(servidor, QStringLiteral("trava-orfa"));
        // Built directly and not with NovoAmbiente, which would use the local password; the
        // clients below need the server's password too. The fixed names are enough because this
        // test has no data rows.
        TAmbiente a(banco, Arquivo(QStringLiteral("fila-servidor.db")), QStringLiteral("gravacao-servidor"),
                    servidor.Senha);
        a.Conexao.DefinirTempoLimiteComando(1500);
        TCliente exame(banco, QStringLiteral("exame-servidor"), servidor.Senha);
        TCliente orfa(banco, QStringLiteral("orfa-servidor"), servidor.Senha);
        exame.DefinirContador(99);
        TRegistroFila r = a.Enfileirar(Abastecimento(888, 20.5, 4500.125));
        QVERIFY(orfa.Banco().transaction());
        orfa.Executar(InsertLiteral(Abastecimento(1, 1, 1), 100, 1));

        const TGravacao g = a.Gravacao.Gravar(r, false);
        QCOMPARE(g.Resultado, TResultadoGravacao::FalhaRegistro);
        QVERIFY(g.TempoEsgotado);
        r = a.Registro(888);
        QCOMPARE(r.IdAbastecimento, std::optional<std::int32_t>(100));
        QCOMPARE(exame.Contador(), 100);

        // With the orphan gone, the second store uses the kept 100, and the counter does not move
        // past it.
        QVERIFY(orfa.Banco().rollback());
        QCOMPARE(a.Gravacao.Gravar(r, false).Resultado, TResultadoGravacao::Gravado);
        QCOMPARE(exame.Codigos(888), QList<int>{100});
        QCOMPARE(exame.Contador(), 100);
    }

    // The counter's row locked by a transaction that does not end: a statement other than
    // the row's INSERT ran out of time, so it is the database's failure and nothing is counted.
    void contadorTravado()
    {
        const QString banco = NovoBanco();
        auto a = NovoAmbiente(banco);
        a->Conexao.DefinirTempoLimiteComando(1500);
        auto exame = NovoCliente(banco, "exame");
        auto trava = NovoCliente(banco, "trava");
        exame->DefinirContador(10);
        const TRegistroFila r = a->Enfileirar(Abastecimento(321, 7.5, 100.5));

        QVERIFY(trava->Banco().transaction());
        // Setting VALOR to itself changes no value, but it still locks the counter's row until the
        // transaction ends, so the store cannot take an ID.
        trava->Executar(QStringLiteral("UPDATE GAUTOINC SET VALOR = VALOR WHERE TABELA = 'TPOSABASTECIMENTO'"));
        const TGravacao g = a->Gravacao.Gravar(r, false);
        QCOMPARE(g.Resultado, TResultadoGravacao::FalhaConexao);
        QVERIFY(g.TempoEsgotado);
        // Tells this case from bancoInacessivel, which gives the same FalhaConexao but with
        // AntesDoInsert set.
        QVERIFY(!g.AntesDoInsert);
        const TRegistroFila depois = a->Registro(321);
        QCOMPARE(depois.Tentativas, 0);
        QVERIFY(!depois.IdAbastecimento);
        QCOMPARE(depois.Estado, QStringLiteral("pendente"));
        QCOMPARE(exame->Linhas(), 0);

        QVERIFY(trava->Banco().rollback());
        QCOMPARE(a->Gravacao.Gravar(depois, false).Resultado, TResultadoGravacao::Gravado);
        // 10 + 1: the attempt that ran out of time used up no ID.
        QCOMPARE(exame->Codigos(321), QList<int>{11});
    }

    // --- rows the database refuses ----------------------------------------------------

    void gatilhoRecusaTodaLinha()
    {
        // The trigger body contains a semicolon, so SET TERM makes isql end statements at ^ for
        // the CREATE TRIGGER and then goes back to the semicolon.
        const QString banco = NovoBanco(
            "CREATE EXCEPTION E_RECUSA 'Abastecimento recusado pelo sistema';\n"
            "SET TERM ^ ;\n"
            "CREATE TRIGGER TG_RECUSA FOR TPOSABASTECIMENTO BEFORE INSERT AS BEGIN EXCEPTION E_RECUSA; END^\n"
            "SET TERM ; ^\nCOMMIT;\n");
        auto exame = NovoCliente(banco, "exame");
        std::int32_t id = -1;
        {
            // The inner block destroys this environment before another is made with the same queue
            // file and connection name. It also closes its table before the trigger is dropped.
            auto a = NovoAmbiente(banco);
            TRegistroFila r = a->Enfileirar(Abastecimento(4242, 15.75, 2000.5));
            for (int tentativa = 1; tentativa <= 3; ++tentativa) {
                const TGravacao g = a->Gravacao.Gravar(r, false);
                QCOMPARE(g.Resultado, TResultadoGravacao::FalhaRegistro);
                QVERIFY(g.Recusado);
                QVERIFY(!g.TempoEsgotado);
                QVERIFY2(g.Erro.contains(QLatin1String("Abastecimento recusado pelo sistema")), qPrintable(g.Erro));
                r = a->Registro(4242);
                QVERIFY(r.IdAbastecimento.has_value());
                // The first attempt fixes the expected ID; the later ones have to come back with
                // the same one.
                if (tentativa == 1)
                    id = *r.IdAbastecimento;
                QCOMPARE(*r.IdAbastecimento, id);
                QCOMPARE(r.Tentativas, tentativa);
                QCOMPARE(r.Estado, QStringLiteral("pendente"));  // never set aside here
                QCOMPARE(exame->Contador(), id);                // one ID, taken once
                QCOMPARE(exame->Linhas(), 0);
            }
        }

        exame->Executar(QStringLiteral("DROP TRIGGER TG_RECUSA"));
        auto a = NovoAmbiente(banco);
        // The record is read by a new environment from the queue file on disk, so the ID and the
        // pending state have outlived the first one. The row goes in under the ID of the first
        // attempt.
        const TGravacao g = a->Gravacao.Gravar(a->Registro(4242), false);
        QCOMPARE(g.Resultado, TResultadoGravacao::Gravado);
        QCOMPARE(exame->Codigos(4242), QList<int>{id});
        QCOMPARE(exame->Contador(), id);
        QCOMPARE(a->Registro(4242).Estado, QStringLiteral("gravado"));
    }

    // A row that cannot be built takes no ID and is counted; nothing reaches the table.
    void linhaQueNaoSeMonta()
    {
        const QString banco = NovoBanco();
        auto a = NovoAmbiente(banco);
        auto exame = NovoCliente(banco, "exame");
        TRegistroFila sem = Abastecimento(11, 10, 10);
        // A unit price of zero is what stops the row from being built; the queue itself accepts
        // such a record.
        sem.PrecoUnitario = 0;
        const TRegistroFila r = a->Enfileirar(sem);

        const TGravacao g = a->Gravacao.Gravar(r, true);
        QCOMPARE(g.Resultado, TResultadoGravacao::FalhaRegistro);
        // Both this and the trigger's refusal end in FalhaRegistro and count an attempt. Recusado
        // tells them apart: here the database was never asked about the row.
        QVERIFY(!g.Recusado);
        QVERIFY2(g.Erro.contains(QStringLiteral("Preço unitário zero")), qPrintable(g.Erro));
        const TRegistroFila depois = a->Registro(11);
        QCOMPARE(depois.Tentativas, 1);
        QVERIFY(!depois.IdAbastecimento);
        // The counter does not even have a row, so no ID was asked for before the failure.
        QCOMPARE(exame->Contador(), -1);
        QCOMPARE(exame->Linhas(), 0);
    }

    // No database at all: a connection failure before the INSERT, nothing counted.
    void bancoInacessivel()
    {
        // Nothing creates this file, so the connection cannot open. NovoBanco is not called
        // either, so the queue's name carries the number of an earlier test; the new folder keeps
        // it from meeting an old file.
        auto a = NovoAmbiente(Local(Arquivo(QStringLiteral("nao-existe.fdb"))));
        const TRegistroFila r = a->Enfileirar(Abastecimento(12, 10, 10));
        const TGravacao g = a->Gravacao.Gravar(r, false);
        QCOMPARE(g.Resultado, TResultadoGravacao::FalhaConexao);
        // The failure came before an INSERT was sent, so the row cannot be in the table and the
        // record stays pending with no attempt counted.
        QVERIFY(g.AntesDoInsert);
        QVERIFY(!g.Erro.isEmpty());
        const TRegistroFila depois = a->Registro(12);
        QCOMPARE(depois.Tentativas, 0);
        QVERIFY(!depois.IdAbastecimento);
        QCOMPARE(depois.Estado, QStringLiteral("pendente"));
    }
};

// Runs the tests with a QCoreApplication, which is enough for the SQL drivers and needs no
// display. The moc include after it is required because the Q_OBJECT class is declared in a source
// file.
QTEST_GUILESS_MAIN(TesteGravacao)
#include "teste_gravacao.moc"
