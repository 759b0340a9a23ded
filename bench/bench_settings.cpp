// Cost of one settings access (load, decompress, read or write one value, compress, save)
// on a file holding every key of a configured station.
#include "settings/uConfiguracoes.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Points at the QTemporaryDir that lives in main, which keeps ownership; it must be set before
// Preparar runs.
QTemporaryDir* GPasta = nullptr;

void Preparar()
{
    // The path comes first, so that the writes below go to the temporary directory.
    DefinirArquivoConfig(GPasta->filePath(QStringLiteral("config.ini")));
    for (const char* chave : {"ModoSerial", "InicioAutomatico", "IdentFrentista", "CalcularLitros", "MoverPonteiro",
                              "Inicializar", "LembrarUsuario"})
        ConfigBooleano(mcGravar, QString::fromLatin1(chave), true);
    ConfigInteiro(mcGravar, QStringLiteral("PortaCOM"), 3);
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("192.168.0.50"));
    ConfigTexto(mcGravar, QStringLiteral("NomeUsuario"), QStringLiteral("qvx"));
    ConfigTexto(mcGravar, QStringLiteral("UsuarioBanco"), QStringLiteral("SYSDBA"));
    ConfigTexto(mcGravar, QStringLiteral("UsuarioTecnico"), QStringLiteral("qvx"));
    GravarSegredo(QStringLiteral("SenhaBanco"), QStringLiteral("masterkey"));
    GravarSegredo(QStringLiteral("DataBaseSenha"), QStringLiteral("05/03/2010"));
}

void BM_ConfigBooleano_Ler(benchmark::State& AEstado)
{
    // The file holds true for this key and the fallback is false, so the value read is not the
    // fallback.
    for (auto _ : AEstado)
        benchmark::DoNotOptimize(ConfigBooleano(mcLer, QStringLiteral("MoverPonteiro"), false));
}

void BM_ConfigTexto_Gravar(benchmark::State& AEstado)
{
    int i = 0;
    // The last number runs 1 to 249, then 0, then 1 again, so two consecutive writes in a run
    // carry different text. The other benchmarks read other keys and are not disturbed.
    for (auto _ : AEstado)
        ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("10.0.0.%1").arg(++i % 250));
}

void BM_ConfigSegredo(benchmark::State& AEstado)
{
    for (auto _ : AEstado)
        benchmark::DoNotOptimize(ConfigSegredo(QStringLiteral("SenhaBanco")));
}

BENCHMARK(BM_ConfigBooleano_Ler)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigTexto_Gravar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigSegredo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir pasta;
    // pasta is destroyed when main returns, which removes the directory, so it outlasts the runs
    // below.
    GPasta = &pasta;
    // Filling the file here keeps its cost out of the timed loops.
    Preparar();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DefinirArquivoConfig(QString());
    return 0;
}
