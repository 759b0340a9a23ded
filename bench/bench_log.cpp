// The activity log: the cost of one line with an empty log and with a 200 MB one (rotation off;
// an appended line should cost the same in both), the cost of a line that rotates the log with
// the kept copies all there, and what an idle station writes a day against what the log can
// ever take on disk with the default settings.
#include "regional/TConfiguracaoRegional.h"
#include "settings/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QTemporaryDir* GPasta = nullptr;

constexpr qint64 MB = 1 << 20;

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
    DefinirRotacao(0, LogArquivosPadrao);
    for (auto _ : AEstado)
        GravarLog(QStringLiteral("LerAbastecimento: Valido"));
    AEstado.counters["MB_inicial"] = static_cast<double>(ATamanhoInicial) / MB;
    DefinirArquivoLog(QString());
    QFile::remove(arquivo);
}

void BM_GravarLog_Vazio(benchmark::State& AEstado) { LinhaDeLog(AEstado, 0); }
void BM_GravarLog_200MB(benchmark::State& AEstado) { LinhaDeLog(AEstado, 200 * MB); }

// Every line finds the log full (a sparse file at the default limit) and the ten copies there:
// one removal, nine renames outside the lock, the log's own rename under it.
void BM_GravarLog_Rotacionando(benchmark::State& AEstado)
{
    QDir pasta(GPasta->filePath(QStringLiteral("rotacao")));
    pasta.mkpath(QStringLiteral("."));
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.log"));
    DefinirArquivoLog(arquivo);
    DefinirRotacao(LogTamanhoMaximoMBPadrao * MB, LogArquivosPadrao);
    for (int n = 1; n <= LogArquivosPadrao; ++n) {
        QFile f(ArquivoLogNumerado(n));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.resize(LogTamanhoMaximoMBPadrao * MB);
    }
    for (auto _ : AEstado) {
        AEstado.PauseTiming();
        {
            QFile f(arquivo);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.resize(LogTamanhoMaximoMBPadrao * MB);
        }
        AEstado.ResumeTiming();
        GravarLog(QStringLiteral("LerAbastecimento: Valido"));
    }
    DefinirArquivoLog(QString());
    pasta.removeRecursively();
}

// Not timed: what an idle tick writes once a second (the reader's three lines when the
// concentrator has no record: its empty reading is an empty text), a day of it, and the most
// the log takes on disk with the defaults: the log and its copies each at most the limit,
// and one line over it should a single line be longer.
void BM_Ocioso_BytesPorDia(benchmark::State& AEstado)
{
    const TDataHora momento = DataHoraParaValor(QDateTime(QDate(2026, 12, 14), QTime(21, 59, 37)));
    const qint64 porTique = LinhaLog(momento, QStringLiteral("Inicio LerAbastecimento")).size()
                            + LinhaLog(momento, QStringLiteral("LerAbastecimento: Invalido")).size()
                            + LinhaLog(momento, QString(15, u' ')).size();
    const qint64 porDia = porTique * 24 * 60 * 60;
    const qint64 limite = LogTamanhoMaximoMBPadrao * MB;
    const qint64 disco = (LogArquivosPadrao + 1) * limite;
    for (auto _ : AEstado)
        benchmark::DoNotOptimize(porDia);
    AEstado.counters["bytes_por_tique"] = static_cast<double>(porTique);
    AEstado.counters["bytes_por_dia"] = static_cast<double>(porDia);
    AEstado.counters["MB_por_ano_sem_rotacao"] = static_cast<double>(porDia) * 365 / MB;
    AEstado.counters["dias_por_arquivo"] = static_cast<double>(limite) / porDia;
    AEstado.counters["dias_guardados"] = static_cast<double>(disco) / porDia;
    AEstado.counters["disco_maximo_MB"] = static_cast<double>(disco) / MB;
}

BENCHMARK(BM_GravarLog_Vazio)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GravarLog_200MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GravarLog_Rotacionando)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ocioso_BytesPorDia)->Iterations(1);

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
