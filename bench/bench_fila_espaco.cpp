// The queue's space given back after pruning: a busy station's week of stored fuellings
// (AQuantidade, 7000 by default: a thousand a day) pruned, then DevolverEspaco, which holds
// the file's write lock while it works (the reader's next write waits for it). Timed for a
// file in the incremental mode and for an older one, rebuilt once by VACUUM.
// Usage: bench_fila_espaco [FUELLINGS]
#include "capture/uFilaAbastecimentos.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// Written in one transaction straight into the queue's table: the commits of a week are
// not what is measured here.
void Encher(const QString& AArquivo, int AQuantidade, TDataHora AGravadoEm)
{
    {
        QSqlDatabase banco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("encher"));
        banco.setDatabaseName(AArquivo);
        banco.open();
        QSqlQuery q(banco);
        q.exec(QStringLiteral("BEGIN"));
        q.prepare(QStringLiteral(
            "INSERT INTO abastecimento (forma, chave, registro, bico, total_dinheiro, total_litros, preco_unitario, "
            "tempo, data, hora, string_leitura, encerrante, frentista, cliente, lido_em, estado, tentativas, erro, "
            "gravado_em) VALUES ('padrao', ?, ?, ?, 150.0, 25.0, 6.0, 0.002, 46000, 46000.5, ?, 123456.789, '', '', "
            "46000.5, 'gravado', 0, '', ?)"));
        for (int i = 1; i <= AQuantidade; ++i) {
            const QString bico = QStringLiteral("%1").arg(i % 8 + 1, 2, 10, QChar(u'0'));
            q.addBindValue(QStringLiteral("padrao|%1|%2|46000|46000.5|150|123456.789").arg(i).arg(bico));
            q.addBindValue(i);
            q.addBindValue(bico);
            q.addBindValue(QStringLiteral("%1 150,00 6,000 25,000 14/12/26 10:%2").arg(bico).arg(i % 60));
            q.addBindValue(AGravadoEm);
            q.exec();
        }
        q.exec(QStringLiteral("COMMIT"));
        q.finish();
        banco.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("encher"));
}

void Medir(const char* ANome, const QString& AArquivo, int AQuantidade, bool AAntigo)
{
    if (AAntigo) {
        // SQLite's default mode, fixed by a first table.
        {
            QSqlDatabase banco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("antigo"));
            banco.setDatabaseName(AArquivo);
            banco.open();
            QSqlQuery q(banco);
            q.exec(QStringLiteral("PRAGMA auto_vacuum=NONE"));
            q.exec(QStringLiteral("CREATE TABLE anterior (x)"));
            q.finish();
            banco.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("antigo"));
    }
    { TFilaAbastecimentos criar(AArquivo); }
    const TDataHora agora = Agora();
    Encher(AArquivo, AQuantidade, agora - 8);
    TFilaAbastecimentos fila(AArquivo);
    const qint64 cheio = fila.TamanhoArquivo();
    fila.Podar(7, agora);
    QElapsedTimer relogio;
    relogio.start();
    const bool devolvido = fila.DevolverEspaco(200);
    const qint64 ms = relogio.elapsed();
    std::printf("%-10s %6d abastecimentos: %8lld KB podado %s em %4lld ms para %6lld KB (arquivo em disco %lld KB)\n",
                ANome, AQuantidade, cheio / 1024, devolvido ? "devolvido" : "NAO devolvido", ms,
                fila.TamanhoArquivo() / 1024, QFileInfo(AArquivo).size() / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int quantidade = argc > 1 ? std::atoi(argv[1]) : 7000;
    if (quantidade <= 0) {
        std::fprintf(stderr, "uso: bench_fila_espaco [ABASTECIMENTOS]\n");
        return 2;
    }
    QTemporaryDir pasta;
    Medir("novo", pasta.filePath(QStringLiteral("novo.fila")), quantidade, false);
    Medir("antigo", pasta.filePath(QStringLiteral("antigo.fila")), quantidade, true);
    return 0;
}
