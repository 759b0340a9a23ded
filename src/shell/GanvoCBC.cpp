// GanvoCBC: refuses a second copy on the machine, then runs hidden behind its tray icon
// until "Fechar" is confirmed or "GanvoCBC --encerrar" (or the installer) asks it to end. The
// program's exit code is 0 on every way out but one, 1 when the concentrator's library cannot be
// used; --encerrar's own are in the help.
#include "concentrator/uBibliotecaConcentrador.h"
#include "linhacomando/uLinhaComando.h"
#include "platform/platform.h"
#include "servico/uMotor.h"
#include "settings/IAvisoConfig.h"
#include "settings/uLog.h"
#include "shell/uAplicacao.h"
#include "shell/uConfig.h"
#include "shell/uInstancia.h"
#include "shell/uSenhaAcesso.h"
#include "shell/uTraducoes.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#ifdef _WIN32
#include <QWinEventNotifier>
#include <windows.h>
#endif

#ifndef _WIN32
#include <QMetaObject>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#endif

namespace {

const char* const NomePrograma = "GanvoCBC";

const std::string TextoAjuda = std::string(
    "Uso: GanvoCBC [OPÇÕES]\n"
    "\n"
    "Captura os abastecimentos do concentrador para o banco de dados do sistema e altera\n"
    "preços a pedido dos clientes na porta TCP 5577. Roda oculto atrás do seu ícone na área\n"
    "de notificação; um clique no ícone mostra a janela \"Configuração\".\n"
    "\n"
    "Opções:\n"
    "  --encerrar              pede ao Ganvo em execução nesta sessão que se encerre como\n"
    "                          pelo \"Fechar\" do ícone, sem a pergunta (a fila de\n"
    "                          abastecimentos é mantida), e espera que termine\n"
    "  --esperar SEGUNDOS      com --encerrar, quanto esperar (padrão 30; 0, não espera)\n") +
    LinhaComando::OpcoesComuns +
    "  (também as opções do Qt, como -platform e -style)\n"
    "\n"
    "Saída (de --encerrar):\n"
    "  0                       nenhum Ganvo em execução: terminou, ou não havia\n"
    "  1                       ainda em execução ao fim da espera\n"
    "  2                       uso errado\n"
    "  3                       o Ganvo em execução não atende ao pedido (uma versão\n"
    "                          anterior): feche-o pelo ícone, em \"Fechar\"\n";

constexpr int EsperaPadraoSegundos = 30;

// "--encerrar [--esperar SEGUNDOS]", in any order, and nothing else: the exit code. Nothing
// when neither option is there: the program starts.
std::optional<int> ResponderEncerrar(int argc, char** argv)
{
    bool encerrar = false;
    std::optional<int> segundos;
    bool nossa = false;
    for (int i = 1; i < argc; ++i)
        nossa = nossa || std::strcmp(argv[i], "--encerrar") == 0 || std::strcmp(argv[i], "--esperar") == 0;
    if (!nossa)
        return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        const std::string argumento = argv[i];
        if (argumento == "--encerrar" && !encerrar) {
            encerrar = true;
        } else if (argumento == "--esperar" && !segundos) {
            if (i + 1 >= argc)
                return LinhaComando::UsoErrado(NomePrograma, "--esperar sem os segundos");
            const std::string valor = argv[++i];
            if (valor.empty() || valor.size() > 4 || valor.find_first_not_of("0123456789") != std::string::npos)
                return LinhaComando::UsoErrado(NomePrograma, "--esperar \"" + valor + "\": use de 0 a 9999 segundos");
            segundos = std::stoi(valor);
        } else {
            return LinhaComando::UsoErrado(NomePrograma, "argumento desconhecido \"" + argumento + '"');
        }
    }
    if (!encerrar)
        return LinhaComando::UsoErrado(NomePrograma, "--esperar só vale com --encerrar");
    return EncerrarEmExecucao(segundos.value_or(EsperaPadraoSegundos));
}

#ifdef _WIN32
// A windowed program has no console: the answers go to the one it was started from.
void UsarConsoleDoPai()
{
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN)
        return;  // already redirected to a file or a pipe
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
}
#endif

#ifndef _WIN32
// SIGTERM (a logout, a service stop, kill) and SIGINT end the program through its message
// loop. Both are blocked before any thread exists, so every thread inherits the mask and
// only the waiting thread below ever takes them: the embedded Firebird engine installs
// handlers of its own that shut the engine down from another thread, which raced the
// program's own end and could crash it.
void BloquearSinaisDeTermino()
{
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGTERM);
    sigaddset(&sinais, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
}

// Set by the first signal; main looks at it before it enters the message loop, because a
// request to leave the loop made while no loop runs is forgotten by Qt.
std::atomic<bool> GSinalRecebido{false};

// Every signal counts, not only the first. The first leaves every running message loop at
// once (a modal box or the window being open changes nothing) and the main window's
// teardown stops the server, the capture and the database. Should the program not get there
// (a call that does not return), the next signal ends the process on the spot: the local
// queue and the settings file are written so that a cut at any moment loses nothing.
void EncerrarComSinais()
{
    std::thread([] {
        sigset_t sinais;
        sigemptyset(&sinais);
        sigaddset(&sinais, SIGTERM);
        sigaddset(&sinais, SIGINT);
        for (;;) {
            int sinal = 0;
            if (sigwait(&sinais, &sinal) != 0)
                continue;
            if (GSinalRecebido.exchange(true))
                std::_Exit(128 + sinal);
            // exit, not quit: quit asks the windows first, and the main window refuses to close.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
    }).detach();
}
#endif

// The refusal notice, with no owner window. Also on standard error, where a console user
// or a script sees it; and only there on a platform where no one could see the box.
bool SemTela()
{
    const QString plataforma = QGuiApplication::platformName();
    return plataforma == QLatin1String("offscreen") || plataforma == QLatin1String("minimal");
}

void AvisoInicio(const QString& ATexto, QMessageBox::Icon AIcone = QMessageBox::Information)
{
    std::fprintf(stderr, "%s\n", ATexto.toUtf8().constData());
    std::fflush(stderr);
    if (SemTela())
        return;
    QMessageBox caixa(AIcone, QStringLiteral("Atenção"), ATexto, QMessageBox::Ok);
    caixa.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // Answered before any window system is needed.
    if (argc > 1) {
#ifdef _WIN32
        UsarConsoleDoPai();
#endif
        if (const auto codigo = LinhaComando::Responder(NomePrograma, TextoAjuda, argc, argv))
            return *codigo;
        if (const auto codigo = ResponderEncerrar(argc, argv))
            return *codigo;
    }
#ifndef _WIN32
    BloquearSinaisDeTermino();
#endif
    // Every command client and the database take descriptors; the usual soft limit of 1,024
    // is far below what the system allows.
    Plataforma::ElevarLimiteArquivos();
    // The application object comes first: the refusal notices are message boxes.
    TAplicacao aplicacao(argc, argv);
    // Qt has taken its own options out; anything left is not ours either.
    if (const QStringList resto = aplicacao.arguments().mid(1); !resto.isEmpty())
        return LinhaComando::UsoErrado(NomePrograma, "argumento desconhecido \"" + resto.first().toStdString() + '"');
#ifndef _WIN32
    EncerrarComSinais();
#endif
    // Before the first box: the refusal notices have standard buttons too.
    CarregarTraducoesQt();

    if (JaEmExecucao()) {
        AvisoInicio(QStringLiteral("O Ganvo já está em execução."));
        return 0;
    }
    // The single-instance object stays held from here to the end of the process.
    if (EmExecucaoOutroUsuario()) {
        AvisoInicio(QStringLiteral("O Ganvo já está em execução em outro usuário."));
        return 0;
    }

    // Without the vendor's library nothing can be captured or priced; said in words, not by
    // the system's loader at the first call.
    if (const auto problema = ProblemaBibliotecaConcentrador()) {
        GravarLogSemFalha(*problema);
        AvisoInicio(*problema + QStringLiteral("\n\nSem ela o Ganvo não captura abastecimentos nem altera preços, "
                                              "e será fechado."),
                    QMessageBox::Critical);
        return 1;
    }

    // Hidden in the tray the program has no visible window; only the real close ends it.
    aplicacao.setQuitOnLastWindowClosed(false);
    TAplicacao::DefinirTitulo(QStringLiteral("KZM Sistemas Ganvo"));
    TAvisoConfigJanela avisoConfig;
    DefinirAvisoConfig(&avisoConfig);

    // The station's machinery first, the window over it second; the window goes first at the end.
    TMotor motor;
    try {
        motor.Iniciar();
    } catch (const std::exception& erro) {
        // The command server could not listen; capture runs all the same.
        const QString mensagem = QString::fromUtf8(erro.what());
        QTimer::singleShot(0, &aplicacao, [mensagem] { ExibirErroPadrao(mensagem); });
    }
    {
        // Created hidden. It asks the engine to connect when reading starts by itself; the
        // capture runs on the engine's stages, never on this thread.
        TfrmConfig frmConfig(motor);
        QObject::connect(&frmConfig, &TfrmConfig::Encerrado, &aplicacao, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // Hidden with no notification area, the program could not be reached at all. Where
        // no one could see a window (offscreen), there is nothing to show.
        if (!QSystemTrayIcon::isSystemTrayAvailable() && !SemTela())
            frmConfig.SemBandeja();

        // The access dialog is created here, hidden, with the main window; it is never shown.
        TfrmSenhaAcesso senhaAcesso;
        frmSenhaAcesso = &senhaAcesso;

#ifdef _WIN32
        // "GanvoCBC --encerrar" and the installer set this event: the program ends as "Fechar"
        // ends it, without the question. Elsewhere the request is SIGTERM (above).
        std::unique_ptr<QWinEventNotifier> pedidoEncerramento;
        if (const HANDLE evento = HANDLE(Plataforma::CriarPedidoEncerramento(NomeInstanciaGanvo))) {
            pedidoEncerramento = std::make_unique<QWinEventNotifier>(evento);
            QWinEventNotifier* notificador = pedidoEncerramento.get();
            QObject::connect(notificador, &QWinEventNotifier::activated, &frmConfig, [&frmConfig, notificador] {
                notificador->setEnabled(false);  // once is enough
                try {
                    frmConfig.EncerrarSemPergunta();
                } catch (const std::exception& erro) {
                    // The settings could not be written: it ends all the same, someone waits for it.
                    GravarLogSemFalha(QStringLiteral("Encerrar: ") + QString::fromUtf8(erro.what()));
                }
                QCoreApplication::exit(0);
            });
        }
#endif

#ifndef _WIN32
        if (!GSinalRecebido.load())
#endif
            aplicacao.exec();
        frmSenhaAcesso = nullptr;
    }
    motor.Encerrar();

    DefinirAvisoConfig(nullptr);
    // A stage or a command left behind would wake up among the objects destroyed from here
    // on: the process ends now, its log already written line by line.
    if (motor.EstagioAbandonado()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
