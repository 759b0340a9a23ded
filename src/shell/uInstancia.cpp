#include "shell/uInstancia.h"

#include "platform/platform.h"

#include <algorithm>

namespace {

bool IguaisSemCaixa(const std::string& A, const std::string& B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return minuscula(x) == minuscula(y);
           });
}

std::string NomeArquivo(const std::string& ACaminho)
{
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
        return ContarProcessos(nomes, NomeArquivo(Plataforma::CaminhoExecutavel())) > 1;
    } catch (const std::exception&) {
        return false;
    }
}
