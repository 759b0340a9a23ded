#include "capture/uFilaAbastecimentos.h"

#include "concentrator/uComInt.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString Pendente = QStringLiteral("pendente");
const QString Retido = QStringLiteral("retido");

const QString Colunas = QStringLiteral(
    "id, forma, registro, bico, total_dinheiro, total_litros, preco_unitario, tempo, data, hora, "
    "string_leitura, encerrante, frentista, cliente, lido_em, idabastecimento, estado, tentativas, erro");

// An empty text, never NULL: the driver binds a null QString as NULL.
QString Texto(const QString& ATexto) { return ATexto.isNull() ? QStringLiteral("") : ATexto; }

QString Numero(double AValor) { return QString::number(AValor, 'g', 17); }

[[noreturn]] void Falhar(const QString& AArquivo, const QSqlError& AErro)
{
    throw EErro(QStringLiteral("Fila de abastecimentos %1: %2").arg(AArquivo, AErro.text().trimmed()));
}

// Every write transaction takes the write lock up front with BEGIN IMMEDIATE, so a busy
// file is waited for: a deferred one that reads first gets "database is locked" at once
// when it comes to write while another connection holds the file.
class TTransacao {
public:
    TTransacao(QSqlDatabase& ABanco, const QString& AArquivo) : FBanco(ABanco), FArquivo(AArquivo)
    {
        QSqlQuery q(FBanco);
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            Falhar(FArquivo, q.lastError());
    }
    ~TTransacao()
    {
        if (!FConfirmada) {
            QSqlQuery q(FBanco);
            q.exec(QStringLiteral("ROLLBACK"));
        }
    }
    TTransacao(const TTransacao&) = delete;
    TTransacao& operator=(const TTransacao&) = delete;

    void Confirmar()
    {
        QSqlQuery q(FBanco);
        if (!q.exec(QStringLiteral("COMMIT")))
            Falhar(FArquivo, q.lastError());
        FConfirmada = true;
    }

private:
    QSqlDatabase& FBanco;
    QString FArquivo;
    bool FConfirmada = false;
};

}  // namespace

QString TRegistroFila::Chave() const
{
    return QStringList{Forma == TFormaRegistro::PAF ? QStringLiteral("paf") : QStringLiteral("padrao"),
                       QString::number(Registro), Bico, Numero(Data), Numero(Hora), Numero(TotalDinheiro),
                       Numero(Encerrante)}
        .join(u'|');
}

namespace {

// What both forms carry under the same names.
template <class TAbastecimento>
TRegistroFila RegistroComum(const TAbastecimento& A, TFormaRegistro AForma, TDataHora ALidoEm)
{
    TRegistroFila r;
    r.Forma = AForma;
    r.TotalDinheiro = A.TotalDinheiro();
    r.TotalLitros = A.TotalLitros();
    r.PrecoUnitario = A.PrecoUnitario();
    r.Tempo = A.Tempo();
    r.StringLeitura = A.StringLeitura();
    r.Registro = A.Registro();
    r.LidoEm = ALidoEm;
    return r;
}

}  // namespace

TRegistroFila RegistroDe(const IAbastecimento& A, TDataHora ALidoEm)
{
    TRegistroFila r = RegistroComum(A, TFormaRegistro::Padrao, ALidoEm);
    r.Data = std::trunc(A.DataHora());
    r.Hora = A.DataHora();
    r.Encerrante = A.Encerrante();
    r.Bico = A.Canal();
    return r;
}

TRegistroFila RegistroDe(const IAbastecimentoPAF& A, TDataHora ALidoEm)
{
    TRegistroFila r = RegistroComum(A, TFormaRegistro::PAF, ALidoEm);
    r.Data = A.Data();
    r.Hora = A.Hora();
    r.Encerrante = A.EncerranteI();
    r.Bico = A.CodBico();
    r.Frentista = A.Tag1();
    r.Cliente = A.Tag2();
    return r;
}

TFilaAbastecimentos::TFilaAbastecimentos(const QString& AArquivo, int AEsperaMs)
    : TFilaAbastecimentos(AArquivo, AEsperaMs, false)
{
}

TFilaAbastecimentos::TFilaAbastecimentos(const QString& AArquivo, int AEsperaMs, bool AVerificar)
    : FArquivo(AArquivo), FNome(QStringLiteral("fila-") + QUuid::createUuid().toString(QUuid::Id128))
{
    FBanco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FNome);
    try {
        Abrir(AEsperaMs, AVerificar);
    } catch (...) {
        // No destructor runs for a half-built object: drop the connection here.
        Fechar();
        throw;
    }
}

void TFilaAbastecimentos::Abrir(int AEsperaMs, bool AVerificar)
{
    if (!FBanco.isValid())
        throw EErro(QStringLiteral("O driver SQLite do Qt (QSQLITE) não está disponível."));
    FBanco.setDatabaseName(FArquivo);
    // The other thread's connection, or ganvo-fila, may hold the file for a moment.
    FBanco.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(std::max(AEsperaMs, 0)));
    if (!FBanco.open())
        Falhar(FArquivo, FBanco.lastError());
    if (AVerificar) {
        // Before anything writes to it: a damaged file is left exactly as it is.
        QSqlQuery q(FBanco);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("PRAGMA quick_check")))
            Falhar(FArquivo, q.lastError());
        QStringList problemas;
        while (q.next())
            problemas << q.value(0).toString();
        if (problemas != QStringList{QStringLiteral("ok")})
            throw EErro(QStringLiteral("Fila de abastecimentos %1: arquivo danificado (%2)")
                            .arg(FArquivo, problemas.mid(0, 3).join(QStringLiteral("; "))));
    }
    FEsperaMs = std::max(AEsperaMs, 0);
    // Before the first table: a new file can then give pruned space back a little at a time.
    // An older file keeps its mode until DevolverEspaco rebuilds it once.
    Executar(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"));
    // WAL with a full sync: a commit is on disk when it returns, and a crash never leaves
    // a half-written queue.
    Executar(QStringLiteral("PRAGMA journal_mode=WAL"));
    // The WAL file shrinks back to this after a checkpoint that emptied it (a rebuild
    // passes the whole file through it).
    Executar(QStringLiteral("PRAGMA journal_size_limit=1048576"));
    Executar(QStringLiteral("PRAGMA synchronous=FULL"));
    Executar(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS abastecimento ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, forma TEXT NOT NULL, chave TEXT NOT NULL, "
        "registro INTEGER NOT NULL, bico TEXT NOT NULL, total_dinheiro REAL NOT NULL, total_litros REAL NOT NULL, "
        "preco_unitario REAL NOT NULL, tempo REAL NOT NULL, data REAL NOT NULL, hora REAL NOT NULL, "
        "string_leitura TEXT NOT NULL, encerrante REAL NOT NULL, frentista TEXT NOT NULL, cliente TEXT NOT NULL, "
        "lido_em REAL NOT NULL, idabastecimento INTEGER, estado TEXT NOT NULL, tentativas INTEGER NOT NULL, "
        "erro TEXT NOT NULL, gravado_em REAL)"));
    Executar(QStringLiteral("CREATE INDEX IF NOT EXISTS abastecimento_chave ON abastecimento (chave)"));
    Executar(QStringLiteral("CREATE INDEX IF NOT EXISTS abastecimento_estado ON abastecimento (estado, id)"));
    if (AVerificar) {
        // A file SQLite could only open read-only (or whose folder refuses the WAL files)
        // opens without a word; taking the write lock tells.
        TTransacao t(FBanco, FArquivo);
    }
}

void TFilaAbastecimentos::Fechar()
{
    FBanco.close();
    FBanco = QSqlDatabase();
    QSqlDatabase::removeDatabase(FNome);
}

TFilaAbastecimentos::~TFilaAbastecimentos() { Fechar(); }

QString TFilaAbastecimentos::ArquivoPadrao()
{
    // Beside config.ini, wherever that is (the executable's folder unless pointed elsewhere).
    return ArquivoAoLadoConfig(QStringLiteral("GanvoCBC.fila"));
}

QString TFilaAbastecimentos::ArquivoAlternativo()
{
    const QString definido = qEnvironmentVariable("GANVO_FILA_ALTERNATIVA");
    if (!definido.isEmpty())
        return definido;
#ifdef Q_OS_WIN
    // Not the user's folders: the program may run under another account next time.
    QString base = qEnvironmentVariable("PROGRAMDATA");
    if (base.isEmpty())
        base = QStringLiteral("C:/ProgramData");
    return QDir::fromNativeSeparators(base) + QStringLiteral("/Ganvo/GanvoCBC.fila");
#else
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Ganvo/GanvoCBC.fila");
#endif
}

std::unique_ptr<TFilaAbastecimentos> TFilaAbastecimentos::AbrirVerificada(const QString& AArquivo, QString& AMotivo)
{
    try {
        return std::unique_ptr<TFilaAbastecimentos>(new TFilaAbastecimentos(AArquivo, 5000, true));
    } catch (const EErro& e) {
        AMotivo = e.Mensagem();
        const QString prefixo = QStringLiteral("Fila de abastecimentos %1: ").arg(AArquivo);
        if (AMotivo.startsWith(prefixo))
            AMotivo.remove(0, prefixo.size());
        return nullptr;
    }
}

std::unique_ptr<TFilaAbastecimentos> TFilaAbastecimentos::AbrirDuravel(QString* AAviso)
{
    QString aviso;
    const QString padrao = ArquivoPadrao();
    const QString alternativo = ArquivoAlternativo();
    const bool mesmo = QFileInfo(padrao).absoluteFilePath() == QFileInfo(alternativo).absoluteFilePath();

    const QFileInfo infoPadrao(padrao);
    const bool padraoNovo = !infoPadrao.exists() || infoPadrao.size() == 0;
    // Only the look-ups it adds are at stake: a mark that cannot be written is let go.
    auto marcar = [](TFilaAbastecimentos& AFila) {
        try {
            AFila.MarcarSemHistorico();
        } catch (const EErro&) {
        }
    };
    QString motivoPadrao;
    auto fila = AbrirVerificada(padrao, motivoPadrao);
    if (fila) {
        if (padraoNovo)
            marcar(*fila);
        // Records read while the default file was unusable belong back in it.
        if (!mesmo && QFileInfo::exists(alternativo)) {
            QString motivo;
            if (auto origem = AbrirVerificada(alternativo, motivo)) {
                try {
                    fila->Trazer(*origem);
                } catch (const EErro& e) {
                    motivo = e.Mensagem();
                }
            }
            if (!motivo.isEmpty())
                aviso = QStringLiteral("Os abastecimentos guardados em %1 ainda não foram trazidos para %2: %3.")
                            .arg(alternativo, padrao, motivo);
        }
        if (AAviso)
            *AAviso = aviso;
        return fila;
    }

    QString motivoAlternativo;
    if (!mesmo) {
        QDir().mkpath(QFileInfo(alternativo).absolutePath());
        fila = AbrirVerificada(alternativo, motivoAlternativo);
    }
    if (fila)
        marcar(*fila);
    if (fila)
        aviso = QStringLiteral("Fila de abastecimentos em %1: a fila %2 não pôde ser usada (%3).")
                    .arg(alternativo, padrao, motivoPadrao);
    else if (mesmo)
        aviso = QStringLiteral("Sem fila de abastecimentos: %1 não pôde ser usada (%2).").arg(padrao, motivoPadrao);
    else
        aviso = QStringLiteral("Sem fila de abastecimentos: %1 não pôde ser usada (%2), nem %3 (%4).")
                    .arg(padrao, motivoPadrao, alternativo, motivoAlternativo);
    if (AAviso)
        *AAviso = aviso;
    return fila;
}

void TFilaAbastecimentos::MarcarSemHistorico()
{
    Executar(QStringLiteral("CREATE TABLE IF NOT EXISTS sem_historico (marcado_em REAL NOT NULL)"));
    QSqlQuery q(FBanco);
    q.prepare(QStringLiteral("INSERT INTO sem_historico (marcado_em) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM sem_historico)"));
    q.addBindValue(Agora());
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
}

bool TFilaAbastecimentos::SemHistorico()
{
    QSqlQuery q(FBanco);
    if (!q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sem_historico'")))
        Falhar(FArquivo, q.lastError());
    return q.next();
}

void TFilaAbastecimentos::Executar(const QString& ASql)
{
    QSqlQuery q(FBanco);
    if (!q.exec(ASql))
        Falhar(FArquivo, q.lastError());
}

bool TFilaAbastecimentos::Enfileirar(const TRegistroFila& R)
{
    const QString chave = R.Chave();
    TTransacao t(FBanco, FArquivo);
    {
        QSqlQuery q(FBanco);
        q.prepare(QStringLiteral("SELECT 1 FROM abastecimento WHERE chave = ? LIMIT 1"));
        q.addBindValue(chave);
        if (!q.exec())
            Falhar(FArquivo, q.lastError());
        if (q.next())
            return false;
        q.prepare(QStringLiteral(
            "INSERT INTO abastecimento (forma, chave, registro, bico, total_dinheiro, total_litros, preco_unitario, "
            "tempo, data, hora, string_leitura, encerrante, frentista, cliente, lido_em, estado, tentativas, erro) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)"));
        q.addBindValue(R.Forma == TFormaRegistro::PAF ? QStringLiteral("paf") : QStringLiteral("padrao"));
        q.addBindValue(chave);
        q.addBindValue(R.Registro);
        q.addBindValue(Texto(R.Bico));
        q.addBindValue(R.TotalDinheiro);
        q.addBindValue(R.TotalLitros);
        q.addBindValue(R.PrecoUnitario);
        q.addBindValue(R.Tempo);
        q.addBindValue(R.Data);
        q.addBindValue(R.Hora);
        q.addBindValue(Texto(R.StringLeitura));
        q.addBindValue(R.Encerrante);
        q.addBindValue(Texto(R.Frentista));
        q.addBindValue(Texto(R.Cliente));
        q.addBindValue(R.LidoEm);
        // Set aside as read, or skipped by a technician: kept with the reason.
        const bool marcado = R.Estado == Retido || R.Estado == QLatin1String("pulado");
        q.addBindValue(marcado ? R.Estado : Pendente);
        q.addBindValue(marcado ? Texto(R.Erro) : QStringLiteral(""));
        if (!q.exec())
            Falhar(FArquivo, q.lastError());
    }
    t.Confirmar();
    return true;
}

void TFilaAbastecimentos::Trazer(TFilaAbastecimentos& AOrigem)
{
    const QString colunas = QStringLiteral(
        "forma, chave, registro, bico, total_dinheiro, total_litros, preco_unitario, tempo, data, hora, "
        "string_leitura, encerrante, frentista, cliente, lido_em, idabastecimento, estado, tentativas, erro, gravado_em");
    const int quantas = colunas.count(u',') + 1;
    QList<std::int64_t> ids;
    QList<QVariantList> linhas;
    {
        QSqlQuery o(AOrigem.FBanco);
        o.setForwardOnly(true);
        if (!o.exec(QStringLiteral("SELECT id, %1 FROM abastecimento ORDER BY id").arg(colunas)))
            Falhar(AOrigem.FArquivo, o.lastError());
        while (o.next()) {
            ids << o.value(0).toLongLong();
            QVariantList linha;
            for (int i = 1; i <= quantas; ++i)
                linha << o.value(i);
            linhas << linha;
        }
    }
    if (ids.isEmpty())
        return;
    const int chave = 1, idAbastecimento = 15, estado = 16, gravadoEm = 19;
    {
        TTransacao t(FBanco, FArquivo);
        QSqlQuery q(FBanco);
        for (const QVariantList& linha : std::as_const(linhas)) {
            q.prepare(QStringLiteral("SELECT 1 FROM abastecimento WHERE chave = ? LIMIT 1"));
            q.addBindValue(linha[chave]);
            if (!q.exec())
                Falhar(FArquivo, q.lastError());
            if (q.next()) {
                // The same fuelling on both sides: whatever one side stored is stored, and an
                // ID already handed out is kept, so that it is never inserted twice.
                const bool gravado = linha[estado].toString() == QLatin1String("gravado");
                q.prepare(QStringLiteral(
                    "UPDATE abastecimento SET estado = CASE WHEN ? THEN 'gravado' ELSE estado END, "
                    "gravado_em = CASE WHEN ? THEN ? ELSE gravado_em END, erro = CASE WHEN ? THEN '' ELSE erro END, "
                    "idabastecimento = CASE WHEN ? THEN ? ELSE COALESCE(idabastecimento, ?) END "
                    "WHERE chave = ? AND estado <> 'gravado'"));
                q.addBindValue(gravado);
                q.addBindValue(gravado);
                q.addBindValue(linha[gravadoEm]);
                q.addBindValue(gravado);
                q.addBindValue(gravado);
                q.addBindValue(linha[idAbastecimento]);
                q.addBindValue(linha[idAbastecimento]);
                q.addBindValue(linha[chave]);
            } else {
                q.prepare(QStringLiteral("INSERT INTO abastecimento (%1) VALUES (?%2)")
                              .arg(colunas, QStringLiteral(", ?").repeated(quantas - 1)));
                for (const QVariant& valor : linha)
                    q.addBindValue(valor);
            }
            if (!q.exec())
                Falhar(FArquivo, q.lastError());
        }
        q.finish();
        t.Confirmar();
    }
    // Only once they are committed here: a stop in between leaves copies that the next run
    // recognises by their key and just drops.
    TTransacao t(AOrigem.FBanco, AOrigem.FArquivo);
    QSqlQuery q(AOrigem.FBanco);
    for (const std::int64_t id : std::as_const(ids)) {
        q.prepare(QStringLiteral("DELETE FROM abastecimento WHERE id = ?"));
        q.addBindValue(static_cast<qint64>(id));
        if (!q.exec())
            Falhar(AOrigem.FArquivo, q.lastError());
    }
    t.Confirmar();
}

QList<TRegistroFila> TFilaAbastecimentos::Consultar(const QString& AOnde, const QVariantList& AValores)
{
    QList<TRegistroFila> lista;
    QSqlQuery q(FBanco);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM abastecimento %2").arg(Colunas, AOnde)))
        Falhar(FArquivo, q.lastError());
    for (const QVariant& valor : AValores)
        q.addBindValue(valor);
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
    while (q.next()) {
        TRegistroFila r;
        r.Id = q.value(0).toLongLong();
        r.Forma = q.value(1).toString() == QLatin1String("paf") ? TFormaRegistro::PAF : TFormaRegistro::Padrao;
        r.Registro = q.value(2).toInt();
        r.Bico = q.value(3).toString();
        r.TotalDinheiro = q.value(4).toDouble();
        r.TotalLitros = q.value(5).toDouble();
        r.PrecoUnitario = q.value(6).toDouble();
        r.Tempo = q.value(7).toDouble();
        r.Data = q.value(8).toDouble();
        r.Hora = q.value(9).toDouble();
        r.StringLeitura = q.value(10).toString();
        r.Encerrante = q.value(11).toDouble();
        r.Frentista = q.value(12).toString();
        r.Cliente = q.value(13).toString();
        r.LidoEm = q.value(14).toDouble();
        if (!q.value(15).isNull())
            r.IdAbastecimento = q.value(15).toInt();
        r.Estado = q.value(16).toString();
        r.Tentativas = q.value(17).toInt();
        r.Erro = q.value(18).toString();
        lista << r;
    }
    return lista;
}

std::optional<TRegistroFila> TFilaAbastecimentos::ProximoPendente()
{
    const auto lista = Consultar(QStringLiteral("WHERE estado = 'pendente' ORDER BY id LIMIT 1"));
    if (lista.isEmpty())
        return std::nullopt;
    return lista.first();
}

std::optional<TRegistroFila> TFilaAbastecimentos::ProximoPendente(std::int64_t ADepoisDe)
{
    const auto lista = Consultar(
        QStringLiteral("WHERE estado = 'pendente' AND id > %1 ORDER BY id LIMIT 1").arg(static_cast<qint64>(ADepoisDe)));
    if (lista.isEmpty())
        return std::nullopt;
    return lista.first();
}

std::optional<TRegistroFila> TFilaAbastecimentos::ProximoRetido(std::int64_t ADepoisDe)
{
    const auto lista = Consultar(QStringLiteral("WHERE estado = 'retido' AND id > ? ORDER BY id LIMIT 1"),
                                 {static_cast<qint64>(ADepoisDe)});
    if (lista.isEmpty())
        return std::nullopt;
    return lista.first();
}

int TFilaAbastecimentos::ContarEmEspera()
{
    QSqlQuery q(FBanco);
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM abastecimento WHERE estado IN ('pendente', 'retido')")) || !q.next())
        Falhar(FArquivo, q.lastError());
    return q.value(0).toInt();
}

bool TFilaAbastecimentos::TemPendentes()
{
    QSqlQuery q(FBanco);
    if (!q.exec(QStringLiteral("SELECT 1 FROM abastecimento WHERE estado = 'pendente' LIMIT 1")))
        Falhar(FArquivo, q.lastError());
    return q.next();
}

void TFilaAbastecimentos::DefinirCodigo(std::int64_t AId, std::optional<std::int32_t> AIdAbastecimento)
{
    QSqlQuery q(FBanco);
    q.prepare(QStringLiteral("UPDATE abastecimento SET idabastecimento = ? WHERE id = ?"));
    q.addBindValue(AIdAbastecimento ? QVariant(*AIdAbastecimento) : QVariant(QMetaType(QMetaType::Int)));
    q.addBindValue(static_cast<qint64>(AId));
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
}

// A single UPDATE in autocommit takes the write lock as it starts, so the busy time-out
// covers it without an explicit transaction.
void TFilaAbastecimentos::MarcarGravado(std::int64_t AId, TDataHora AAgora)
{
    QSqlQuery q(FBanco);
    q.prepare(QStringLiteral("UPDATE abastecimento SET estado = 'gravado', erro = '', gravado_em = ? WHERE id = ?"));
    q.addBindValue(AAgora);
    q.addBindValue(static_cast<qint64>(AId));
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
}

bool TFilaAbastecimentos::RegistrarFalha(std::int64_t AId, const QString& AErro, int AMaxTentativas)
{
    TTransacao t(FBanco, FArquivo);
    bool retido = false;
    {
        QSqlQuery q(FBanco);
        q.prepare(QStringLiteral(
            "UPDATE abastecimento SET tentativas = tentativas + 1, erro = ?, "
            "estado = CASE WHEN tentativas + 1 >= ? THEN 'retido' ELSE estado END WHERE id = ? AND estado = 'pendente'"));
        q.addBindValue(Texto(AErro));
        q.addBindValue(AMaxTentativas);
        q.addBindValue(static_cast<qint64>(AId));
        if (!q.exec())
            Falhar(FArquivo, q.lastError());
        q.prepare(QStringLiteral("SELECT estado FROM abastecimento WHERE id = ?"));
        q.addBindValue(static_cast<qint64>(AId));
        if (!q.exec())
            Falhar(FArquivo, q.lastError());
        retido = q.next() && q.value(0).toString() == Retido;
    }
    t.Confirmar();
    return retido;
}

int TFilaAbastecimentos::Reenviar()
{
    QSqlQuery q(FBanco);
    if (!q.exec(QStringLiteral("UPDATE abastecimento SET estado = 'pendente', tentativas = 0 WHERE estado = 'retido'")))
        Falhar(FArquivo, q.lastError());
    return q.numRowsAffected();
}

void TFilaAbastecimentos::Reter(std::int64_t AId)
{
    QSqlQuery q(FBanco);
    q.prepare(QStringLiteral("UPDATE abastecimento SET estado = 'retido' WHERE id = ? AND estado = 'pendente'"));
    q.addBindValue(static_cast<qint64>(AId));
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
}

QList<TRegistroFila> TFilaAbastecimentos::EmEspera()
{
    return Consultar(QStringLiteral("WHERE estado <> 'gravado' ORDER BY id"));
}

QList<TRegistroFila> TFilaAbastecimentos::Todos() { return Consultar(QStringLiteral("ORDER BY id")); }

std::optional<TRegistroFila> TFilaAbastecimentos::Anterior(const TRegistroFila& R)
{
    // Pruning keeps the latest stored record of every form and nozzle, so the one before a
    // new record is still here.
    // A damaged record a technician skipped tells nothing about the totalizer.
    const auto lista = Consultar(QStringLiteral("WHERE forma = ? AND bico = ? AND id < ? AND estado <> 'pulado' "
                                                "ORDER BY id DESC LIMIT 1"),
                                 {R.Forma == TFormaRegistro::PAF ? QStringLiteral("paf") : QStringLiteral("padrao"),
                                  Texto(R.Bico), static_cast<qint64>(R.Id)});
    if (lista.isEmpty())
        return std::nullopt;
    return lista.first();
}

void TFilaAbastecimentos::Podar(double ADias, TDataHora AAgora)
{
    // A date ahead of AAgora (a clock that was ahead) is simply kept until its time comes.
    QSqlQuery q(FBanco);
    q.prepare(QStringLiteral(
        "DELETE FROM abastecimento WHERE estado = 'gravado' AND gravado_em < ? AND id NOT IN "
        "(SELECT MAX(id) FROM abastecimento WHERE estado = 'gravado' GROUP BY forma, bico)"));
    q.addBindValue(AAgora - ADias);
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
}

qint64 TFilaAbastecimentos::Pragma(const QString& ANome)
{
    QSqlQuery q(FBanco);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("PRAGMA ") + ANome))
        Falhar(FArquivo, q.lastError());
    return q.next() ? q.value(0).toLongLong() : 0;
}

qint64 TFilaAbastecimentos::TamanhoArquivo() { return Pragma(QStringLiteral("page_count")) * Pragma(QStringLiteral("page_size")); }

qint64 TFilaAbastecimentos::EspacoLivre() { return Pragma(QStringLiteral("freelist_count")) * Pragma(QStringLiteral("page_size")); }

bool TFilaAbastecimentos::DevolverEspaco(int AEsperaMs)
{
    const qint64 pagina = Pragma(QStringLiteral("page_size"));
    const qint64 livres = Pragma(QStringLiteral("freelist_count"));
    if (livres * pagina < (1 << 20) || livres * 4 < Pragma(QStringLiteral("page_count")))
        return false;

    // Short waits for this step only; the queue's other writes keep theirs.
    Executar(QStringLiteral("PRAGMA busy_timeout=%1").arg(std::max(AEsperaMs, 0)));
    QSqlQuery q(FBanco);
    bool feito = false;
    if (Pragma(QStringLiteral("auto_vacuum")) == 2) {
        // Moves the last pages into the free ones and cuts the file, one page a step (the
        // driver takes one step a statement): in one transaction, a few milliseconds a
        // megabyte, however large the file.
        feito = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
        for (qint64 i = 0; feito && i < livres; ++i)
            feito = q.exec(QStringLiteral("PRAGMA incremental_vacuum"));
        feito = feito && q.exec(QStringLiteral("COMMIT"));
    } else {
        // A file made before the incremental mode: rebuilt once, into that mode. Its size is
        // a week of records; the reader's next write waits for it as for any other.
        feito = q.exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL")) && q.exec(QStringLiteral("VACUUM"));
    }
    const QSqlError erro = q.lastError();
    if (!feito)
        q.exec(QStringLiteral("ROLLBACK"));  // an error, harmless, when none is open
    q.finish();
    Executar(QStringLiteral("PRAGMA busy_timeout=%1").arg(FEsperaMs));
    if (!feito) {
        // Busy: another connection is writing. Anything else is a real fault.
        const int codigo = erro.nativeErrorCode().toInt() & 0xFF;  // SQLITE_BUSY, SQLITE_LOCKED
        if (codigo == 5 || codigo == 6)
            return false;
        Falhar(FArquivo, erro);
    }
    // The file itself is cut when the WAL is copied back; a passive checkpoint waits for no one.
    Pragma(QStringLiteral("wal_checkpoint(PASSIVE)"));
    return true;
}
