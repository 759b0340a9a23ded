// The capture cycle alone in a process of its own, for the fault tests: a concentrator over
// the network link (CBC_EMULADOR_PORTA), a database, a queue file and a log. With --morrer
// PONTO:N the process kills itself, as kill -9 would, the Nth time the cycle reaches PONTO.
//
//   processo_captura --banco LOCAL --fila ARQUIVO --log ARQUIVO [--senha S] [--ident] [--mover]
//                    [--morrer PONTO:N]
#include "capture/uDriverCaptura.h"
#include "settings/uLog.h"

#include <QCommandLineParser>
#include <QTimer>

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
                       {QStringLiteral("morrer"), QString(), QStringLiteral("PONTO:N")}});
    opcoes.process(aplicacao);

    DefinirArquivoLog(opcoes.value(QStringLiteral("log")));
    TDriverCaptura d(opcoes.value(QStringLiteral("banco")), QStringLiteral("SYSDBA"), opcoes.value(QStringLiteral("senha")),
                     opcoes.value(QStringLiteral("fila")));
    d.Opcoes.Ident = opcoes.isSet(QStringLiteral("ident"));
    d.Opcoes.Mover = opcoes.isSet(QStringLiteral("mover"));
    d.Ciclo->DefinirEsperaMaxima(1000);

    const QStringList morrer = opcoes.value(QStringLiteral("morrer")).split(u':');
    int restantes = morrer.size() == 2 ? morrer[1].toInt() : 0;
    if (restantes > 0) {
        const QString ponto = morrer[0];
        d.Ciclo->DefinirPontoTeste([ponto, &restantes](const char* ANome) {
            if (ponto == QLatin1String(ANome) && --restantes == 0)
                Morrer();
        });
    }

    d.ConectarConcentrador();
    // The database may be away at start: the cycle stores from the queue once it is back.
    try {
        d.conn.Abrir();
    } catch (const std::exception& erro) {
        std::fprintf(stderr, "banco: %s\n", erro.what());
    }
    d.Ciclo->Timer1().setInterval(100);
    d.Ciclo->Iniciar();
    std::printf("pronto\n");
    std::fflush(stdout);
    return aplicacao.exec();
}
