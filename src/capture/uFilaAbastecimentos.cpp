#include "capture/uFilaAbastecimentos.h"

#include "concentrator/uComInt.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>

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

}  // namespace

QString TRegistroFila::Chave() const
{
    return QStringList{Forma == TFormaRegistro::PAF ? QStringLiteral("paf") : QStringLiteral("padrao"),
                       QString::number(Registro), Bico, Numero(Data), Numero(Hora), Numero(TotalDinheiro),
                       Numero(Encerrante)}
        .join(u'|');
}

TRegistroFila RegistroDe(const IAbastecimento& A, TDataHora ALidoEm)
{
    TRegistroFila r;
    r.Forma = TFormaRegistro::Padrao;
    r.TotalDinheiro = A.TotalDinheiro();
    r.TotalLitros = A.TotalLitros();
    r.PrecoUnitario = A.PrecoUnitario();
    r.Tempo = A.Tempo();
    r.Data = std::trunc(A.DataHora());
    r.Hora = A.DataHora();
    r.StringLeitura = A.StringLeitura();
    r.Registro = A.Registro();
    r.Encerrante = A.Encerrante();
    r.Bico = A.Canal();
    r.LidoEm = ALidoEm;
    return r;
}

TRegistroFila RegistroDe(const IAbastecimentoPAF& A, TDataHora ALidoEm)
{
    TRegistroFila r;
    r.Forma = TFormaRegistro::PAF;
    r.TotalDinheiro = A.TotalDinheiro();
    r.TotalLitros = A.TotalLitros();
    r.PrecoUnitario = A.PrecoUnitario();
    r.Tempo = A.Tempo();
    r.Data = A.Data();
    r.Hora = A.Hora();
    r.StringLeitura = A.StringLeitura();
    r.Registro = A.Registro();
    r.Encerrante = A.EncerranteI();
    r.Bico = A.CodBico();
    r.Frentista = A.Tag1();
    r.Cliente = A.Tag2();
    r.LidoEm = ALidoEm;
    return r;
}

TFilaAbastecimentos::TFilaAbastecimentos(const QString& AArquivo)
    : FArquivo(AArquivo), FNome(QStringLiteral("fila-") + QUuid::createUuid().toString(QUuid::Id128))
{
    FBanco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FNome);
    if (!FBanco.isValid())
        throw EErro(QStringLiteral("O driver SQLite do Qt (QSQLITE) não está disponível."));
    FBanco.setDatabaseName(AArquivo);
    // Another process (ganvo-fila) may hold the file for a moment.
    FBanco.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!FBanco.open())
        Falhar(AArquivo, FBanco.lastError());
    // WAL with a full sync: a commit is on disk when it returns, and a crash never leaves
    // a half-written queue.
    Executar(QStringLiteral("PRAGMA journal_mode=WAL"));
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
}

TFilaAbastecimentos::~TFilaAbastecimentos()
{
    FBanco.close();
    FBanco = QSqlDatabase();
    QSqlDatabase::removeDatabase(FNome);
}

QString TFilaAbastecimentos::ArquivoPadrao()
{
    // Beside config.ini, wherever that is (the executable's folder unless pointed elsewhere).
    const QString config = ArquivoConfig();
    const qsizetype barra = std::max(config.lastIndexOf(u'/'), config.lastIndexOf(u'\\'));
    return config.left(barra + 1) + QStringLiteral("GanvoCBC.fila");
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
    if (!FBanco.transaction())
        Falhar(FArquivo, FBanco.lastError());
    try {
        QSqlQuery q(FBanco);
        q.prepare(QStringLiteral("SELECT 1 FROM abastecimento WHERE chave = ? LIMIT 1"));
        q.addBindValue(chave);
        if (!q.exec())
            Falhar(FArquivo, q.lastError());
        if (q.next()) {
            q.finish();
            FBanco.rollback();
            return false;
        }
        q.prepare(QStringLiteral(
            "INSERT INTO abastecimento (forma, chave, registro, bico, total_dinheiro, total_litros, preco_unitario, "
            "tempo, data, hora, string_leitura, encerrante, frentista, cliente, lido_em, estado, tentativas, erro) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '')"));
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
        q.addBindValue(Pendente);
        if (!q.exec())
            Falhar(FArquivo, q.lastError());
        if (!FBanco.commit())
            Falhar(FArquivo, FBanco.lastError());
        return true;
    } catch (...) {
        FBanco.rollback();
        throw;
    }
}

QList<TRegistroFila> TFilaAbastecimentos::Consultar(const QString& AOnde)
{
    QList<TRegistroFila> lista;
    QSqlQuery q(FBanco);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1 FROM abastecimento %2").arg(Colunas, AOnde)))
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

void TFilaAbastecimentos::MarcarGravado(std::int64_t AId)
{
    QSqlQuery q(FBanco);
    q.prepare(QStringLiteral("UPDATE abastecimento SET estado = 'gravado', erro = '', gravado_em = ? WHERE id = ?"));
    q.addBindValue(Agora());
    q.addBindValue(static_cast<qint64>(AId));
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
}

bool TFilaAbastecimentos::RegistrarFalha(std::int64_t AId, const QString& AErro, int AMaxTentativas)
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
    return q.next() && q.value(0).toString() == Retido;
}

int TFilaAbastecimentos::Reenviar()
{
    QSqlQuery q(FBanco);
    if (!q.exec(QStringLiteral("UPDATE abastecimento SET estado = 'pendente', tentativas = 0 WHERE estado = 'retido'")))
        Falhar(FArquivo, q.lastError());
    return q.numRowsAffected();
}

QList<TRegistroFila> TFilaAbastecimentos::EmEspera()
{
    return Consultar(QStringLiteral("WHERE estado <> 'gravado' ORDER BY id"));
}

QList<TRegistroFila> TFilaAbastecimentos::Todos() { return Consultar(QStringLiteral("ORDER BY id")); }

void TFilaAbastecimentos::Podar(double ADias)
{
    QSqlQuery q(FBanco);
    q.prepare(QStringLiteral("DELETE FROM abastecimento WHERE estado = 'gravado' AND gravado_em < ?"));
    q.addBindValue(Agora() - ADias);
    if (!q.exec())
        Falhar(FArquivo, q.lastError());
}
