// GanvoCBC: refuses a second copy on the machine, then runs hidden behind its tray icon
// until "Fechar" is confirmed. The exit code is 0 on every way out.
#include "settings/IAvisoConfig.h"
#include "shell/uAplicacao.h"
#include "shell/uConfig.h"
#include "shell/uInstancia.h"
#include "shell/uSenhaAcesso.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
int GPipeSinal[2] = {-1, -1};

void AoSinal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(GPipeSinal[1], &c, 1);
}

// SIGTERM (a logout, a service stop, kill) and SIGINT end the program through its message
// loop. Installed before the database engine loads: the embedded Firebird engine catches
// both for a shutdown of its own, which would leave the program running with a dead database,
// and passes them on to a handler that was there first.
void EncerrarComSinais(QCoreApplication& AAplicacao)
{
    if (pipe(GPipeSinal) != 0)
        return;
    for (int fd : GPipeSinal) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    auto* notificador = new QSocketNotifier(GPipeSinal[0], QSocketNotifier::Read, &AAplicacao);
    QObject::connect(notificador, &QSocketNotifier::activated, &AAplicacao, [] {
        char lixo[16];
        while (read(GPipeSinal[0], lixo, sizeof lixo) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction acao {};
    acao.sa_handler = AoSinal;
    sigemptyset(&acao.sa_mask);
    acao.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &acao, nullptr);
    sigaction(SIGINT, &acao, nullptr);
}
#endif

// The refusal notice, with no owner window. Also on standard error, where a console user
// or a script sees it; and only there on a platform where no one could see the box.
void AvisoInicio(const QString& ATexto)
{
    std::fprintf(stderr, "%s\n", ATexto.toUtf8().constData());
    std::fflush(stderr);
    const QString plataforma = QGuiApplication::platformName();
    if (plataforma == QLatin1String("offscreen") || plataforma == QLatin1String("minimal"))
        return;
    QMessageBox caixa(QMessageBox::Information, QStringLiteral("Atenção"), ATexto, QMessageBox::Ok);
    caixa.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // The application object comes first: the refusal notices are message boxes.
    TAplicacao aplicacao(argc, argv);

    if (JaEmExecucao()) {
        AvisoInicio(QStringLiteral("O Ganvo já está em execução."));
        return 0;
    }
    // The single-instance object stays held from here to the end of the process.
    if (EmExecucaoOutroUsuario()) {
        AvisoInicio(QStringLiteral("O Ganvo já está em execução em outro usuário."));
        return 0;
    }

    // Hidden in the tray the program has no visible window; only the real close ends it.
    aplicacao.setQuitOnLastWindowClosed(false);
#ifndef _WIN32
    EncerrarComSinais(aplicacao);
#endif
    TAplicacao::DefinirTitulo(QStringLiteral("KZM Sistemas Ganvo"));
    TAvisoConfigJanela avisoConfig;
    DefinirAvisoConfig(&avisoConfig);

    {
        // Created hidden; its creation connects and starts the capture when so configured.
        TfrmConfig frmConfig;
        QObject::connect(&frmConfig, &TfrmConfig::Encerrado, &aplicacao, &QCoreApplication::quit,
                         Qt::QueuedConnection);

        // The access dialog is created here, hidden, with the main window; it is never shown.
        TfrmSenhaAcesso senhaAcesso;
        frmSenhaAcesso = &senhaAcesso;

        aplicacao.exec();
    }

    DefinirAvisoConfig(nullptr);
    return 0;
}
