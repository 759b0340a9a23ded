// The local queue on real SQLite files: writes that wait for a busy file and leave nothing
// behind when they give up, pruning that keeps what the concentrator still shows, the
// durable opening with its alternative file, and two threads on one file.
#include "capture/uFilaAbastecimentos.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

// A fixed noon, so dates in the tests don't depend on the day they run. The unit is days: Base - 8
// is eight days earlier, and 1/1440 is one minute.
const TDataHora Base = DataHoraParaValor(QDateTime(QDate(2024, 5, 10), QTime(12, 0)));

// Derives every varying field from ARegistro, so the same arguments give an equal record and thus
// the same Chave(). Tests build a record again to look it up or to offer a repeat. Registro(7)
// costs 57 in total at a unit price of 5.07, is timed 12:07 and has the totalizer at 1007.
TRegistroFila Registro(std::int32_t ARegistro, const QString& ABico = QStringLiteral("01"),
                       TFormaRegistro AForma = TFormaRegistro::Padrao)
{
    TRegistroFila r;
    r.Forma = AForma;
    r.Registro = ARegistro;
    r.Bico = ABico;
    r.TotalDinheiro = 50 + ARegistro;
    r.TotalLitros = 10;
    r.PrecoUnitario = 5 + ARegistro / 100.0;
    r.Tempo = 0.001;
    r.Data = std::trunc(Base);
    r.Hora = Base + ARegistro / 1440.0;
    r.StringLeitura = QStringLiteral("leitura %1").arg(ARegistro);
    r.Encerrante = 1000 + ARegistro;
    r.LidoEm = Base;
    return r;
}

// Everything a record holds, to compare a file before and after.
QStringList Resumo(const QList<TRegistroFila>& ALista)
{
    // One line per record in list order, so a changed order also counts as a difference. The dash
    // keeps a record without a code apart from one whose code is 0.
    QStringList linhas;
    for (const TRegistroFila& r : ALista)
        linhas << QStringLiteral("%1 %2 %3 %4 %5 %6")
                      .arg(r.Id)
                      .arg(r.Chave(), r.Estado)
                      .arg(r.Tentativas)
                      .arg(r.Erro)
                      .arg(r.IdAbastecimento ? QString::number(*r.IdAbastecimento) : QStringLiteral("-"));
    return linhas;
}

// Gives the first record with the key, or nullopt when none has it. The tests search by key
// because a record moved between files may get another Id.
std::optional<TRegistroFila> PorChave(const QList<TRegistroFila>& ALista, const QString& AChave)
{
    for (const TRegistroFila& r : ALista)
        if (r.Chave() == AChave)
            return r;
    return std::nullopt;
}

// A file that is missing or can't be opened gives the same empty array as an empty file.
QByteArray LerArquivo(const QString& ACaminho)
{
    QFile f(ACaminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole content and is true only if every byte was accepted. It doesn't create
// folders, so the parent must exist already.
bool GravarArquivo(const QString& ACaminho, const QByteArray& ABytes)
{
    QFile f(ACaminho);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(ABytes) == ABytes.size();
}

// Another connection, on a thread of its own, holding the file's write lock with one row of its
// own written, until Liberar() or until AMs have passed; then it commits or rolls back.
class TOcupante {
public:
    // Returns only once the thread has tried to take the lock, so whatever the test does next
    // meets a busy file. The thread starts in the body, when the semaphores it uses are already
    // built.
    TOcupante(const QString& AArquivo, int AMs, bool AConfirmar)
    {
        FLinha = std::thread([this, AArquivo, AMs, AConfirmar] { Rodar(AArquivo, AMs, AConfirmar); });
        FOcupado.acquire();
    }
    // Releases before joining, otherwise leaving the scope early would wait out the rest of AMs,
    // which is a full minute in one of the tests. An extra release does no harm, since the thread
    // acquires only once.
    ~TOcupante()
    {
        Liberar();
        Esperar();
    }
    void Liberar() { FLiberar.release(); }
    // The joinable() test lets a test wait explicitly and the destructor wait again; joining a
    // finished std::thread twice would throw.
    void Esperar()
    {
        if (FLinha.joinable())
            FLinha.join();
    }
    // Written by the thread without a lock, so read it only after Esperar(). Empty means that the
    // lock, the insert and the commit or rollback all worked.
    QString Erro;

private:
    // Opens, uses and removes the connection in this one thread, because a Qt SQL connection may
    // only be used from the thread that created it. The random name keeps it apart from other
    // connections in the process.
    void Rodar(const QString& AArquivo, int AMs, bool AConfirmar)
    {
        const QString nome = QStringLiteral("ocupante-") + QUuid::createUuid().toString(QUuid::Id128);
        {
            // The inner block destroys the query and the handle before removeDatabase(), which
            // would otherwise find the connection still in use.
            QSqlDatabase banco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
            banco.setDatabaseName(AArquivo);
            banco.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            QSqlQuery q(banco);
            // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the
            // first write. The row's nozzle 99 is how Conferir recognizes it, and its state
            // 'gravado' keeps it out of the pending records.
            if (!banco.open() || !q.exec(QStringLiteral("BEGIN IMMEDIATE"))
                || !q.exec(QStringLiteral(
                    "INSERT INTO abastecimento (forma, chave, registro, bico, total_dinheiro, total_litros, "
                    "preco_unitario, tempo, data, hora, string_leitura, encerrante, frentista, cliente, lido_em, "
                    "estado, tentativas, erro) VALUES ('padrao', 'ocupante', 0, '99', 0, 0, 0, 0, 0, 0, '', 0, '', "
                    "'', 0, 'gravado', 0, '')")))
                Erro = banco.lastError().text() + q.lastError().text();
            // Signals after a failure too, so the constructor can't hang; the test then sees the
            // reason in Erro.
            FOcupado.release();
            // Ends on Liberar() or after AMs milliseconds, whichever comes first. The result is
            // ignored because both lead to the same end of the transaction.
            FLiberar.tryAcquire(1, AMs);
            if (!q.exec(AConfirmar ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK")))
                Erro += q.lastError().text();
            q.finish();
            banco.close();
        }
        QSqlDatabase::removeDatabase(nome);
    }

    // Handshake in two directions: FOcupado tells the constructor that the lock was attempted,
    // FLiberar tells the thread to end its transaction.
    QSemaphore FOcupado;
    QSemaphore FLiberar;
    std::thread FLinha;
};

}  // namespace

// Each test, and each data row of it, runs between init() and cleanup() in a temporary folder of
// its own, so no queue file carries over from one to the next. A slot ending in _data supplies the
// rows for the slot of the same name.
class TesteFila : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FPasta;

    // Valid only between init() and cleanup(), while FPasta exists.
    QString Caminho(const QString& ANome) const { return FPasta->filePath(ANome); }
    // Lies beside the config.ini set in init(), which is where AbrirDuravel looks for the default
    // queue.
    QString Padrao() const { return Caminho(QStringLiteral("programa/GanvoCBC.fila")); }
    // Its folder is deliberately not made by init(): one test checks that it stays absent, and
    // those that write there first create it.
    QString Alternativo() const { return Caminho(QStringLiteral("dados/Ganvo/GanvoCBC.fila")); }

    // The record of the operation below in the state it needs.
    std::int64_t Preparar(TFilaAbastecimentos& AFila, const QString& AOperacao)
    {
        // QVERIFY returns from the enclosing function without a value, which a function returning
        // an Id can't do, hence the lambda. A failure leaves only the lambda, so callers must
        // check currentTestFailed() afterwards.
        [&] {
            QVERIFY(AFila.Enfileirar(Registro(1)));
            if (AOperacao == QLatin1String("Reenviar"))
                QVERIFY(AFila.RegistrarFalha(AFila.Todos().first().Id, QStringLiteral("recusado"), 1));
            // Podar needs two stored records on the same nozzle, as the latest one is always kept.
            // They are dated from Agora() rather than Base because Operar prunes by the real
            // clock: ten days old against a limit of three.
            if (AOperacao == QLatin1String("Podar"))
                AFila.MarcarGravado(AFila.Todos().first().Id, Agora() - 10);
            if (AOperacao == QLatin1String("Podar")) {
                QVERIFY(AFila.Enfileirar(Registro(2)));
                AFila.MarcarGravado(AFila.Todos().last().Id, Agora() - 10);
            }
        }();
        // The oldest record, which is the one the operation works on; for Podar it is the one that
        // must go.
        return AFila.Todos().first().Id;
    }

    // Runs one write; what it should have changed is checked by Conferir.
    static void Operar(TFilaAbastecimentos& AFila, const QString& AOperacao, std::int64_t AId)
    {
        // Registro(7) isn't among the prepared records, so it must be accepted as new. When the
        // file stays busy, the EErro passes through here to the caller, which either reports it or
        // expects it.
        if (AOperacao == QLatin1String("Enfileirar"))
            QVERIFY(AFila.Enfileirar(Registro(7)));
        else if (AOperacao == QLatin1String("DefinirCodigo"))
            AFila.DefinirCodigo(AId, 4711);
        else if (AOperacao == QLatin1String("MarcarGravado"))
            AFila.MarcarGravado(AId);
        else if (AOperacao == QLatin1String("RegistrarFalha"))
            QVERIFY(AFila.RegistrarFalha(AId, QStringLiteral("recusado"), 1));
        else if (AOperacao == QLatin1String("Reenviar"))
            QCOMPARE(AFila.Reenviar(), 1);
        else if (AOperacao == QLatin1String("Podar"))
            AFila.Podar(3);
        else
            QFAIL("operação desconhecida");
    }

    // Meant for after the other connection has committed: its row and the queue's own write must
    // both be there, so neither overwrote the other.
    static void Conferir(TFilaAbastecimentos& AFila, const QString& AOperacao, std::int64_t AId)
    {
        const QList<TRegistroFila> todos = AFila.Todos();
        const auto ocupante = std::find_if(todos.begin(), todos.end(),
                                           [](const TRegistroFila& r) { return r.Bico == QLatin1String("99"); });
        QVERIFY2(ocupante != todos.end(), "a linha da outra conexão sumiu");
        // Stays at end() when the prepared record is gone, which is right only for Podar.
        const auto registro = std::find_if(todos.begin(), todos.end(),
                                           [&](const TRegistroFila& r) { return r.Id == AId; });
        if (AOperacao == QLatin1String("Enfileirar")) {
            const auto novo = PorChave(todos, Registro(7).Chave());
            QVERIFY(novo);
            // Written after the other connection's commit: it waited rather than failed.
            QVERIFY(novo->Id > ocupante->Id);
        } else if (AOperacao == QLatin1String("Podar")) {
            // The older of the two stored records on the nozzle goes, the latest stays.
            QVERIFY(registro == todos.end());
            // The other connection's row, kept as the latest on nozzle 99, and the second prepared
            // record, the latest on nozzle 01.
            QCOMPARE(todos.size(), 2);
        } else {
            QVERIFY(registro != todos.end());
            if (AOperacao == QLatin1String("DefinirCodigo"))
                QCOMPARE(registro->IdAbastecimento, std::optional<std::int32_t>(4711));
            else if (AOperacao == QLatin1String("MarcarGravado"))
                QCOMPARE(registro->Estado, QStringLiteral("gravado"));
            else if (AOperacao == QLatin1String("RegistrarFalha"))
                QCOMPARE(registro->Estado, QStringLiteral("retido"));
            else if (AOperacao == QLatin1String("Reenviar"))
                QCOMPARE(registro->Estado, QStringLiteral("pendente"));
        }
    }

    // A week of stored records, 10 KB each, pruned on the day after: more than a megabyte
    // freed, three records left (the latest of each nozzle and one still pending).
    static void EncherEPodar(TFilaAbastecimentos& AFila, int ADesde = 0)
    {
        // ADesde shifts the record numbers, so a second call on the same file makes new keys
        // instead of repeats. Odd numbers go to nozzle 02 and even ones to 01.
        for (int i = ADesde + 1; i <= ADesde + 150; ++i) {
            TRegistroFila r = Registro(i, QStringLiteral("0%1").arg(i % 2 + 1));
            r.StringLeitura = QString(10000, u'x') + QString::number(i);
            QVERIFY(AFila.Enfileirar(r));
            AFila.MarcarGravado(AFila.Todos().last().Id, Base - 8);
        }
        // Never marked as stored, so the pruning must leave it although it is on nozzle 01 with
        // the others.
        QVERIFY(AFila.Enfileirar(Registro(ADesde + 999)));
        // The limit is Base - 7 and the records were stored at Base - 8, so 148 of the 150 go and
        // the latest of each nozzle stays.
        AFila.Podar(7, Base);
        // Pruning alone leaves the freed pages inside the file: 148 records of some 10,000 bytes
        // are about 1.48 million bytes, above the 1,048,576 asked for here.
        QVERIFY(AFila.EspacoLivre() > (1 << 20));
    }

    // Shared by the two tests of a busy file. The texts must match those compared in Preparar,
    // Operar and Conferir; one unknown to Operar ends in its QFAIL.
    static void Operacoes()
    {
        QTest::addColumn<QString>("operacao");
        for (const char* operacao :
             {"Enfileirar", "DefinirCodigo", "MarcarGravado", "RegistrarFalha", "Reenviar", "Podar"})
            QTest::newRow(operacao) << QString::fromLatin1(operacao);
    }

private slots:
    // Creates only the program folder. The configuration path decides where the default queue
    // lies, and the environment variable puts the alternative one in the same temporary folder.
    void init()
    {
        FPasta = std::make_unique<QTemporaryDir>();
        QVERIFY(FPasta->isValid());
        QVERIFY(QDir().mkpath(Caminho(QStringLiteral("programa"))));
        DefinirArquivoConfig(Caminho(QStringLiteral("programa/config.ini")));
        qputenv("GANVO_FILA_ALTERNATIVA", Alternativo().toUtf8());
    }

    // The variable and the configuration path belong to the whole process, so they are undone
    // here, which QtTest also does after a failed test. Dropping FPasta deletes the folder with
    // its files.
    void cleanup()
    {
        qunsetenv("GANVO_FILA_ALTERNATIVA");
        DefinirArquivoConfig(QString());
        FPasta.reset();
    }

    // --- a busy file ---------------------------------------------------------------

    void Escrita_esperaArquivoOcupado_data() { Operacoes(); }
    void Escrita_esperaArquivoOcupado()
    {
        QFETCH(QString, operacao);
        // Opened with the default wait, which has to outlast the 1500 ms for which the other
        // connection holds the file.
        TFilaAbastecimentos fila(Padrao());
        const std::int64_t id = Preparar(fila, operacao);
        if (QTest::currentTestFailed())
            return;
        {
            // Created only after Preparar, whose own writes would otherwise run into the lock too.
            TOcupante ocupante(Padrao(), 1500, true);
            try {
                Operar(fila, operacao, id);
            } catch (const EErro& e) {
                QFAIL(qPrintable(e.Mensagem()));
            }
            // Joins the thread before Erro is read and before Conferir looks for the committed
            // row.
            ocupante.Esperar();
            QCOMPARE(ocupante.Erro, QString());
        }
        Conferir(fila, operacao, id);
    }

    void Escrita_desisteSemDeixarNada_data() { Operacoes(); }
    void Escrita_desisteSemDeixarNada()
    {
        QFETCH(QString, operacao);
        // With a wait of only 200, the queue gives up long before the other connection's 60,000 ms
        // are over.
        TFilaAbastecimentos fila(Padrao(), 200);
        const std::int64_t id = Preparar(fila, operacao);
        if (QTest::currentTestFailed())
            return;
        const QStringList antes = Resumo(fila.Todos());
        {
            // Rolls back, so its own row can't show up in the comparison with the earlier summary.
            TOcupante ocupante(Padrao(), 60000, false);
            QVERIFY_THROWS_EXCEPTION(EErro, Operar(fila, operacao, id));
            // Without this, the wait on the next line would last the whole minute.
            ocupante.Liberar();
            ocupante.Esperar();
            QCOMPARE(ocupante.Erro, QString());
        }
        QCOMPARE(Resumo(fila.Todos()), antes);
        // Free again, the same write goes through.
        if (operacao == QLatin1String("Podar")) {
            // Checked apart from Operar because the count matters here: the other row was rolled
            // back, so of the two old records on nozzle 01 only the later one is left.
            fila.Podar(3);
            QCOMPARE(fila.Todos().size(), 1);
        } else {
            Operar(fila, operacao, id);
        }
    }

    // The reader and the writer threads, each with its own connection on the same file.
    void DuasLinhas_nenhumPerdido()
    {
        // The file and its table are made first by a queue that closes at once, so both threads
        // open a finished file.
        constexpr int Quantos = 200;
        { TFilaAbastecimentos criar(Padrao()); }
        std::atomic<bool> lidos = false;
        QString erroLeitor, erroGravador;
        int gravados = 0;
        std::thread leitor([&] {
            try {
                TFilaAbastecimentos fila(Padrao());
                // Spreads the records over nozzles 01 to 04: record 1 goes to 02, record 4 to 01.
                // A false from Enfileirar means a new record was mistaken for a repeat.
                for (int i = 1; i <= Quantos; ++i)
                    if (!fila.Enfileirar(Registro(i, QString::number(i % 4 + 1).rightJustified(2, u'0'))))
                        erroLeitor = QStringLiteral("registro %1 tomado por repetido").arg(i);
            } catch (const EErro& e) {
                erroLeitor = e.Mensagem();
            }
            // Set after an exception too, otherwise the writer would go on looking for records for
            // ever.
            lidos = true;
        });
        std::thread gravador([&] {
            try {
                TFilaAbastecimentos fila(Padrao());
                std::int64_t ultimo = 0;
                for (;;) {
                    // Must be read before asking for the next record. Read after an empty answer,
                    // it could turn true just after the reader queued its last record, and the
                    // loop would stop with that record still pending.
                    const bool fim = lidos;
                    const auto r = fila.ProximoPendente(ultimo);
                    if (!r) {
                        if (fim)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    // The record's own Id serves as its code, so the check at the end can tell
                    // whether a code landed on the wrong record.
                    fila.DefinirCodigo(r->Id, static_cast<std::int32_t>(r->Id));
                    fila.MarcarGravado(r->Id);
                    // The next search starts after this Id, so the loop moves forward and doesn't
                    // take the same record twice.
                    ultimo = r->Id;
                    ++gravados;
                }
            } catch (const EErro& e) {
                erroGravador = e.Mensagem();
            }
        });
        // Both joins come before the error texts and the counter are read, as only the flag is
        // atomic.
        leitor.join();
        gravador.join();
        QCOMPARE(erroLeitor, QString());
        QCOMPARE(erroGravador, QString());
        QCOMPARE(gravados, Quantos);
        TFilaAbastecimentos fila(Padrao());
        const QList<TRegistroFila> todos = fila.Todos();
        QCOMPARE(todos.size(), Quantos);
        // The list has 200 entries; 200 different numbers among them show that none was doubled in
        // place of a lost one.
        QSet<std::int32_t> registros;
        for (const TRegistroFila& r : todos) {
            QCOMPARE(r.Estado, QStringLiteral("gravado"));
            QCOMPARE(r.IdAbastecimento, std::optional<std::int32_t>(static_cast<std::int32_t>(r.Id)));
            registros << r.Registro;
        }
        QCOMPARE(registros.size(), Quantos);
        QCOMPARE(fila.ContarEmEspera(), 0);
    }

    // --- the walk through the pending records -----------------------------------------

    void ProximoPendente_depoisDe()
    {
        TFilaAbastecimentos fila(Padrao());
        for (int i = 1; i <= 5; ++i)
            QVERIFY(fila.Enfileirar(Registro(i)));
        // Only the Ids of this list are used below; the states in it date from before the two
        // changes.
        const QList<TRegistroFila> todos = fila.Todos();
        fila.MarcarGravado(todos[1].Id);
        QVERIFY(fila.RegistrarFalha(todos[3].Id, QStringLiteral("recusado"), 1));

        // With the second record stored and the fourth set aside, the walk visits the first, third
        // and fifth and then finds nothing. No argument and 0 both start at the beginning.
        QCOMPARE(fila.ProximoPendente()->Id, todos[0].Id);
        QCOMPARE(fila.ProximoPendente(0)->Id, todos[0].Id);
        QCOMPARE(fila.ProximoPendente(todos[0].Id)->Id, todos[2].Id);
        QCOMPARE(fila.ProximoPendente(todos[2].Id)->Id, todos[4].Id);
        QVERIFY(!fila.ProximoPendente(todos[4].Id));
        // Five records less the stored one: a record set aside still counts as waiting, though the
        // walk skips it.
        QCOMPARE(fila.ContarEmEspera(), 4);
        QCOMPARE(fila.ContarEmEspera(), fila.EmEspera().size());
    }

    // --- pruning ---------------------------------------------------------------------

    void Podar_mantemUltimoDeCadaBico_data()
    {
        // Each record: form, nozzle, state and, when stored, how many days before Base.
        QTest::addColumn<QStringList>("registros");
        // How long a stored record is kept before pruning may take it.
        QTest::addColumn<double>("dias");
        QTest::addColumn<double>("agora");  // days after Base
        QTest::addColumn<QList<int>>("ficam");  // positions, from 1

        // The limit is Base - 3 and every record is older. Position 4 is the latest on nozzle 01
        // and position 3 the only one on 02, so those two stay.
        QTest::newRow("velhos saem, o último de cada bico fica")
            << QStringList{"padrao 01 gravado 10", "padrao 01 gravado 9", "padrao 02 gravado 10", "padrao 01 gravado 8"}
            << 3.0 << 0.0 << QList<int>{3, 4};
        // Nozzle 01 of 'padrao' and nozzle 01 of 'paf' each keep a latest record of their own.
        QTest::newRow("cada forma conta à parte")
            << QStringList{"padrao 01 gravado 10", "paf 01 gravado 10", "padrao 01 gravado 9", "paf 01 gravado 9"}
            << 3.0 << 0.0 << QList<int>{3, 4};
        // Position 1 goes because position 5 is a later stored record on its nozzle; pending and
        // set-aside ones stay whatever their place.
        QTest::newRow("o que não foi gravado nunca sai")
            << QStringList{"padrao 01 gravado 10", "padrao 01 pendente", "padrao 01 retido", "padrao 02 pendente",
                           "padrao 01 gravado 9"}
            << 3.0 << 0.0 << QList<int>{2, 3, 4, 5};
        // Positions 1 and 2 are within three days. Position 3 is ten days old but the only one on
        // its nozzle.
        QTest::newRow("recentes ficam")
            << QStringList{"padrao 01 gravado 2", "padrao 01 gravado 1", "padrao 02 gravado 10"}
            << 3.0 << 0.0 << QList<int>{1, 2, 3};
        // Pruning at Base + 8 puts the limit at Base + 5, so records just stored look old. Only
        // position 1 has a later one on its nozzle and form, so only it goes.
        QTest::newRow("relógio 8 dias à frente")
            << QStringList{"padrao 01 gravado 0", "padrao 01 gravado 0", "padrao 02 gravado 0", "paf 03 gravado 0"}
            << 3.0 << 8.0 << QList<int>{2, 3, 4};
        // Pruning at Base - 30 puts the limit at Base - 33, and nothing was stored before that.
        QTest::newRow("relógio atrasado não apaga os recentes")
            << QStringList{"padrao 01 gravado 1", "padrao 01 gravado 2", "padrao 01 gravado 0"}
            << 3.0 << -30.0 << QList<int>{1, 2, 3};
        // The -5 means stored at Base + 5, in the future as seen from Base, so it isn't older than
        // the limit. Position 2 is, and it goes.
        QTest::newRow("gravado com o relógio adiantado fica")
            << QStringList{"padrao 01 gravado -5", "padrao 01 gravado 10", "padrao 01 gravado 1"}
            << 3.0 << 0.0 << QList<int>{1, 3};
        // The latest is sought among the stored records only: the pending one after it must not
        // cost position 2 its place.
        QTest::newRow("o último gravado fica mesmo com pendentes depois")
            << QStringList{"padrao 01 gravado 10", "padrao 01 gravado 9", "padrao 01 pendente"}
            << 3.0 << 0.0 << QList<int>{2, 3};
    }

    void Podar_mantemUltimoDeCadaBico()
    {
        QFETCH(QStringList, registros);
        QFETCH(double, dias);
        QFETCH(double, agora);
        QFETCH(QList<int>, ficam);

        TFilaAbastecimentos fila(Padrao());
        QList<std::int64_t> ids;
        for (int i = 0; i < registros.size(); ++i) {
            // The fourth part exists only for stored records and is read only in that branch. A
            // pending record needs no further step, since that is the state it is queued in.
            const QStringList partes = registros[i].split(u' ');
            const TFormaRegistro forma =
                partes[0] == QLatin1String("paf") ? TFormaRegistro::PAF : TFormaRegistro::Padrao;
            QVERIFY(fila.Enfileirar(Registro(i + 1, partes[1], forma)));
            const std::int64_t id = fila.Todos().last().Id;
            ids << id;
            if (partes[2] == QLatin1String("gravado"))
                fila.MarcarGravado(id, Base - partes[3].toDouble());
            else if (partes[2] == QLatin1String("retido"))
                QVERIFY(fila.RegistrarFalha(id, QStringLiteral("recusado"), 1));
        }
        // The time is passed in, so the result doesn't depend on the real clock.
        fila.Podar(dias, Base + agora);

        QList<std::int64_t> esperados;
        // Positions count from 1 and the list from 0: {3, 4} takes ids[2] and ids[3].
        for (const int posicao : ficam)
            esperados << ids[posicao - 1];
        QList<std::int64_t> restantes;
        for (const TRegistroFila& r : fila.Todos())
            restantes << r.Id;
        // Compares content and order, so a record too many fails as surely as one missing.
        QCOMPARE(restantes, esperados);
    }

    // The concentrator still shows its last record days later: it is not queued again.
    void Podar_naoDesfazReconhecimento()
    {
        TFilaAbastecimentos fila(Padrao());
        QVERIFY(fila.Enfileirar(Registro(1)));
        QVERIFY(fila.Enfileirar(Registro(2)));
        for (const TRegistroFila& r : fila.Todos())
            fila.MarcarGravado(r.Id, Base);
        // The limit is Base + 5, so both records are past it; record 2 survives only as the latest
        // on its nozzle. Its key is what makes Enfileirar refuse it below.
        fila.Podar(3, Base + 8);
        QCOMPARE(fila.Todos().size(), 1);
        QVERIFY(!fila.Enfileirar(Registro(2)));
        QCOMPARE(fila.EmEspera().size(), 0);
    }

    // --- space given back -------------------------------------------------------------

    void DevolverEspaco_arquivoEncolhe_data()
    {
        QTest::addColumn<bool>("antigo");  // made before the incremental mode
        QTest::newRow("arquivo novo") << false;
        QTest::newRow("arquivo antigo, refeito uma vez") << true;
    }

    // While the reader goes on queueing on its own connection: none of its records is lost.
    void DevolverEspaco_arquivoEncolhe()
    {
        QFETCH(bool, antigo);
        if (antigo) {
            // A table before the queue's own one fixes the file in SQLite's default mode.
            QSqlDatabase banco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("antigo"));
            banco.setDatabaseName(Padrao());
            QVERIFY(banco.open());
            QSqlQuery q(banco);
            QVERIFY(q.exec(QStringLiteral("PRAGMA auto_vacuum=NONE")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE anterior (x)")));
            q.finish();
            banco.close();
            // Drops the last handle to the connection, which removeDatabase() needs; no inner
            // block does it here.
            banco = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("antigo"));
        }
        TFilaAbastecimentos fila(Padrao());
        EncherEPodar(fila);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(fila.Todos().size(), 3);
        // Measured after pruning but before any space is given back, so it still includes the
        // freed pages. It is the yardstick for the size checks below.
        const qint64 cheio = fila.TamanhoArquivo();
        QVERIFY(cheio > 1500 * 1000);

        std::atomic<bool> fim = false;
        QString erroLeitor;
        std::thread leitor([&] {
            try {
                // A queue of its own, because the connection of the outer one belongs to the main
                // thread.
                TFilaAbastecimentos propria(Padrao());
                // Numbers from 10001 on nozzle 03 can't clash with the records already in the
                // file.
                for (int i = 1; i <= 100; ++i)
                    if (!propria.Enfileirar(Registro(10000 + i, QStringLiteral("03"))))
                        erroLeitor = QStringLiteral("registro %1 tomado por repetido").arg(i);
            } catch (const EErro& e) {
                erroLeitor = e.Mensagem();
            }
            fim = true;
        });
        // Skipped while the reader holds the file, done in one of its gaps.
        bool devolvido = false;
        // A false only means that this attempt gave nothing back, so it is tried up to 50 times;
        // one success is enough.
        for (int tentativa = 0; tentativa < 50 && !devolvido; ++tentativa)
            devolvido = fila.DevolverEspaco();
        leitor.join();
        QCOMPARE(erroLeitor, QString());
        QVERIFY(devolvido);
        // The 3 records left by the pruning plus the reader's 100. One of the three was pending,
        // hence 101 waiting.
        QCOMPARE(fila.Todos().size(), 103);
        QCOMPARE(fila.ContarEmEspera(), 101);
        QVERIFY2(fila.TamanhoArquivo() < cheio / 4, qPrintable(QStringLiteral("%1 de %2, %3 livres").arg(fila.TamanhoArquivo()).arg(cheio).arg(fila.EspacoLivre())));
        // Nothing left worth the trouble.
        QVERIFY(!fila.DevolverEspaco());
        QVERIFY(fila.Enfileirar(Registro(20000)));

        // The disk sees it: the file as another program finds it once the queue is closed (while
        // it is open, the main file shrinks at the journal's next full checkpoint, which a
        // reader's snapshot may put off).
        const qint64 comprimido = fila.TamanhoArquivo();
        fila.~TFilaAbastecimentos();
        QVERIFY(QFileInfo(Padrao()).size() < cheio / 4);
        new (&fila) TFilaAbastecimentos(Padrao());
        // The size reported while the queue was open must match that of the main file on the disk
        // after closing.
        QCOMPARE(QFileInfo(Padrao()).size(), comprimido);
        // The 101 from before and Registro(20000), read back from the reopened file.
        QCOMPARE(fila.ContarEmEspera(), 102);

        // The old file was rebuilt into the incremental mode: a second week goes back too.
        EncherEPodar(fila, 30000);
        if (QTest::currentTestFailed())
            return;
        // No other connection is writing now, so a single attempt must succeed.
        QVERIFY(fila.DevolverEspaco());
        QVERIFY(fila.TamanhoArquivo() < cheio / 4);
    }

    // Another connection writing: skipped at once, nothing changed; the queue's own writes
    // still wait for a busy file as long as before.
    void DevolverEspaco_ocupadoPula()
    {
        TFilaAbastecimentos fila(Padrao());
        EncherEPodar(fila);
        if (QTest::currentTestFailed())
            return;
        const QStringList antes = Resumo(fila.Todos());
        QCOMPARE(antes.size(), 3);
        const qint64 livre = fila.EspacoLivre();
        {
            TOcupante ocupante(Padrao(), 1000, true);
            // With a wait of 0 the call must fail while the other connection still holds the lock
            // for its 1000 ms.
            QVERIFY(!fila.DevolverEspaco(0));
            QCOMPARE(fila.EspacoLivre(), livre);
            QVERIFY(fila.Enfileirar(Registro(20000)));  // waited for the other's commit
            ocupante.Esperar();
            QCOMPARE(ocupante.Erro, QString());
        }
        // The other connection's committed row and Registro(20000).
        QCOMPARE(fila.Todos().size(), antes.size() + 2);
        // The same call succeeds once the file is free, so the earlier refusal came from the lock
        // and not from a lack of space to give back.
        QVERIFY(fila.DevolverEspaco(0));
        QCOMPARE(fila.Todos().size(), antes.size() + 2);
    }

    // --- the durable opening ---------------------------------------------------------

    void AbrirDuravel_arquivoPadrao()
    {
        // Filled beforehand, so that an empty text afterwards proves that AbrirDuravel clears it.
        QString aviso = QStringLiteral("x");
        const auto fila = TFilaAbastecimentos::AbrirDuravel(&aviso);
        QVERIFY(fila);
        QCOMPARE(fila->Arquivo(), Padrao());
        QCOMPARE(aviso, QString());
        QVERIFY(QFile::exists(Padrao()));
        // Nothing is made at the alternative place while it is not needed.
        QVERIFY(!QFileInfo::exists(QFileInfo(Alternativo()).absolutePath()));
        QVERIFY(fila->Enfileirar(Registro(1)));
    }

    void AbrirDuravel_padraoInutil_data()
    {
        QTest::addColumn<QString>("caso");
        QTest::newRow("lixo no lugar da fila") << QStringLiteral("lixo");
        QTest::newRow("fila com página estragada") << QStringLiteral("estragada");
        QTest::newRow("pasta que é um arquivo") << QStringLiteral("pasta");
    }

    void AbrirDuravel_padraoInutil()
    {
        QFETCH(QString, caso);
        // The file that must come through unchanged: the default queue itself or, in the last
        // case, the plain file standing where its folder should be.
        QString vitima = Padrao();
        if (caso == QLatin1String("lixo")) {
            QByteArray lixo;
            // A varied pattern whose first byte is 11, whereas an SQLite file begins with the
            // letter S.
            for (int i = 0; i < 3000; ++i)
                lixo += char(i * 37 + 11);
            QVERIFY(GravarArquivo(Padrao(), lixo));
        } else if (caso == QLatin1String("estragada")) {
            {
                TFilaAbastecimentos fila(Padrao());
                for (int i = 1; i <= 60; ++i)
                    QVERIFY(fila.Enfileirar(Registro(i)));
            }
            // The queue is closed and its journal gone, so the main file holds everything. With a
            // journal left, an intact copy of the page could hide the damage made below.
            QVERIFY(!QFile::exists(Padrao() + QStringLiteral("-wal")));
            QFile f(Padrao());
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 3 * 4096);
            // Leaves the first 4096 bytes alone, so the file still begins like a proper SQLite
            // database and the damage lies further in.
            f.seek(4096);
            f.write(QByteArray(300, '\xEE'));
        } else {
            // Fails even for root, unlike a folder without write permission.
            QVERIFY(GravarArquivo(Caminho(QStringLiteral("arquivo")), "não sou pasta"));
            // Puts the default queue below a plain file, where no folder can be created.
            DefinirArquivoConfig(Caminho(QStringLiteral("arquivo/config.ini")));
            vitima = Caminho(QStringLiteral("arquivo"));
        }
        const QByteArray antes = LerArquivo(vitima);
        // The folder's list of files also reveals a journal, copy or renamed file left beside the
        // victim.
        const QStringList pasta = QDir(QFileInfo(vitima).absolutePath()).entryList(QDir::Files);

        QString aviso;
        {
            // The inner block closes this queue before the victim is compared and before the
            // second opening.
            const auto fila = TFilaAbastecimentos::AbrirDuravel(&aviso);
            QVERIFY2(fila, qPrintable(aviso));
            QCOMPARE(fila->Arquivo(), Alternativo());
            // The warning must name both places: the one that failed and the one in use instead.
            QVERIFY2(aviso.contains(Alternativo()) && aviso.contains(TFilaAbastecimentos::ArquivoPadrao()),
                     qPrintable(aviso));
            QVERIFY(fila->Enfileirar(Registro(1)));
            QCOMPARE(fila->EmEspera().size(), 1);
        }
        QCOMPARE(LerArquivo(vitima), antes);
        QCOMPARE(QDir(QFileInfo(vitima).absolutePath()).entryList(QDir::Files), pasta);

        // Still unusable the next time: the same alternative file, its record still there.
        const auto fila = TFilaAbastecimentos::AbrirDuravel(&aviso);
        QVERIFY(fila);
        QCOMPARE(fila->Arquivo(), Alternativo());
        QCOMPARE(fila->EmEspera().size(), 1);
        QCOMPARE(LerArquivo(vitima), antes);
    }

    void AbrirDuravel_nenhumaUtil()
    {
        // Both places are blocked: the default holds no database, and the alternative's folder
        // would have to be where a plain file is.
        QVERIFY(GravarArquivo(Padrao(), QByteArray(2048, 'x')));
        QVERIFY(GravarArquivo(Caminho(QStringLiteral("bloqueio")), "arquivo"));
        qputenv("GANVO_FILA_ALTERNATIVA", Caminho(QStringLiteral("bloqueio/GanvoCBC.fila")).toUtf8());
        QString aviso;
        QVERIFY(!TFilaAbastecimentos::AbrirDuravel(&aviso));
        QVERIFY2(aviso.contains(Padrao()), qPrintable(aviso));
        QVERIFY2(aviso.contains(Caminho(QStringLiteral("bloqueio/GanvoCBC.fila"))), qPrintable(aviso));
        QCOMPARE(LerArquivo(Padrao()), QByteArray(2048, 'x'));
        // The warning is optional: a null pointer must be accepted even when there is something to
        // report.
        QVERIFY(!TFilaAbastecimentos::AbrirDuravel(nullptr));
    }

    // Records read while the default file was unusable go back into it, none doubled or lost.
    void AbrirDuravel_trazDaAlternativa()
    {
        // The default already holds record 1 (pending) and record 5 (stored).
        {
            TFilaAbastecimentos padrao(Padrao());
            QVERIFY(padrao.Enfileirar(Registro(1)));
            QVERIFY(padrao.Enfileirar(Registro(5)));
            padrao.MarcarGravado(padrao.Todos().last().Id);
        }
        QVERIFY(QDir().mkpath(QFileInfo(Alternativo()).absolutePath()));
        {
            TFilaAbastecimentos alternativa(Alternativo());
            // 1 stored here, 2 pending with its ID kept, 3 set aside, 4 pending, 5 pending.
            for (int i = 1; i <= 5; ++i)
                QVERIFY(alternativa.Enfileirar(Registro(i)));
            const QList<TRegistroFila> todos = alternativa.Todos();
            alternativa.DefinirCodigo(todos[0].Id, 901);
            alternativa.MarcarGravado(todos[0].Id);
            alternativa.DefinirCodigo(todos[1].Id, 902);
            QVERIFY(alternativa.RegistrarFalha(todos[2].Id, QStringLiteral("violação de chave"), 1));
            // Pending here but already stored in the default file, so the two sides disagree about
            // record 5.
            alternativa.DefinirCodigo(todos[4].Id, 905);
        }

        // The first pass does the move; the second opens again with the alternative already
        // emptied and must find the same result, so nothing is moved twice.
        for (int vez = 0; vez < 2; ++vez) {
            QString aviso = QStringLiteral("x");
            const auto fila = TFilaAbastecimentos::AbrirDuravel(&aviso);
            QVERIFY(fila);
            QCOMPARE(fila->Arquivo(), Padrao());
            QCOMPARE(aviso, QString());
            const QList<TRegistroFila> todos = fila->Todos();
            // Two records in the default and five in the alternative share the keys of 1 and 5,
            // which leaves five.
            QCOMPARE(todos.size(), 5);
            QCOMPARE(QSet<QString>({todos[0].Chave(), todos[1].Chave(), todos[2].Chave(), todos[3].Chave(),
                                    todos[4].Chave()})
                         .size(),
                     5);
            // Stored on the alternative side: stored here, with the ID it was stored with.
            const auto r1 = PorChave(todos, Registro(1).Chave());
            QCOMPARE(r1->Estado, QStringLiteral("gravado"));
            QCOMPARE(r1->IdAbastecimento, std::optional<std::int32_t>(901));
            const auto r2 = PorChave(todos, Registro(2).Chave());
            QCOMPARE(r2->Estado, QStringLiteral("pendente"));
            QCOMPARE(r2->IdAbastecimento, std::optional<std::int32_t>(902));
            const auto r3 = PorChave(todos, Registro(3).Chave());
            QCOMPARE(r3->Estado, QStringLiteral("retido"));
            // The attempts and the error text move along with the state, so a record set aside
            // still says why.
            QCOMPARE(r3->Tentativas, 1);
            QCOMPARE(r3->Erro, QStringLiteral("violação de chave"));
            QCOMPARE(r3->Registro, 3);
            QCOMPARE(r3->StringLeitura, QStringLiteral("leitura 3"));
            const auto r4 = PorChave(todos, Registro(4).Chave());
            QCOMPARE(r4->Estado, QStringLiteral("pendente"));
            QVERIFY(!r4->IdAbastecimento);
            // Stored on the default side already: it stays stored.
            const auto r5 = PorChave(todos, Registro(5).Chave());
            QCOMPARE(r5->Estado, QStringLiteral("gravado"));
            // Moved ones come after what the default held, in their own order.
            QVERIFY(r5->Id < r2->Id && r2->Id < r3->Id && r3->Id < r4->Id);

            // A separate connection to the alternative file shows that it was emptied, not just
            // ignored.
            TFilaAbastecimentos alternativa(Alternativo());
            QCOMPARE(alternativa.Todos().size(), 0);
        }
    }

    // Stopped after the copy was committed but before the alternative file was emptied.
    void AbrirDuravel_retomaMudancaInterrompida()
    {
        QVERIFY(QDir().mkpath(QFileInfo(Alternativo()).absolutePath()));
        // Writes the same records with the same code to both files, as they stand when the copy is
        // done and the emptying is not.
        for (const QString& arquivo : {Padrao(), Alternativo()}) {
            TFilaAbastecimentos fila(arquivo);
            for (int i = 1; i <= 3; ++i)
                QVERIFY(fila.Enfileirar(Registro(i)));
            fila.DefinirCodigo(fila.Todos().first().Id, 801);
        }
        // Taken from the default file alone. The merge must recognize each record by its key and
        // neither add nor change anything.
        QStringList antes;
        {
            TFilaAbastecimentos padrao(Padrao());
            antes = Resumo(padrao.Todos());
        }
        QString aviso;
        const auto fila = TFilaAbastecimentos::AbrirDuravel(&aviso);
        QVERIFY(fila);
        QCOMPARE(aviso, QString());
        QCOMPARE(Resumo(fila->Todos()), antes);
        TFilaAbastecimentos alternativa(Alternativo());
        QCOMPARE(alternativa.Todos().size(), 0);
    }

    // An alternative file that cannot be read is left alone; the default queue is used.
    void AbrirDuravel_alternativaEstragadaFicaComoEsta()
    {
        QVERIFY(QDir().mkpath(QFileInfo(Alternativo()).absolutePath()));
        // The same byte 5000 times is no SQLite database, so there is nothing to bring over.
        QVERIFY(GravarArquivo(Alternativo(), QByteArray(5000, '\x7F')));
        QString aviso;
        const auto fila = TFilaAbastecimentos::AbrirDuravel(&aviso);
        QVERIFY(fila);
        QCOMPARE(fila->Arquivo(), Padrao());
        // The default opened normally, yet the warning isn't empty: it must name the alternative
        // file that was left as it is.
        QVERIFY2(aviso.contains(Alternativo()), qPrintable(aviso));
        QCOMPARE(LerArquivo(Alternativo()), QByteArray(5000, '\x7F'));
    }
};

// Runs with a QCoreApplication, so no display is needed. The .moc include below it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TesteFila)
#include "teste_fila.moc"
