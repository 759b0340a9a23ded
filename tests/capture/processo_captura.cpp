// The program's engine alone in a process of its own, for the fault tests: a concentrator over
// the network link (CBC_EMULADOR_PORTA), a database, a queue file and a log. With --morrer
// PONTO:N the process kills itself, as kill -9 would, the Nth time a stage reaches PONTO.
// --pasta-programa DIR runs it as if installed in DIR (config.ini there) with the program's own
// durable queue instead of --fila; --reenvio MS shortens the writer's re-sending of set-aside
// records; --medir-janela prints, for every record, how long it lay between the read and the
// queue's commit (what a death in between would cost in the identified form); --prender-fila
// PONTO:N takes the queue's write lock from another connection the Nth time a stage reaches
// PONTO, and holds it 8 s (longer than the stages' busy time-out); --pausar PONTO:N holds the
// stage the Nth time it reaches PONTO, says "pausa PONTO" on stdout and goes on at the next line
// on stdin (the test does something to the world meanwhile). What
// the engine says to the operator goes to stderr ("motor: ..."), apart from what reaches the
// application's handler.
//
//   processo_captura --banco LOCAL (--fila ARQUIVO | --pasta-programa DIR) --log ARQUIVO [--senha S]
//                    [--ident] [--mover] [--morrer PONTO:N] [--limite-comando MS] [--reenvio MS]
//                    [--medir-janela] [--prender-fila PONTO:N] [--pausar PONTO:N]
#include "capture/uInterfaces.h"
#include "servico/uDriverCaptura.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"

#include <QCommandLineParser>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

[[noreturn]] void Morrer()
{
#ifdef _WIN32
    // No destructor, no flush: as TerminateProcess from outside, with a crash's status.
    TerminateProcess(GetCurrentProcess(), 0xC0000409);
    std::_Exit(9);
#else
    // No destructor, no flush, no close: as kill -9 from outside.
    std::raise(SIGKILL);
    std::_Exit(9);
#endif
}

// Another writer takes the queue's write lock and keeps it for AMs, on a thread of its own;
// returns once the lock is taken.
void PrenderFila(const QString& AArquivo, int AMs)
{
    struct TEstado {
        std::mutex Trava;
        std::condition_variable Sinal;
        bool Preso = false;
    };
    auto estado = std::make_shared<TEstado>();
    std::thread([estado, AArquivo, AMs] {
        const QString nome = QStringLiteral("outro-gravador");
        {
            QSqlDatabase outro = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nome);
            outro.setDatabaseName(AArquivo);
            QSqlQuery q(outro);
            const bool preso = outro.open() && q.exec(QStringLiteral("BEGIN IMMEDIATE"));
            if (!preso)
                std::fprintf(stderr, "prender-fila: não foi possível\n");
            {
                std::lock_guard trava(estado->Trava);
                estado->Preso = true;
            }
            estado->Sinal.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(AMs));
            q.exec(QStringLiteral("COMMIT"));
            q.clear();
            outro.close();
        }
        QSqlDatabase::removeDatabase(nome);
    }).detach();
    std::unique_lock trava(estado->Trava);
    estado->Sinal.wait(trava, [&] { return estado->Preso; });
}

// An error no stage caught, as the application's handler receives it: on stderr, apart.
class TManipuladorStderr final : public IExibicaoErro {
public:
    void ExibirErro(const QString& AMensagem) override
    {
        std::fprintf(stderr, "manipulador da aplicação: %s\n", AMensagem.toUtf8().constData());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    TAplicacaoDriver aplicacao(argc, argv);
    QCommandLineParser opcoes;
    opcoes.addOptions({{QStringLiteral("banco"), QString(), QStringLiteral("LOCAL")},
                       {QStringLiteral("senha"), QString(), QStringLiteral("SENHA")},
                       {QStringLiteral("fila"), QString(), QStringLiteral("ARQUIVO")},
                       {QStringLiteral("log"), QString(), QStringLiteral("ARQUIVO")},
                       {QStringLiteral("ident"), QString()},
                       {QStringLiteral("mover"), QString()},
                       {QStringLiteral("morrer"), QString(), QStringLiteral("PONTO:N")},
                       {QStringLiteral("limite-comando"), QString(), QStringLiteral("MS")},
                       {QStringLiteral("reenvio"), QString(), QStringLiteral("MS")},
                       {QStringLiteral("pasta-programa"), QString(), QStringLiteral("PASTA")},
                       {QStringLiteral("medir-janela"), QString()},
                       {QStringLiteral("prender-fila"), QString(), QStringLiteral("PONTO:N")},
                       {QStringLiteral("pausar"), QString(), QStringLiteral("PONTO:N")}});
    opcoes.process(aplicacao);

    DefinirArquivoLog(opcoes.value(QStringLiteral("log")));
    const bool filaPadrao = opcoes.isSet(QStringLiteral("pasta-programa"));
    if (filaPadrao)
        DefinirArquivoConfig(opcoes.value(QStringLiteral("pasta-programa")) + QStringLiteral("/config.ini"));
    TDriverCaptura d(opcoes.value(QStringLiteral("banco")), QStringLiteral("SYSDBA"), opcoes.value(QStringLiteral("senha")),
                     opcoes.value(QStringLiteral("fila")));
    d.Opcoes().DefinirIdentVend(opcoes.isSet(QStringLiteral("ident")));
    d.Opcoes().DefinirMoverPonteiro(opcoes.isSet(QStringLiteral("mover")));
    static TManipuladorStderr manipulador;
    TAplicacaoDriver::DefinirExibicao(&manipulador);
    QObject::connect(&d.Motor, &TMotor::Erro, &d.Motor, [](const QString& AMensagem) {
        std::fprintf(stderr, "motor: %s\n", AMensagem.toUtf8().constData());
    });
    QObject::connect(&d.Motor, &TMotor::GravacaoFalhou, &d.Motor, [](const QString& AMensagem) {
        std::fprintf(stderr, "motor: falha do banco: %s\n", AMensagem.toUtf8().constData());
    });
    d.Motor.DefinirEsperaMaxima(1000);
    if (opcoes.isSet(QStringLiteral("limite-comando")))
        d.Motor.DefinirTempoLimiteComando(opcoes.value(QStringLiteral("limite-comando")).toInt());
    if (opcoes.isSet(QStringLiteral("reenvio")))
        d.Motor.DefinirIntervaloReenvio(opcoes.value(QStringLiteral("reenvio")).toInt());
    // The durable queue beside config.ini (or the machine's alternative), as the program opens it.
    if (filaPadrao)
        d.Motor.DefinirArquivoFila(QString());

    const QStringList morrer = opcoes.value(QStringLiteral("morrer")).split(u':');
    const QString pontoMorte = morrer.size() == 2 ? morrer[0] : QString();
    // Counted from both stages' threads.
    auto restantes = std::make_shared<std::atomic<int>>(morrer.size() == 2 ? morrer[1].toInt() : 0);
    const bool medir = opcoes.isSet(QStringLiteral("medir-janela"));
    const QStringList prender = opcoes.value(QStringLiteral("prender-fila")).split(u':');
    const QString pontoPrender = prender.size() == 2 ? prender[0] : QString();
    auto aPrender = std::make_shared<std::atomic<int>>(prender.size() == 2 ? prender[1].toInt() : 0);
    const QString arquivoFila = opcoes.value(QStringLiteral("fila"));
    const QStringList pausar = opcoes.value(QStringLiteral("pausar")).split(u':');
    const QString pontoPausa = pausar.size() == 2 ? pausar[0] : QString();
    auto aPausar = std::make_shared<std::atomic<int>>(pausar.size() == 2 ? pausar[1].toInt() : 0);
    if (restantes->load() > 0 || medir || aPrender->load() > 0 || aPausar->load() > 0) {
        d.Motor.DefinirPontoTeste([pontoMorte, restantes, medir, pontoPrender, aPrender, arquivoFila, pontoPausa,
                                   aPausar](const char* ANome) {
            using Relogio = std::chrono::steady_clock;
            // Both points are the reader's: its thread alone touches this.
            static Relogio::time_point lido{};
            if (medir && std::strcmp(ANome, "lido") == 0) {
                lido = Relogio::now();
            } else if (medir && std::strcmp(ANome, "enfileirado") == 0 && lido != Relogio::time_point{}) {
                const double ms = std::chrono::duration<double, std::milli>(Relogio::now() - lido).count();
                lido = {};
                std::fprintf(stderr, "janela lido-enfileirado: %.3f ms\n", ms);
            }
            if (!pontoMorte.isEmpty() && pontoMorte == QLatin1String(ANome) && --*restantes == 0)
                Morrer();
            if (!pontoPrender.isEmpty() && pontoPrender == QLatin1String(ANome) && --*aPrender == 0)
                PrenderFila(arquivoFila, 8000);
            if (!pontoPausa.isEmpty() && pontoPausa == QLatin1String(ANome) && --*aPausar == 0) {
                std::printf("pausa %s\n", ANome);
                std::fflush(stdout);
                char linha[16];
                static_cast<void>(std::fgets(linha, sizeof linha, stdin));
            }
        });
    }

    // The database may be away at start: the writer stores from the queue once it is back.
    d.Iniciar(100);
    d.Motor.DefinirParametro(QStringLiteral("127.0.0.1"));
    d.Motor.Conectar(QStringLiteral("127.0.0.1"));
    // The link comes back by itself, as supervision does it at a station.
    d.Motor.Supervisor().Timer().setInterval(500);
    std::printf("pronto\n");
    std::fflush(stdout);
    return aplicacao.exec();
}
