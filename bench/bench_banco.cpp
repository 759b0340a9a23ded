// One fuelling stored: ProximoCodigo plus open, append, set the 14 columns of the standard
// reader, post, apply and close, as the capture cycle does it. Embedded (a local file) and,
// when GANVO_FB_SERVIDOR / GANVO_FB_SENHA / GANVO_FB_DADOS are set (eval "$(scripts/firebird
// start)"), over the local server. Reports the median of the repetitions.
#include "capture/uConexao.h"
#include "capture/uProximoCodigo.h"
#include "capture/uTabelaAbastecimento.h"
#include "regional/TConfiguracaoRegional.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

namespace {

// Creates the databases once with an external script, then times GravarUm on them in four
// benchmarks: embedded or server, with the connection opened inside the timing or held open
// outside it. A path travels from CriarBanco through main into Medir, and an empty path means
// there is no database, so Medir reports an error instead of timing. Both variants write to the
// same file, so its table keeps growing while the benchmarks run.
QString CriarBanco(const QString& ABanco, const QString& ASenha)
{
    QProcess p;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    if (!ASenha.isEmpty()) {
        ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        ambiente.insert(QStringLiteral("ISC_PASSWORD"), ASenha);
    }
    p.setProcessEnvironment(ambiente);
    p.start(QStringLiteral(GANVO_RAIZ "/db/criar-banco"), {ABanco});
    // False also when the script cannot start or runs past 120 seconds; the exit code is looked at
    // only once the process has finished.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QString();
    return ABanco;
}

void GravarUm(TConexao& AConn, TTabelaAbastecimento& ATabela)
{
    ATabela.Abrir();
    ATabela.Acrescentar();
    ATabela.Definir(TColunaAbast::IDABASTECIMENTO, ProximoCodigo(AConn));
    ATabela.Definir(TColunaAbast::CODEMPRESA, 1);
    ATabela.Definir(TColunaAbast::TOTALDINHEIRO, 50.0);
    ATabela.Definir(TColunaAbast::TOTALLITROS, 9.95);
    ATabela.Definir(TColunaAbast::PRECOPORLITRO, 5.029);
    ATabela.Definir(TColunaAbast::TEMPOABASTEC, QStringLiteral("00:01:05"));
    ATabela.Definir(TColunaAbast::DATA, Agora());
    ATabela.Definir(TColunaAbast::HORA, QStringLiteral("14:07"));
    ATabela.Definir(TColunaAbast::STRINGLEITURA, QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789"));
    ATabela.Definir(TColunaAbast::REGISTRO, 1234);
    ATabela.Definir(TColunaAbast::ENCERRANTE, 123456.78);
    ATabela.Definir(TColunaAbast::NRBICO, QStringLiteral("01"));
    ATabela.Definir(TColunaAbast::DATAHORASISTEMA, Agora());
    ATabela.Definir(TColunaAbast::STATUS, QStringLiteral("P"));
    ATabela.Postar();
    // A refused insert must not be timed as if it were a stored one; nothing here catches the
    // exception, so it ends the run.
    if (ATabela.AplicarAtualizacoes() != 0)
        throw std::runtime_error("insert recusado");
    ATabela.Fechar();
}

void Medir(benchmark::State& AState, const QString& ABanco, const QString& ASenha, bool AAbertaAntes)
{
    if (ABanco.isEmpty()) {
        AState.SkipWithError("banco não criado (servidor ausente?)");
        return;
    }
    // The library enters this function again for repetitions and while it settles the iteration
    // count. The static counter outlives those calls and gives each connection its own name:
    // bench1, bench2 and so on.
    static int n = 0;
    TConexao conn(QStringLiteral("bench%1").arg(++n));
    conn.DefinirParametros(ABanco, QStringLiteral("sysdba"), ASenha);
    TTabelaAbastecimento cdsAbast(conn);
    for (auto _ : AState) {
        // The cycle closes the connection at every tick, so a fuelling normally pays for
        // opening it; the other variant shows the statements alone.
        std::unique_ptr<TUsoConexao> uso;
        if (AAbertaAntes) {
            AState.PauseTiming();
            uso = std::make_unique<TUsoConexao>(conn);
            AState.ResumeTiming();
        }
        GravarUm(conn, cdsAbast);
        if (AAbertaAntes) {
            AState.PauseTiming();
            // Released by hand while the clock is stopped; left to the end of the loop body, the
            // destructor would run inside the timed part.
            uso.reset();
            AState.ResumeTiming();
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir pasta;
    const QString embutido = CriarBanco(pasta.filePath(QStringLiteral("bench.fdb")), QString());

    const QString servidor = qEnvironmentVariable("GANVO_FB_SERVIDOR");
    const QString senha = qEnvironmentVariable("GANVO_FB_SENHA");
    const QString dados = qEnvironmentVariable("GANVO_FB_DADOS");
    QString remoto;
    // With one of the three missing, remoto stays empty; the server benchmarks are still
    // registered and show as skipped with an error.
    if (!servidor.isEmpty() && !senha.isEmpty() && !dados.isEmpty())
        remoto = CriarBanco(servidor + u':' + dados + QStringLiteral("/bench-")
                                + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".fdb"),
                            senha);

    for (bool aberta : {false, true}) {
        const char* sufixo = aberta ? "/conexao_aberta" : "/abrindo_conexao";
        // The lambda runs later, in RunSpecifiedBenchmarks, when the loop variable is gone, so it
        // captures by value. Wall-clock time is used because waiting for disk or server costs this
        // process no CPU time.
        benchmark::RegisterBenchmark((std::string("GravarAbastecimento/embutido") + sufixo).c_str(),
                                     [=](benchmark::State& s) { Medir(s, embutido, QString(), aberta); })
            ->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("GravarAbastecimento/servidor") + sufixo).c_str(),
                                     [=](benchmark::State& s) { Medir(s, remoto, senha, aberta); })
            ->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
