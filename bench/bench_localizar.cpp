// The natural-key look-up of a stored fuelling on a TPOSABASTECIMENTO of years: 3 million rows
// (a number may be given: bench_localizar [ROWS]), no index but the primary key, on an embedded
// database. Times the look-up of a row near the top by the ID kept with it, of the same row
// without an ID, and of a key no row holds (the whole search), as a retry after a restart does.
#include "capture/uConexao.h"
#include "capture/uTabelaAbastecimento.h"
#include "regional/TConfiguracaoRegional.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool Executar(const QString& APrograma, const QStringList& AArgumentos, const QByteArray& AEntrada = {})
{
    QProcess p;
    p.start(APrograma, AArgumentos);
    if (!p.waitForStarted(30000))
        return false;
    p.write(AEntrada);
    p.closeWriteChannel();
    if (!p.waitForFinished(3600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", (p.readAllStandardError() + p.readAllStandardOutput()).constData());
        return false;
    }
    return true;
}

// The median of AVezes look-ups, in milliseconds.
double Mediana(TTabelaAbastecimento& ATabela, const TChaveAbastecimento& AChave, std::optional<std::int32_t> AId,
               bool AEsperaAchar, int AVezes = 5)
{
    std::vector<double> tempos;
    for (int i = 0; i < AVezes; ++i) {
        QElapsedTimer relogio;
        relogio.start();
        const auto achado = ATabela.Localizar(AChave, AId);
        tempos.push_back(relogio.nsecsElapsed() / 1e6);
        if (achado.has_value() != AEsperaAchar)
            std::fprintf(stderr, "resultado inesperado: %s\n", achado ? "achado" : "não achado");
    }
    std::sort(tempos.begin(), tempos.end());
    return tempos[tempos.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int linhas = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 3000000;
    QTemporaryDir pasta;
    const QString banco = pasta.filePath(QStringLiteral("localizar.fdb"));
    if (!Executar(QStringLiteral(GANVO_RAIZ "/db/criar-banco"), {banco}))
        return 1;

    // The rows in one go on the server's side: nozzles 01 to 16, REGISTRO repeating every
    // 65536 fuellings as the concentrator's does, one day every 1000 rows.
    QElapsedTimer relogio;
    relogio.start();
    const QByteArray sql =
        "SET TERM ^;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n"
        "  WHILE (I <= " + QByteArray::number(linhas) + ") DO BEGIN\n"
        "    INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, TOTALDINHEIRO, TOTALLITROS, PRECOPORLITRO,\n"
        "      TEMPOABASTEC, DATA, HORA, STRINGLEITURA, REGISTRO, ENCERRANTE, NRBICO, DATAHORASISTEMA, STATUS)\n"
        "    VALUES (:I, 1, 50.0 + MOD(:I, 97), 9.95, 5.029, '00:01:05', DATEADD(:I / 1000 DAY TO DATE '2015-01-01'),\n"
        "      '14:07', 'LEITURA', MOD(:I, 65536), 100000.0 + :I, LPAD(MOD(:I, 16) + 1, 2, '0'),\n"
        "      CURRENT_TIMESTAMP, 'P');\n"
        "    I = I + 1;\n"
        "  END\n"
        "END^\n"
        "SET TERM ;^\n"
        "INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', " + QByteArray::number(linhas) + ", 1);\n"
        "COMMIT;\n";
    if (!Executar(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail"), banco}, sql))
        return 1;
    std::printf("%d linhas em %.1f s\n", linhas, relogio.elapsed() / 1000.0);

    TConexao conn(QStringLiteral("localizar"));
    conn.DefinirParametros(banco, QStringLiteral("sysdba"), QString());
    // No statement limit: the figure is the look-up's own time.
    conn.DefinirTempoLimiteComando(0);
    TTabelaAbastecimento tabela(conn);
    TUsoConexao uso(conn);
    tabela.Abrir();

    // The row 10 below the top, as its columns were sent.
    const int id = linhas - 10;
    TChaveAbastecimento chave;
    chave.Registro = id % 65536;
    chave.NrBico = QStringLiteral("%1").arg(id % 16 + 1, 2, 10, QLatin1Char('0'));
    chave.Data = QDate(2015, 1, 1).addDays(id / 1000);
    chave.Hora = QStringLiteral("14:07");
    chave.TotalDinheiro = 50.0 + id % 97;
    chave.Encerrante = 100000.0 + id;
    TChaveAbastecimento ausente = chave;
    ausente.Encerrante = 1.5;

    std::printf("Localizar com o ID guardado:   %9.1f ms\n", Mediana(tabela, chave, id, true));
    std::printf("Localizar sem ID:              %9.1f ms\n", Mediana(tabela, chave, std::nullopt, true));
    std::printf("Localizar chave ausente:       %9.1f ms\n", Mediana(tabela, ausente, std::nullopt, false));
    tabela.Fechar();
    return 0;
}
