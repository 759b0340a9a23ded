// The command server's cost while clients sit idle, and how fast it takes new ones.
//
//   bench_servidor_ocioso [idle clients] [seconds idle] [seconds of connections]
//
// Prints: resident memory per idle client; CPU time of the server's threads (and of the
// whole process) over the idle window, with their context switches (any periodic wake-up
// shows there); then connections per second, each one accepted, answered ("\n" gets
// "\r\n") and closed, from four client threads.
#include "uMemoria.h"
#include "platform/platform.h"
#include "server/uServidorComando.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {


struct TUsoThreads {
    double Segundos = 0;  // user + system CPU
    long long Trocas = 0;  // context switches, voluntary and not
};

// The server's threads, by the names they carry (cut to 15 characters by the system).
TUsoThreads UsoDoServidor()
{
    TUsoThreads uso;
    const long tique = sysconf(_SC_CLK_TCK);
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = QStringLiteral("/proc/self/task/") + tid + u'/';
        QFile comm(base + QStringLiteral("comm"));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray nome = comm.readAll().trimmed();
        if (nome != QByteArray("Servidor de comandos").left(15) && nome != "Comandos")
            continue;
        QFile stat(base + QStringLiteral("stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray linha = stat.readAll();
            const QList<QByteArray> campos = linha.mid(linha.lastIndexOf(')') + 2).split(' ');
            // Fields 14 and 15 of the line (utime, stime): 11 and 12 after the name.
            uso.Segundos += double(campos.value(11).toLongLong() + campos.value(12).toLongLong()) / tique;
        }
        QFile status(base + QStringLiteral("status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& l : status.readAll().split('\n'))
                if (l.startsWith("voluntary_ctxt_switches:") || l.startsWith("nonvoluntary_ctxt_switches:"))
                    uso.Trocas += l.mid(l.indexOf(':') + 1).trimmed().toLongLong();
    }
    return uso;
}

double CpuDoProcesso()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int Conectar(quint16 APorta)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in e{};
    e.sin_family = AF_INET;
    e.sin_port = htons(APorta);
    e.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&e), sizeof e) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int clientes = args.size() > 1 ? args[1].toInt() : 1000;
    const int segundosOcioso = args.size() > 2 ? args[2].toInt() : 10;
    const int segundosConexoes = args.size() > 3 ? args[3].toInt() : 5;

    // Each client costs two descriptors here: its own end and the server's.
    Plataforma::ElevarLimiteArquivos();
    TListaConexoes conexoes;
    TServidorComando servidor(conexoes, 0);
    servidor.DefinirLimiteClientes(clientes + 16);
    servidor.DefinirLimitePorEndereco(clientes + 16);  // every client is on this machine's one address
    servidor.Iniciar();
    const quint16 porta = servidor.Porta();

    const long memoriaAntes = MemoriaResidenteKiB();
    std::vector<int> ociosos;
    ociosos.reserve(clientes);
    for (int i = 0; i < clientes; ++i) {
        const int s = Conectar(porta);
        if (s < 0) {
            std::fprintf(stderr, "client %d could not connect (descriptor limit?)\n", i);
            return 1;
        }
        ociosos.push_back(s);
    }
    QElapsedTimer espera;
    espera.start();
    while (conexoes.Quantidade() < clientes && espera.elapsed() < 30000)
        QThread::msleep(10);
    if (conexoes.Quantidade() < clientes) {
        std::fprintf(stderr, "the server took %lld of %d clients\n", static_cast<long long>(conexoes.Quantidade()), clientes);
        return 1;
    }
    QThread::msleep(500);  // let the last handlers return
    const long memoriaDepois = MemoriaResidenteKiB();
    std::printf("%d idle clients connected\n", clientes);
    std::printf("resident memory: %ld KiB before, %ld KiB after: %.1f KiB per idle client (user space, both ends)\n",
                memoriaAntes, memoriaDepois, double(memoriaDepois - memoriaAntes) / clientes);

    const TUsoThreads antes = UsoDoServidor();
    const double cpuAntes = CpuDoProcesso();
    QElapsedTimer relogio;
    relogio.start();
    QThread::sleep(static_cast<unsigned long>(segundosOcioso));
    const double decorrido = relogio.nsecsElapsed() / 1e9;
    const TUsoThreads depois = UsoDoServidor();
    const double cpuDepois = CpuDoProcesso();
    std::printf("idle for %.1f s: server threads %.3f s CPU (%.3f %% of a core), %lld context switches; "
                "whole process %.3f s CPU (%.3f %%)\n",
                decorrido, depois.Segundos - antes.Segundos, 100 * (depois.Segundos - antes.Segundos) / decorrido,
                depois.Trocas - antes.Trocas, cpuDepois - cpuAntes, 100 * (cpuDepois - cpuAntes) / decorrido);

    for (int s : ociosos)
        ::close(s);
    espera.restart();
    while (conexoes.Quantidade() > 0 && espera.elapsed() < 30000)
        QThread::msleep(10);

    // New connections: accepted, one line answered, closed; four clients at once.
    constexpr int Threads = 4;
    std::atomic<bool> parar{false};
    std::atomic<long long> feitas{0}, falhas{0};
    std::vector<QThread*> threads;
    for (int t = 0; t < Threads; ++t)
        threads.push_back(QThread::create([&] {
            while (!parar.load()) {
                const int s = Conectar(porta);
                char resposta[2];
                if (s < 0 || ::send(s, "\n", 1, MSG_NOSIGNAL) != 1 || ::recv(s, resposta, 2, MSG_WAITALL) != 2) {
                    ++falhas;
                } else {
                    ++feitas;
                }
                if (s >= 0)
                    ::close(s);
            }
        }));
    relogio.restart();
    for (QThread* t : threads)
        t->start();
    QThread::sleep(static_cast<unsigned long>(segundosConexoes));
    parar = true;
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    const double segundos = relogio.nsecsElapsed() / 1e9;
    std::printf("connections accepted, answered and closed: %.0f per second (%lld in %.1f s, %lld failed)\n",
                feitas.load() / segundos, feitas.load(), segundos, falhas.load());
    servidor.Parar();
    return 0;
}
