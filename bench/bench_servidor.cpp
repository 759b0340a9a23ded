// The command server under load: 50 clients on loopback, each sending 2,000 lines one at a
// time, against the real server (behind it the stand-in library and a cbc-emulador that
// answers at once) and, in the same run, against a minimal line-echo server of the same
// shape (one blocking thread per client). Prints requests per second, the 50th and 99th
// percentile round trip, the ratios, and the process's resident memory between rounds.
// Then the same price changes with the price history on (the read-back from the concentrator
// and an entry handed to the history's writer for each), rounds alternating with rounds
// without it, and what the history costs per change.
//
//   bench_servidor [clients] [lines per client] [rounds of the real server]
#include "uMemoria.h"
#include "capture/uAlteracaoPrecoConcentrador.h"
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"
#include "regional/TConfiguracaoRegional.h"
#include "server/uServidorComando.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

// Price changes made on the current concentrator object, on the server's commands thread.
TAlteracaoPrecoConcentrador NoConcentrador;

namespace {

// The same shape as the real server, with the work reduced to echoing the line.
class TServidorEco final : public QTcpServer {
public:
    ~TServidorEco() override { Parar(); }

    void Parar()
    {
        close();
        FParar = true;
        for (QThread* t : FThreads) {
            t->wait();
            delete t;
        }
        FThreads.clear();
        FParar = false;
    }

protected:
    void incomingConnection(qintptr ADescritor) override
    {
        QThread* t = QThread::create([this, ADescritor] {
            QTcpSocket s;
            if (!s.setSocketDescriptor(ADescritor))
                return;
            s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            while (!FParar.load() && s.state() == QAbstractSocket::ConnectedState) {
                if (!s.canReadLine()) {
                    s.waitForReadyRead(100);
                    continue;
                }
                s.write(s.readLine());
                while (s.bytesToWrite() > 0 && s.waitForBytesWritten(100)) {
                }
            }
        });
        FThreads.push_back(t);
        t->start();
    }

private:
    std::atomic<bool> FParar{false};
    std::vector<QThread*> FThreads;
};

struct TResultado {
    double PedidosPorSegundo = 0;
    double P50Us = 0;
    double P99Us = 0;
    int Erros = 0;
};

// Runs the clients on their own threads while the main thread turns the event loop
// (the servers accept there).
TResultado Carga(quint16 APorta, int AClientes, int ALinhas, const QByteArray& APedido, const QByteArray& AEsperado)
{
    std::vector<std::vector<double>> tempos(AClientes);
    std::atomic<int> erros{0};
    std::atomic<int> prontos{0};
    std::atomic<bool> largar{false};
    std::vector<QThread*> threads;
    for (int n = 0; n < AClientes; ++n) {
        threads.push_back(QThread::create([&, n] {
            QTcpSocket s;
            s.connectToHost(QHostAddress(QHostAddress::LocalHost), APorta);
            const bool conectou = s.waitForConnected(10000);
            ++prontos;
            while (!largar.load())
                QThread::yieldCurrentThread();
            if (!conectou) {
                ++erros;
                return;
            }
            s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            tempos[n].reserve(ALinhas);
            for (int i = 0; i < ALinhas; ++i) {
                const auto inicio = std::chrono::steady_clock::now();
                s.write(APedido);
                while (!s.canReadLine() && s.waitForReadyRead(10000)) {
                }
                const QByteArray linha = s.readLine();
                tempos[n].push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio).count());
                if (linha != AEsperado) {
                    ++erros;
                    return;
                }
            }
        }));
    }
    for (QThread* t : threads)
        t->start();
    while (prontos.load() < AClientes)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QElapsedTimer relogio;
    relogio.start();
    largar = true;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (std::all_of(threads.begin(), threads.end(), [](QThread* t) { return t->isFinished(); }))
            break;
    }
    const double segundos = relogio.nsecsElapsed() / 1e9;
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    std::vector<double> todos;
    for (const auto& v : tempos)
        todos.insert(todos.end(), v.begin(), v.end());
    std::sort(todos.begin(), todos.end());
    TResultado r;
    r.Erros = erros.load();
    if (!todos.empty()) {
        r.PedidosPorSegundo = todos.size() / segundos;
        r.P50Us = todos[todos.size() / 2];
        r.P99Us = todos[std::min(todos.size() - 1, todos.size() * 99 / 100)];
    }
    // Let the servers reap their finished client threads before memory is read.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return r;
}


void Imprimir(const char* ANome, const TResultado& R)
{
    std::printf("%-34s %10.0f req/s   p50 %8.1f us   p99 %8.1f us   errors %d\n", ANome, R.PedidosPorSegundo, R.P50Us,
                R.P99Us, R.Erros);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int clientes = args.size() > 1 ? args[1].toInt() : 50;
    const int linhas = args.size() > 2 ? args[2].toInt() : 2000;
    const int rodadas = args.size() > 3 ? args[3].toInt() : 3;

    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    TEmuladorTeste emulador;
    emulador.Controle(QStringLiteral("atraso 0"));
    emulador.Controle(QStringLiteral("alterapreco 1"));
    auto concentrador = std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSocket>());
    concentrador->Conectar(QStringLiteral("127.0.0.1"));
    if (!concentrador->Conectado()) {
        std::fprintf(stderr, "the emulator does not answer\n");
        return 1;
    }
    Concentrador.Definir(concentrador);

    TServidorEco eco;
    eco.listen(QHostAddress::Any, 0);
    TListaConexoes conexoes;
    TServidorComando servidor(conexoes, 0);
    servidor.DefinirAlteracaoPreco(&NoConcentrador);
    servidor.Iniciar();

    const QByteArray alterar("AlterarPreco|01|4,599|3\n");
    const QByteArray outro("Outro|01|4,599|3\n");
    std::printf("%d clients x %d lines, one line at a time per client\n", clientes, linhas);

    // Warm-up: threads, allocator arenas, the emulator's link.
    Carga(servidor.Porta(), clientes, 50, alterar, "AlterarPreco:OK\r\n");
    Carga(eco.serverPort(), clientes, 50, alterar, alterar);
    const long memoriaInicial = MemoriaResidenteKiB();

    const TResultado rEco = Carga(eco.serverPort(), clientes, linhas, alterar, alterar);
    Imprimir("echo server", rEco);
    const TResultado rOutro = Carga(servidor.Porta(), clientes, linhas, outro, "\r\n");
    Imprimir("server, line without a command", rOutro);
    std::vector<TResultado> rodadasServidor;
    std::vector<long> memoria;
    for (int i = 0; i < rodadas; ++i) {
        rodadasServidor.push_back(Carga(servidor.Porta(), clientes, linhas, alterar, "AlterarPreco:OK\r\n"));
        Imprimir(i == 0 ? "server, AlterarPreco via emulator" : "  again", rodadasServidor.back());
        memoria.push_back(MemoriaResidenteKiB());
    }

    const TResultado& r = rodadasServidor.front();
    std::printf("\nratio server/echo   (AlterarPreco): throughput %.2f   p50 %.2fx   p99 %.2fx\n",
                r.PedidosPorSegundo / rEco.PedidosPorSegundo, r.P50Us / rEco.P50Us, r.P99Us / rEco.P99Us);
    std::printf("ratio server/echo (no concentrator): throughput %.2f   p50 %.2fx   p99 %.2fx\n",
                rOutro.PedidosPorSegundo / rEco.PedidosPorSegundo, rOutro.P50Us / rEco.P50Us,
                rOutro.P99Us / rEco.P99Us);
    // Requests the real server has served when each figure was taken.
    const long long aquecimento = static_cast<long long>(clientes) * 50;
    const long long porRodada = static_cast<long long>(clientes) * linhas;
    std::printf("\nresident memory: after warm-up (%lld requests served) %ld KiB\n", aquecimento, memoriaInicial);
    for (std::size_t i = 0; i < memoria.size(); ++i)
        std::printf("                 after %lld requests served   %ld KiB\n",
                    aquecimento + porRodada * static_cast<long long>(i + 2), memoria[i]);

    // The price history: rounds with and without it, alternating, so that both meet the same
    // neighbours on a shared machine.
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    TListaConexoes conexoesHistorico;
    TServidorComando comHistorico(conexoesHistorico, 0);
    comHistorico.DefinirAlteracaoPreco(&NoConcentrador);
    comHistorico.DefinirArquivoHistorico(arquivo);
    comHistorico.Iniciar();
    Carga(comHistorico.Porta(), clientes, 50, alterar, "AlterarPreco:OK\r\n");
    std::printf("\nprice history in %s\n", qPrintable(arquivo));
    double somaSem = 0, somaCom = 0;
    for (int i = 0; i < rodadas; ++i) {
        const TResultado sem = Carga(servidor.Porta(), clientes, linhas, alterar, "AlterarPreco:OK\r\n");
        Imprimir("server without history", sem);
        const TResultado com = Carga(comHistorico.Porta(), clientes, linhas, alterar, "AlterarPreco:OK\r\n");
        Imprimir("server with history", com);
        somaSem += sem.PedidosPorSegundo;
        somaCom += com.PedidosPorSegundo;
    }
    QElapsedTimer esvaziar;
    esvaziar.start();
    const bool esvaziou = comHistorico.Historico()->Esvaziar(120000);
    const qint64 esvaziarMs = esvaziar.elapsed();
    comHistorico.Parar();
    const qsizetype entradas = THistoricoPrecos::Ler(arquivo).size();
    const double mediaSem = somaSem / rodadas, mediaCom = somaCom / rodadas;
    std::printf("\nmean rate without history %.0f req/s, with history %.0f req/s: ratio %.2f\n", mediaSem, mediaCom,
                mediaCom / mediaSem);
    std::printf("history cost per price change: %.1f us (read-back from the concentrator and the hand-off)\n",
                (1e6 / mediaCom) - (1e6 / mediaSem));
    std::printf("entries in the file: %lld (expected %lld); writer %s %lld ms after the last reply\n",
                static_cast<long long>(entradas),
                static_cast<long long>(clientes) * (50 + static_cast<long long>(linhas) * rodadas),
                esvaziou ? "drained" : "NOT drained", static_cast<long long>(esvaziarMs));
    const QFileInfo info(arquivo);
    std::printf("file size %.1f MiB, %.0f bytes per entry\n", info.size() / 1048576.0,
                entradas > 0 ? double(info.size()) / double(entradas) : 0.0);

    servidor.Parar();
    eco.Parar();
    Concentrador.Definir(nullptr);
    concentrador->Desconectar();
    return 0;
}
