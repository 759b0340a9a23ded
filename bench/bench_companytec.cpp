// What one call into the vendor library costs when the concentrator is the emulator:
// a full round trip over loopback TCP or a pseudo-terminal.
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Times one TConcentrador call at a time over TCP or a serial line. Rede and Serial each start
// their own emulator, give it a price and one fuelling, connect, and pass the open link to Medir
// with the operation number from the benchmark's range; only the loop in Medir is timed. A link
// that does not open is reported as an error and Medir is not reached.
void Medir(benchmark::State& AEstado, TConcentrador& AConcentrador, int AOperacao)
{
    for (auto _ : AEstado) {
        switch (AOperacao) {
        case 0: benchmark::DoNotOptimize(AConcentrador.LerPrecoPorLitro(QStringLiteral("01"))); break;
        case 1: benchmark::DoNotOptimize(AConcentrador.LerAbastecimento()); break;
        // Takes 2, the last number of the range; the answer string is built anew in each round, so
        // that small cost is included.
        default: {
            QString resposta;
            benchmark::DoNotOptimize(AConcentrador.AlterarPrecoComResposta(QStringLiteral("01"), 4.599, 3, resposta));
        }
        }
    }
}

void Rede(benchmark::State& AEstado)
{
    TEmuladorTeste emulador;
    emulador.Controle(QStringLiteral("ppl 01 4599"));
    emulador.Controle(QStringLiteral("abastecimento bico=01 total=50.00 preco=5.00 litros=10"));
    TConcentrador c(std::make_shared<TComunicacaoSocket>());
    c.Conectar(QStringLiteral("127.0.0.1"));
    if (!c.Conectado()) {
        AEstado.SkipWithError("emulator does not answer");
        return;
    }
    Medir(AEstado, c, static_cast<int>(AEstado.range(0)));
    c.Desconectar();
}

void Serial(benchmark::State& AEstado)
{
    // Declared before the emulator so that it is destroyed after it: the emulator's ttyS0 lives in
    // this folder.
    QTemporaryDir pasta;
    TEmuladorTeste emulador({QStringLiteral("--serial"), pasta.filePath(QStringLiteral("ttyS0"))});
    qputenv("CBC_EMULADOR_DEV", pasta.path().toLocal8Bit());
    emulador.Controle(QStringLiteral("ppl 01 4599"));
    emulador.Controle(QStringLiteral("abastecimento bico=01 total=50.00 preco=5.00 litros=10"));
    TConcentrador c(std::make_shared<TComunicacaoSerial>());
    c.Conectar(QStringLiteral("1"));
    if (!c.Conectado()) {
        AEstado.SkipWithError("emulator does not answer");
        return;
    }
    Medir(AEstado, c, static_cast<int>(AEstado.range(0)));
    c.Desconectar();
}

}  // namespace

// 0: LePPL, 1: LeAbastecimento, 2: AlteraPreco with its UltimoErro.
BENCHMARK(Rede)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
// Both ends of the range count, so this gives Serial/0, Serial/1 and Serial/2.
BENCHMARK(Serial)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
