// Cost of one activity-log line with an empty log and with a 200 MB log, in one run.
// An appended line should cost the same in both (ratio close to 1).
#include "regional/TConfiguracaoRegional.h"
#include "settings/uLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir* GPasta = nullptr;

void LinhaDeLog(benchmark::State& AEstado, qint64 ATamanhoInicial)
{
    const QString arquivo = GPasta->filePath(QStringLiteral("bench-%1.log").arg(ATamanhoInicial));
    {
        // Sparse: 200 MB in an instant, without writing them.
        QFile f(arquivo);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.resize(ATamanhoInicial);
    }
    DefinirArquivoLog(arquivo);
    for (auto _ : AEstado)
        GravarLog(QStringLiteral("LerAbastecimento: Valido"));
    AEstado.counters["MB_inicial"] = static_cast<double>(ATamanhoInicial) / (1 << 20);
    DefinirArquivoLog(QString());
    QFile::remove(arquivo);
}

void BM_GravarLog_Vazio(benchmark::State& AEstado) { LinhaDeLog(AEstado, 0); }
void BM_GravarLog_200MB(benchmark::State& AEstado) { LinhaDeLog(AEstado, 200LL << 20); }

BENCHMARK(BM_GravarLog_Vazio)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GravarLog_200MB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir pasta;
    GPasta = &pasta;
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
