/*
 * Detects other running copies in two ways, by the named single-instance object and by counting
 * processes with the same file name, and can ask a running copy to end. Both checks answer false
 * when the platform throws, so a failed check does not report another copy. The end request polls
 * the same named object until it is gone or the time is up.
 */
#include "shell/uInstancia.h"

#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

bool IguaisSemCaixa(const std::string& A, const std::string& B)
{
    // The sizes are compared first because std::equal reads as many characters from B as A has.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return minuscula(x) == minuscula(y);
           });
}

std::string NomeArquivo(const std::string& ACaminho)
{
    // Both separators count: "/opt/x/app" gives "app", and a name without any comes back whole.
    const auto barra = ACaminho.find_last_of("/\\");
    return barra == std::string::npos ? ACaminho : ACaminho.substr(barra + 1);
}

}  // namespace

bool JaEmExecucao()
{
    try {
        return Plataforma::JaExisteInstancia(NomeInstanciaGanvo);
    } catch (const std::exception&) {
        return false;
    }
}

int ContarProcessos(const std::vector<std::string>& ANomes, const std::string& ANome)
{
    return int(std::count_if(ANomes.begin(), ANomes.end(),
                             [&ANome](const std::string& n) { return IguaisSemCaixa(n, ANome); }));
}

bool EmExecucaoOutroUsuario()
{
    std::vector<std::string> nomes;
    try {
        if (!Plataforma::ListarProcessos(nomes))
            return false;
        // This process is expected to be in the list itself, so one match is not another copy.
        return ContarProcessos(nomes, NomeArquivo(Plataforma::CaminhoExecutavel())) > 1;
    } catch (const std::exception&) {
        return false;
    }
}

int EncerrarEmExecucao(int ASegundos)
{
    using namespace std::chrono;
    // A steady clock keeps the wait unaffected by changes to the system time.
    const auto limite = steady_clock::now() + seconds(ASegundos);
    bool pedido = false;
    for (;;) {
        if (!pedido) {
            // Asked once only: a second SIGTERM would cut the program short. A copy just
            // starting may not listen yet, so "not listening" is asked again until the end.
            const auto resposta = Plataforma::PedirEncerramento(NomeInstanciaGanvo);
            if (resposta == Plataforma::TPedidoEncerramento::SemInstancia) {
                std::puts("Nenhum Ganvo em execução.");
                return 0;
            }
            pedido = resposta == Plataforma::TPedidoEncerramento::Enviado;
        } else if (!Plataforma::InstanciaExiste(NomeInstanciaGanvo)) {
            std::puts("Ganvo encerrado.");
            return 0;
        }
        // Tested after the attempt, so even with 0 seconds one request is made.
        if (steady_clock::now() >= limite)
            break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Still false here means no request was ever delivered, which gets its own exit code.
    if (!pedido) {
        std::puts("O Ganvo em execução não atende ao pedido de encerramento (versão anterior?): feche-o pelo "
                  "ícone na área de notificação, em \"Fechar\".");
        return SaidaNaoAtende;
    }
    std::printf("O Ganvo ainda está em execução depois de %d segundos.\n", ASegundos);
    return SaidaAindaEmExecucao;
}
