// The capture engine (reader and writer on their threads) against a real cbc-emulador and an
// embedded Firebird file:
//  1. latency: from a fuelling queued in the emulator to its row committed, with the real
//     1000 ms reader tick and the fuellings queued at random moments (median over many), and
//     the two stages' shares: the reader's (read to committed in the queue) and the writer's
//     (queued to the row committed, on the attachment the writer keeps between fuellings);
//  2. the CPU time of one idle reader tick (no fuelling), for the standard reader (which logs
//     the empty record), the identified reader and reading switched off; the whole process's
//     CPU, so the window's share of the lamp's reports and the writer's look at the queue
//     once a second are in it.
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
#include <atomic>
#include <cstdio>
#include <cstring>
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
    d.Opcoes().DefinirMoverPonteiro(true);
    QElapsedTimer relogio;
    relogio.start();
    // The stages' named points, on their own threads: when the record was read, committed to
    // the queue, given its ID (the database open) and its row committed.
    std::atomic<qint64> lido{-1}, enfileirado{-1}, codigo{-1}, gravado{-1};
    d.Motor.DefinirPontoTeste([&](const char* APonto) {
        const qint64 agora = relogio.nsecsElapsed();
        if (std::strcmp(APonto, "lido") == 0)
            lido = agora;
        else if (std::strcmp(APonto, "enfileirado") == 0)
            enfileirado = agora;
        else if (std::strcmp(APonto, "codigo") == 0)
            codigo = agora;
        else if (std::strcmp(APonto, "gravado") == 0)
            gravado = agora;
    });
    d.Iniciar(1000);
    if (!d.ConectarConcentrador()) {
        std::fprintf(stderr, "o concentrador não conectou\n");
        std::exit(1);
    }

    std::vector<double> latencias, leitor, gravador, abertura;
    for (int i = 0; i < AQuantidade; ++i) {
        // Queued at a random moment of the reader's second, as a pump would finish.
        d.RodarAte([] { return false; }, static_cast<int>(QRandomGenerator::global()->bounded(1000)));
        lido = enfileirado = codigo = gravado = -1;
        const std::uint64_t antes = d.Motor.Gravados();
        AEmulador.Controle(QStringLiteral("abastecimento total=20.00 preco=5.00 registro=%1").arg(i + 1));
        const qint64 noEmulador = relogio.nsecsElapsed();
        // Reported to the window's thread once the row is committed and marked in the queue.
        if (!d.RodarAte([&] { return d.Motor.Gravados() > antes && gravado >= 0; }, 15000)) {
            std::fprintf(stderr, "abastecimento %d não gravado; erros: %s\n", i + 1,
                         d.Erros.Mensagens.join(QStringLiteral(" | ")).toUtf8().constData());
            std::exit(1);
        }
        latencias.push_back((gravado - noEmulador) / 1e6);
        leitor.push_back((enfileirado - lido) / 1e6);
        gravador.push_back((gravado - enfileirado) / 1e6);
        abertura.push_back((codigo - enfileirado) / 1e6);
    }
    std::printf("latência fila->commit (leitor a cada 1000 ms), %d abastecimentos: mediana %.1f ms, p90 %.1f ms, "
                "mín %.1f ms, máx %.1f ms\n",
                AQuantidade, Percentil(latencias, 0.5), Percentil(latencias, 0.9), Percentil(latencias, 0),
                Percentil(latencias, 1));
    std::printf("  leitor (lido -> na fila local): mediana %.2f ms, p90 %.2f ms\n", Percentil(leitor, 0.5),
                Percentil(leitor, 0.9));
    std::printf("  gravador (na fila local -> linha gravada): mediana %.2f ms, p90 %.2f ms\n", Percentil(gravador, 0.5),
                Percentil(gravador, 0.9));
    std::printf("  dos quais tomar o ID (na fila -> código): mediana %.2f ms\n", Percentil(abertura, 0.5));
}

void Ocioso(const QString& ABanco, const char* ANome, bool AIdent, bool ALeitura, int ATicks)
{
    TDriverCaptura d(ABanco);
    d.Opcoes().DefinirIdentVend(AIdent);
    d.Opcoes().DefinirIniciarLeitura(ALeitura);
    // Every tick paints yellow once (reading, or reading off); counted as the window sees it.
    std::atomic<int> ticks{0};
    d.Lampada.AoPintar = [&](TCorLampada c) {
        if (c == TCorLampada::Amarelo)
            ++ticks;
    };
    // Back to back: the interval adds only sleep, which is not CPU time.
    d.Iniciar(0);
    if (!d.ConectarConcentrador())
        std::exit(1);
    d.RodarAte([&] { return ticks >= 5; });
    const int inicio = ticks;
    const double cpu0 = TempoCpuMs();
    QElapsedTimer relogio;
    relogio.start();
    d.RodarAte([&] { return ticks - inicio >= ATicks; }, 600000);
    const int feitos = ticks - inicio;
    const double cpu = TempoCpuMs() - cpu0;
    const double parede = relogio.nsecsElapsed() / 1e6;
    std::printf("tick ocioso, %-22s: CPU %.3f ms/tick, tempo %.3f ms/tick (%d ticks)\n", ANome, cpu / feitos,
                parede / feitos, feitos);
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
