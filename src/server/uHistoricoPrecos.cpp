/*
 * Queues price-change entries in memory and commits them in batches to an SQLite table from one
 * background thread, and reads them back with filters. Registrar appends to FPendentes and wakes
 * Trabalhar, which takes the whole queue, lets Gravar write it as one transaction and puts it back
 * in front if that fails. FTrava guards the queue, FGravando, FParar and FDescartadas; it is
 * released during disk work and during the warning callback. The writer's connection is created,
 * used and removed on its own thread, while Ler opens a separate read-only one for each call.
 */
#include "server/uHistoricoPrecos.h"

#include "regional/TConfiguracaoRegional.h"
#include "regional/TextoParaLog.h"
#include "settings/uConfiguracoes.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimeZone>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <cmath>
#include <iterator>

namespace {

// A file held by another program costs the writer this long per try, never the price change.
constexpr int EsperaOcupadoMs = 5;
// A failing file is tried again after this pause, not at every change.
constexpr int PausaNovaTentativaMs = 1000;
// Entries kept in memory while the file fails; beyond it the oldest go.
constexpr std::size_t MaximoPendentes = 10000;
constexpr qint64 IntervaloAvisoMs = 60 * 1000;
constexpr qint64 IntervaloPodaMs = 24 * 60 * 60 * 1000;
// 64 bits wide for the pruning sum in Gravar: 400 days are 34,560,000,000 ms, more than a 32-bit
// int holds.
constexpr qint64 MsPorDia = 24 * 60 * 60 * 1000;

// These words are what the file stores, so changing one makes Ler take older rows for
// SemConcentrador. An outcome without a row here would give a null text, which the NOT NULL column
// refuses, and its whole batch would fail with it.
const struct {
    TResultadoHistorico Resultado;
    const char* Texto;
} TextosResultado[] = {
    {TResultadoHistorico::Alterado, "alterado"},
    {TResultadoHistorico::ErroConcentrador, "erro_concentrador"},
    {TResultadoHistorico::SemConcentrador, "sem_concentrador"},
    {TResultadoHistorico::Incompleto, "incompleto"},
    {TResultadoHistorico::ValorInvalido, "valor_invalido"},
    {TResultadoHistorico::PrecoRecusado, "preco_recusado"},
    {TResultadoHistorico::ClienteRecusado, "cliente_recusado"},
};

// The order is shared: Gravar binds its values in this order after momento, and Ler reads them by
// position, 0 for momento_ms up to 12 for divergente. A column added or moved here must be changed
// in both, and in the CREATE TABLE.
const QString Colunas = QStringLiteral(
    "momento_ms, resultado, endereco, porta, bico, preco, decimais, preco_enviado, decimais_enviados, resposta, "
    "erro, preco_lido, divergente");

// A null QString binds as NULL; an optional binds as NULL when empty.
template <typename T>
QVariant Valor(const std::optional<T>& AValor)
{
    return AValor ? QVariant::fromValue(*AValor) : QVariant();
}

// The local time with its offset, for a person reading the file with any SQLite tool.
QString TextoLocal(const QDateTime& AMomento)
{
    // Qt writes no offset for a plain local time, so the value is first turned into one with a
    // fixed offset; the text then ends in something like -03:00.
    const QDateTime local = AMomento.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// startOfDay gives the first moment that exists on that day, even where a clock change skips
// midnight.
qint64 InicioDoDia(const QDate& ADia) { return ADia.startOfDay(Qt::LocalTime).toMSecsSinceEpoch(); }

}  // namespace

QString TextoResultado(TResultadoHistorico AResultado)
{
    for (const auto& t : TextosResultado)
        if (t.Resultado == AResultado)
            return QString::fromLatin1(t.Texto);
    return {};
}

std::optional<TResultadoHistorico> ResultadoDeTexto(const QString& ATexto)
{
    for (const auto& t : TextosResultado)
        if (ATexto == QLatin1String(t.Texto))
            return t.Resultado;
    return std::nullopt;
}

TEntradaHistorico TEntradaHistorico::Recusado(const QString& AEndereco, quint16 APorta)
{
    TEntradaHistorico e;
    e.Resultado = TResultadoHistorico::ClienteRecusado;
    e.Endereco = AEndereco;
    e.Porta = APorta;
    return e;
}

bool PrecoDiverge(double APreco, std::uint8_t ADecimais, double APrecoLido)
{
    // With 2 decimals, 5.89 asked and 5890 read back both become 589 and agree; 5880 becomes 588
    // and differs. Rounding to whole units keeps binary fractions such as that of 5.89 out of the
    // comparison.
    const double escala = std::pow(10.0, ADecimais);
    const double pedido = std::round(APreco * escala);
    const double lido = std::round(APrecoLido / 1000.0 * escala);
    // Beyond what a double holds to the unit (absurd decimals) the last bits are noise.
    return std::abs(pedido - lido) > std::max(std::abs(pedido), 1.0) * 1e-12;
}

QString TextoDivergencia(const TEntradaHistorico& AEntrada)
{
    // PrecoLido is already the price per litre, unlike the argument of PrecoDiverge, so it is not
    // divided again. QString::number writes a point whatever the locale, hence the replacement.
    const QString lido = AEntrada.PrecoLido
                             ? QString::number(*AEntrada.PrecoLido, 'f', 3)
                                   .replace(u'.', TConfiguracaoRegional::Atual().SeparadorDecimal)
                             : QStringLiteral("?");
    return QStringLiteral("Preço divergente no bico %1: pedido %2 com %3 decimais por %4 (porta %5), "
                          "mas o concentrador informa %6")
        .arg(TextoParaLog(AEntrada.Bico, 40), TextoParaLog(AEntrada.PrecoTexto.trimmed(), 40))
        .arg(AEntrada.Decimais.value_or(0))
        .arg(AEntrada.Endereco)
        .arg(AEntrada.Porta)
        .arg(lido);
}

// --- the writer ------------------------------------------------------------------------

THistoricoPrecos::THistoricoPrecos(const QString& AArquivo, std::function<void(const QString&)> AAviso)
    : FArquivo(AArquivo),
      FNome(QStringLiteral("historico-") + QUuid::createUuid().toString(QUuid::Id128)),
      FAviso(std::move(AAviso))
{
    // The SQL plugin is loaded on this thread, not first on the writer's (see CarregarDriversSql).
    {
        // A connection name is global to the process; the UUID in FNome keeps two histories from
        // replacing each other's connection.
        const QString carga = FNome + QStringLiteral("-carga");
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), carga);
        QSqlDatabase::removeDatabase(carga);
    }
    // Started last, when every member the thread reads has its value.
    FThread = QThread::create([this] { Trabalhar(); });
    FThread->setObjectName(QStringLiteral("Historico"));
    FThread->start();
}

THistoricoPrecos::~THistoricoPrecos()
{
    {
        // Set under the lock: otherwise the writer could test FParar, miss the notification and
        // then sleep for good while wait() below blocks.
        std::lock_guard trava(FTrava);
        FParar = true;
    }
    FCondicao.notify_all();
    FThread->wait();
    delete FThread;
}

QString THistoricoPrecos::ArquivoPadrao() { return ArquivoAoLadoConfig(QStringLiteral("GanvoCBC.precos")); }

void THistoricoPrecos::Registrar(const TEntradaHistorico& AEntrada)
{
    bool acordar = false;
    {
        std::lock_guard trava(FTrava);
        // The writer sleeps only on an empty line; one wake-up per batch, not per entry.
        acordar = FPendentes.empty();
        FPendentes.push_back(AEntrada);
        if (FPendentes.size() > MaximoPendentes) {
            FPendentes.pop_front();
            ++FDescartadas;
        }
    }
    // notify_all, because Esvaziar waits on the same condition and a single wake-up could go to it
    // instead of the writer. If the writer is busy in Gravar nothing is lost, as it looks at the
    // queue again before sleeping.
    if (acordar)
        FCondicao.notify_all();
}

bool THistoricoPrecos::Esvaziar(int AEsperaMs)
{
    std::unique_lock trava(FTrava);
    // An empty queue is not enough: a batch being written has already left FPendentes, and
    // FGravando stands for it until the commit. Entries handed in during the wait have to be
    // written as well.
    return FCondicao.wait_for(trava, std::chrono::milliseconds(AEsperaMs),
                              [this] { return FPendentes.empty() && !FGravando; });
}

void THistoricoPrecos::Avisar(const QString& ATexto)
{
    if (FAviso)
        FAviso(ATexto);
}

void THistoricoPrecos::Trabalhar()
{
    // Qt allows a connection to be used only on the thread that created it, so it is added here
    // and not in the constructor.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FNome);
    bool falhando = false;
    QElapsedTimer ultimoAviso;
    std::unique_lock trava(FTrava);
    for (;;) {
        if (FPendentes.empty()) {
            // The stop is looked at only with an empty queue, so entries still waiting at shutdown
            // get their try first.
            if (FParar)
                break;
            FCondicao.wait(trava, [this] { return FParar || !FPendentes.empty(); });
            continue;
        }
        // Only FParar ends this pause early; new entries notify too, but must not turn a failing
        // file into a constant retry.
        if (falhando && !FParar)
            FCondicao.wait_for(trava, std::chrono::milliseconds(PausaNovaTentativaMs), [this] { return FParar; });

        std::deque<TEntradaHistorico> lote;
        // Takes all entries at once and leaves an empty queue, so Registrar can go on adding while
        // the disk is slow.
        lote.swap(FPendentes);
        FGravando = true;
        trava.unlock();
        QString erro;
        const bool gravado = Gravar(lote, erro);
        trava.lock();
        FGravando = false;

        QString aviso;
        if (gravado) {
            if (falhando)
                aviso = QStringLiteral("Histórico de preços %1: gravação restabelecida").arg(FArquivo);
            falhando = false;
        } else {
            // Back in front of whatever came meanwhile, in order.
            lote.insert(lote.end(), std::make_move_iterator(FPendentes.begin()), std::make_move_iterator(FPendentes.end()));
            FPendentes.swap(lote);
            // Both parts can be large: 10000 entries put back plus 20 new ones drop the 20 oldest.
            while (FPendentes.size() > MaximoPendentes) {
                FPendentes.pop_front();
                ++FDescartadas;
            }
            if (FParar) {
                aviso = QStringLiteral("Histórico de preços %1: %2 alteração(ões) não gravada(s) no encerramento: %3")
                            .arg(FArquivo)
                            .arg(FPendentes.size())
                            .arg(erro);
                // The last try has failed; without this the loop would never find the queue empty
                // and the destructor would wait forever.
                FPendentes.clear();
            } else if (!falhando || ultimoAviso.elapsed() >= IntervaloAvisoMs) {
                aviso = QStringLiteral("Histórico de preços %1: não foi possível gravar (%2); %3 alteração(ões) "
                                       "aguardam para ser gravadas")
                            .arg(FArquivo, erro)
                            .arg(FPendentes.size());
                // A running total since the start; a recovery does not reset it.
                if (FDescartadas > 0)
                    aviso += QStringLiteral(", %1 descartada(s) por falta de memória").arg(FDescartadas);
                ultimoAviso.start();
            }
            falhando = true;
        }
        // Wakes Esvaziar after a failure as well; it finds the queue filled again and keeps
        // waiting.
        FCondicao.notify_all();
        if (!aviso.isEmpty()) {
            // The callback runs without the lock, so it may call Registrar without a deadlock and
            // a slow log does not hold up other threads. The queue may have changed meanwhile,
            // which the next turn checks.
            trava.unlock();
            Avisar(aviso);
            trava.lock();
        }
    }
    trava.unlock();
    {
        // The block ends this handle before removeDatabase, which needs the connection to be out
        // of use.
        QSqlDatabase banco = QSqlDatabase::database(FNome, false);
        banco.close();
    }
    QSqlDatabase::removeDatabase(FNome);
}

// Writes the batch whole or not at all. The caller puts a batch back after false, so false must
// mean that no row was kept, or the retry would store entries twice.
bool THistoricoPrecos::Gravar(const std::deque<TEntradaHistorico>& ALote, QString& AErro)
{
    QSqlDatabase banco = QSqlDatabase::database(FNome, false);
    auto falhar = [&](const QSqlError& AErroSql) {
        AErro = AErroSql.text().trimmed();
        // A connection that failed is opened afresh next time (the file may have been replaced).
        banco.close();
        return false;
    };
    auto executar = [&](const QString& ASql) {
        // Success is an invalid QSqlError. The query lives only for this call, so it leaves no
        // statement active on the connection.
        QSqlQuery q(banco);
        return q.exec(ASql) ? QSqlError() : q.lastError();
    };

    // The connection stays open between batches; this setup runs again only after a failure has
    // closed it, and its statements can be repeated on an existing file.
    if (!banco.isOpen()) {
        banco.setDatabaseName(FArquivo);
        banco.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(EsperaOcupadoMs));
        if (!banco.open())
            return falhar(banco.lastError());
        // A rollback journal with a full sync: a commit is on disk when it returns, and a
        // read-only reader (ganvo-diag) needs no -wal or -shm file beside it, so it creates none.
        for (const QString& sql :
             {QStringLiteral("PRAGMA journal_mode=DELETE"), QStringLiteral("PRAGMA synchronous=FULL"),
              QStringLiteral("CREATE TABLE IF NOT EXISTS historico ("
                             "id INTEGER PRIMARY KEY AUTOINCREMENT, momento_ms INTEGER NOT NULL, momento TEXT NOT NULL, "
                             "resultado TEXT NOT NULL, endereco TEXT NOT NULL, porta INTEGER NOT NULL, bico TEXT, "
                             "preco TEXT, decimais TEXT, preco_enviado REAL, decimais_enviados INTEGER, resposta TEXT, "
                             "erro TEXT NOT NULL, preco_lido REAL, divergente INTEGER)"),
              QStringLiteral("CREATE INDEX IF NOT EXISTS historico_momento ON historico (momento_ms)")}) {
            if (const QSqlError e = executar(sql); e.isValid())
                return falhar(e);
        }
        // Makes the first batch after each opening prune as well.
        FUltimaPoda.invalidate();
    }

    {
        QSqlQuery q(banco);
        // IMMEDIATE takes the write lock now, so a file in use by another writer fails here,
        // before any row is inserted.
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return falhar(q.lastError());
        // Colunas has 12 commas, so 13 marks follow the one for momento: 14 values, bound below in
        // the same order.
        q.prepare(QStringLiteral("INSERT INTO historico (momento, %1) VALUES (?%2)")
                      .arg(Colunas, QStringLiteral(", ?").repeated(Colunas.count(u',') + 1)));
        for (const TEntradaHistorico& e : ALote) {
            q.addBindValue(TextoLocal(e.Momento));
            q.addBindValue(e.Momento.toMSecsSinceEpoch());
            q.addBindValue(TextoResultado(e.Resultado));
            // The column is NOT NULL and a null QString would bind as NULL, failing the batch.
            // Bico, PrecoTexto and DecimaisTexto are bound as they are, so that NULL keeps telling
            // a missing field from an empty one.
            q.addBindValue(e.Endereco.isNull() ? QStringLiteral("") : e.Endereco);
            q.addBindValue(int(e.Porta));
            q.addBindValue(e.Bico);
            q.addBindValue(e.PrecoTexto);
            q.addBindValue(e.DecimaisTexto);
            q.addBindValue(Valor(e.Preco));
            q.addBindValue(Valor(e.Decimais));
            // An empty reply was sent all the same: empty text, not NULL.
            q.addBindValue(e.Resposta ? QVariant(e.Resposta->isNull() ? QStringLiteral("") : *e.Resposta) : QVariant());
            q.addBindValue(e.Erro.isNull() ? QStringLiteral("") : e.Erro);
            q.addBindValue(Valor(e.PrecoLido));
            q.addBindValue(e.Divergente ? QVariant(*e.Divergente ? 1 : 0) : QVariant());
            if (!q.exec()) {
                const QSqlError erro = q.lastError();
                executar(QStringLiteral("ROLLBACK"));
                return falhar(erro);
            }
        }
        // Releases the insert statement before the same query object runs COMMIT.
        q.finish();
        if (!q.exec(QStringLiteral("COMMIT"))) {
            const QSqlError erro = q.lastError();
            executar(QStringLiteral("ROLLBACK"));
            return falhar(erro);
        }
    }

    // Now and then, never anything younger than the kept period; a failure waits for next time.
    if (!FUltimaPoda.isValid() || FUltimaPoda.elapsed() >= IntervaloPodaMs) {
        QSqlQuery q(banco);
        q.prepare(QStringLiteral("DELETE FROM historico WHERE momento_ms < ?"));
        q.addBindValue(QDateTime::currentMSecsSinceEpoch() - DiasHistoricoPrecos * MsPorDia);
        if (q.exec())
            FUltimaPoda.start();
    }
    return true;
}

// --- reading ---------------------------------------------------------------------------

QList<TEntradaHistorico> THistoricoPrecos::Ler(const QString& AArquivo, const TFiltroHistorico& AFiltro)
{
    // SQLite would make an empty file of a missing one.
    if (!QFileInfo(AArquivo).isFile())
        throw EErro(QStringLiteral("O histórico de preços %1 não existe").arg(AArquivo));
    // A fresh name for each call, so that reads running at the same time do not share a
    // connection.
    const QString nome = QStringLiteral("historico-leitura-") + QUuid::createUuid().toString(QUuid::Id128);
    QList<TEntradaHistorico> entradas;
    QString erro;
    {
        QSqlDatabase banco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
        banco.setDatabaseName(AArquivo);
        // A reader can wait 5 seconds for a lock, where the writer gives up after 5 ms.
        banco.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (!banco.isValid()) {
            erro = QStringLiteral("o driver SQLite do Qt (QSQLITE) não está disponível");
        } else if (!banco.open()) {
            erro = banco.lastError().text().trimmed();
        } else {
            // Always true, so that each filter can simply add its own AND. The values are
            // collected in the same order as their question marks.
            QString onde = QStringLiteral("WHERE 1 = 1");
            QVariantList valores;
            if (AFiltro.De) {
                onde += QStringLiteral(" AND momento_ms >= ?");
                valores << InicioDoDia(*AFiltro.De);
            }
            if (AFiltro.Ate) {
                onde += QStringLiteral(" AND momento_ms < ?");
                // Up to the start of the following day, not 24 hours later: Ate of 10 March keeps
                // all of that day, even if a clock change makes it 23 or 25 hours long.
                valores << InicioDoDia(AFiltro.Ate->addDays(1));
            }
            if (AFiltro.Bico) {
                onde += QStringLiteral(" AND bico = ?");
                valores << *AFiltro.Bico;
            }
            QSqlQuery q(banco);
            q.setForwardOnly(true);
            // The id settles the order of entries with the same millisecond.
            q.prepare(QStringLiteral("SELECT %1 FROM historico %2 ORDER BY momento_ms, id").arg(Colunas, onde));
            for (const QVariant& v : std::as_const(valores))
                q.addBindValue(v);
            if (!q.exec()) {
                erro = q.lastError().text().trimmed();
            } else {
                while (q.next()) {
                    TEntradaHistorico e;
                    e.Momento = QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong(), QTimeZone::utc());
                    // A word this program does not know is read as SemConcentrador rather than
                    // failing the whole read.
                    e.Resultado = ResultadoDeTexto(q.value(1).toString()).value_or(TResultadoHistorico::SemConcentrador);
                    e.Endereco = q.value(2).toString();
                    e.Porta = static_cast<quint16>(q.value(3).toUInt());
                    e.Bico = q.value(4).toString();
                    e.PrecoTexto = q.value(5).toString();
                    e.DecimaisTexto = q.value(6).toString();
                    // NULL would convert to 0, which is a value of its own; the test keeps "not
                    // sent" apart from a price of zero. The other optional fields follow the same
                    // rule.
                    if (!q.value(7).isNull())
                        e.Preco = q.value(7).toDouble();
                    if (!q.value(8).isNull())
                        e.Decimais = q.value(8).toInt();
                    if (!q.value(9).isNull())
                        e.Resposta = q.value(9).toString();
                    e.Erro = q.value(10).toString();
                    if (!q.value(11).isNull())
                        e.PrecoLido = q.value(11).toDouble();
                    if (!q.value(12).isNull())
                        e.Divergente = q.value(12).toInt() != 0;
                    entradas << e;
                }
                // next() returns false at the end and on an error alike, so the error is looked at
                // after the loop.
                if (q.lastError().isValid())
                    erro = q.lastError().text().trimmed();
            }
        }
        banco.close();
    }
    // The query and the handle are gone with the block above. Errors are thrown only after this,
    // so a failed read leaves no connection behind and returns no partial list.
    QSqlDatabase::removeDatabase(nome);
    if (!erro.isEmpty())
        throw EErro(QStringLiteral("Histórico de preços %1: %2").arg(AArquivo, erro));
    return entradas;
}
