// The platform tests' entry. The same program also plays the second process that some
// tests need (a second copy in the same logon, a holder of the single-instance object).
#include "auxiliar.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <ctime>
#endif

namespace {

constexpr int CodigoJaExiste = 10;
constexpr int CodigoNaoExiste = 20;

int PapelAuxiliar(int argc, char** argv)
{
    const std::string Papel = argv[1];
    if (Papel == "--segunda-instancia" && argc == 3)
        return Plataforma::JaExisteInstancia(argv[2]) ? CodigoJaExiste : CodigoNaoExiste;
    if (Papel == "--segurar-instancia" && argc == 5) {
        // Takes the name, says so with a file, and holds it until told to stop (test-windows
        // keeps it through two one-minute waits of the installer).
        if (Plataforma::JaExisteInstancia(argv[2]))
            return CodigoJaExiste;
        Auxiliar::GravarBytes(argv[3], "pronto");
        return Auxiliar::EsperarArquivo(argv[4], 600000) ? CodigoNaoExiste : 1;
    }
    if (Papel == "--atender-encerramento" && argc == 4) {
        // Holds the name as GanvoCBC does, waits for the request to end: 0 once it came.
#ifndef _WIN32
        sigset_t Termino;
        sigemptyset(&Termino);
        sigaddset(&Termino, SIGTERM);
        sigprocmask(SIG_BLOCK, &Termino, nullptr);
#endif
        if (Plataforma::JaExisteInstancia(argv[2]))
            return CodigoJaExiste;
#ifdef _WIN32
        const HANDLE Pedido = HANDLE(Plataforma::CriarPedidoEncerramento(argv[2]));
        if (Pedido == nullptr)
            return 1;
        Auxiliar::GravarBytes(argv[3], "pronto");
        return WaitForSingleObject(Pedido, 60000) == WAIT_OBJECT_0 ? 0 : 1;
#else
        Auxiliar::GravarBytes(argv[3], "pronto");
        const timespec Espera{60, 0};
        return sigtimedwait(&Termino, nullptr, &Espera) == SIGTERM ? 0 : 1;
#endif
    }
    if (Papel == "--gravar-caminho" && argc == 3) {
        Auxiliar::GravarBytes(argv[2], Plataforma::CaminhoExecutavel());
        return 0;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2) {
        const int Codigo = PapelAuxiliar(argc, argv);
        if (Codigo >= 0)
            return Codigo;
    }
#ifndef _WIN32
    // Lock files of this run (and of the copies it starts) in a folder of their own, so a
    // running Ganvo or another test run on the machine is neither seen nor disturbed.
    Auxiliar::TPastaTemporaria Execucao;
    setenv("XDG_RUNTIME_DIR", Execucao().c_str(), 1);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
