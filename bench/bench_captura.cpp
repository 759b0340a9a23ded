// The capture cycle against a real cbc-emulador and an embedded Firebird file:
//  1. latency: from a fuelling queued in the emulator to its row committed, with the real
//     1000 ms Timer1 and the fuellings queued at random moments (median over many);
//  2. the CPU time of one idle tick (no fuelling), for the standard reader (which logs the
//     empty record), the identified reader and reading switched off.
// Usage: bench_captura [FUELLINGS] [IDLE_TICKS]
#include "servico/uDriverCaptura.h"
#include "comum/uEmuladorTeste.h"
#include "settings/uLog.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double TempoCpuMs()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return (uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) * 1000.0 + (uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1000.0;
}

double Percentil(std::vector<double> AValores, double AFracao)
{
    if (AValores.empty())
        return 0;
    std::sort(AValores.begin(), AValores.end());
    return AValores[static_cast<std::size_t>(AFracao * static_cast<double>(AValores.size() - 1) + 0.5)];
}

QString CriarBanco(const QTemporaryDir& ADir, const QString& ANome)
{
    const QString banco = ADir.filePath(ANome);
    QProcess processo;
    processo.start(QStringLiteral(GANVO_RAIZ "/db/criar-banco"), {banco});
    if (!processo.waitForFinished(120000) || processo.exitCode() != 0) {
        std::fprintf(stderr, "criar-banco falhou: %s\n", processo.readAllStandardError().constData());
        std::exit(1);
    }
    return banco;
}

void Latencia(TEmuladorTeste& AEmulador, const QString& ABanco, int AQuantidade)
{
    TDriverCaptura d(ABanco);
    if (!d.ConectarConcentrador()) {
        std::fprintf(stderr, "o concentrador não conectou\n");
        std::exit(1);
    }
    d.Opcoes.Mover = true;
    QElapsedTimer relogio;
    relogio.start();
    qint64 inicioTrabalho = 0, gravado = -1;
    bool lima = false;
    std::vector<double> trabalho, abertura;
    // The database lamp turns lime when conn has opened again (it is closed at every tick).
    d.LampadaBanco.AoPintar = [&](TCorLampada c) {
        if (c == TCorLampada::Lima && inicioTrabalho > 0)
            abertura.push_back((relogio.nsecsElapsed() - inicioTrabalho) / 1e6);
    };
    d.Lampada.AoPintar = [&](TCorLampada c) {
        if (c == TCorLampada::Amarelo) {
            inicioTrabalho = relogio.nsecsElapsed();
        } else if (c == TCorLampada::Lima) {
            lima = true;
        } else if (c == TCorLampada::Cinza && lima) {
            // The grey after lime comes right after the row's commit and the pointer's move.
            lima = false;
            gravado = relogio.nsecsElapsed();
            trabalho.push_back((gravado - inicioTrabalho) / 1e6);
            inicioTrabalho = 0;
        }
    };
    d.Iniciar(1000);

    std::vector<double> latencias, aberturas;
    for (int i = 0; i < AQuantidade; ++i) {
        // Queued at a random moment of the timer's second, as a pump would finish.
        d.RodarAte([] { return false; }, static_cast<int>(QRandomGenerator::global()->bounded(1000)));
        gravado = -1;
        abertura.clear();
        AEmulador.Controle(QStringLiteral("abastecimento total=20.00 preco=5.00 registro=%1").arg(i + 1));
        const qint64 enfileirado = relogio.nsecsElapsed();
        if (!d.RodarAte([&] { return gravado >= 0; }, 15000)) {
            std::fprintf(stderr, "abastecimento %d não gravado; erros: %s\n", i + 1,
                         d.Erros.Mensagens.join(QStringLiteral(" | ")).toUtf8().constData());
            std::exit(1);
        }
        latencias.push_back((gravado - enfileirado) / 1e6);
        if (!abertura.empty())
            aberturas.push_back(abertura.front());
    }
    std::printf("latência fila->commit (Timer1 = 1000 ms), %d abastecimentos: mediana %.1f ms, p90 %.1f ms, "
                "mín %.1f ms, máx %.1f ms\n",
                AQuantidade, Percentil(latencias, 0.5), Percentil(latencias, 0.9), Percentil(latencias, 0),
                Percentil(latencias, 1));
    std::printf("  trabalho do tick que grava (amarelo -> gravado): mediana %.2f ms, p90 %.2f ms\n",
                Percentil(trabalho, 0.5), Percentil(trabalho, 0.9));
    std::printf("  dos quais reabrir conn (amarelo -> conn aberta): mediana %.2f ms\n", Percentil(aberturas, 0.5));
}

void Ocioso(const QString& ABanco, const char* ANome, bool AIdent, bool ALeitura, int ATicks)
{
    TDriverCaptura d(ABanco);
    if (!d.ConectarConcentrador())
        std::exit(1);
    d.Opcoes.Ident = AIdent;
    d.Opcoes.Leitura = ALeitura;
    // Back to back: the interval adds only sleep, which is not CPU time.
    d.Iniciar(0);
    d.RodarTicks(5);
    const double cpu0 = TempoCpuMs();
    QElapsedTimer relogio;
    relogio.start();
    d.RodarTicks(ATicks, 600000);
    const double cpu = TempoCpuMs() - cpu0;
    const double parede = relogio.nsecsElapsed() / 1e6;
    std::printf("tick ocioso, %-22s: CPU %.3f ms/tick, tempo %.3f ms/tick (%d ticks)\n", ANome, cpu / ATicks,
                parede / ATicks, ATicks);
}

}  // namespace

int main(int argc, char** argv)
{
    TAplicacaoDriver aplicacao(argc, argv);
    const int quantidade = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int ticks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;

    QTemporaryDir dir;
    DefinirArquivoLog(dir.filePath(QStringLiteral("ganvo.log")));
    TEmuladorTeste emulador;
    Latencia(emulador, CriarBanco(dir, QStringLiteral("latencia.fdb")), quantidade);

    const QString banco = CriarBanco(dir, QStringLiteral("ocioso.fdb"));
    Ocioso(banco, "leitor padrão", false, true, ticks);
    Ocioso(banco, "leitor identificado", true, true, ticks);
    Ocioso(banco, "leitura desligada", false, false, ticks);
    return 0;
}
