// The program's engine alone in a process of its own, for the fault tests: a concentrator over
// the network link (CBC_EMULADOR_PORTA), a database, a queue file and a log. With --morrer
// PONTO:N the process kills itself, as kill -9 would, the Nth time a stage reaches PONTO.
//
//   processo_captura --banco LOCAL --fila ARQUIVO --log ARQUIVO [--senha S] [--ident] [--mover]
//                    [--morrer PONTO:N] [--limite-comando MS]
#include "servico/uDriverCaptura.h"
#include "settings/uLog.h"

#include <QCommandLineParser>
#include <QTimer>

#include <atomic>
#include <memory>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Morrer()
{
#ifdef _WIN32
    std::_Exit(9);
#else
    // No destructor, no flush, no close: as kill -9 from outside.
    std::raise(SIGKILL);
    std::_Exit(9);
#endif
}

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
                       {QStringLiteral("limite-comando"), QString(), QStringLiteral("MS")}});
    opcoes.process(aplicacao);

    DefinirArquivoLog(opcoes.value(QStringLiteral("log")));
    TDriverCaptura d(opcoes.value(QStringLiteral("banco")), QStringLiteral("SYSDBA"), opcoes.value(QStringLiteral("senha")),
                     opcoes.value(QStringLiteral("fila")));
    d.Opcoes().DefinirIdentVend(opcoes.isSet(QStringLiteral("ident")));
    d.Opcoes().DefinirMoverPonteiro(opcoes.isSet(QStringLiteral("mover")));
    d.Motor.DefinirEsperaMaxima(1000);
    if (opcoes.isSet(QStringLiteral("limite-comando")))
        d.Motor.DefinirTempoLimiteComando(opcoes.value(QStringLiteral("limite-comando")).toInt());

    const QStringList morrer = opcoes.value(QStringLiteral("morrer")).split(u':');
    // Counted from both stages' threads.
    auto restantes = std::make_shared<std::atomic<int>>(morrer.size() == 2 ? morrer[1].toInt() : 0);
    if (restantes->load() > 0) {
        const QString ponto = morrer[0];
        d.Motor.DefinirPontoTeste([ponto, restantes](const char* ANome) {
            if (ponto == QLatin1String(ANome) && --*restantes == 0)
                Morrer();
        });
    }

    // The database may be away at start: the writer stores from the queue once it is back.
    d.Iniciar(100);
    d.Motor.DefinirParametro(QStringLiteral("127.0.0.1"));
    d.Motor.Conectar(QStringLiteral("127.0.0.1"));
    // The link comes back by itself, as supervision does it at a station.
    d.Motor.Supervisor().Timer().setInterval(500);
    d.Motor.IniciarSupervisao();
    std::printf("pronto\n");
    std::fflush(stdout);
    return aplicacao.exec();
}
