// Small helpers shared by the platform tests, on Linux and under Wine alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace Auxiliar {

// UTF-8 paths as std::filesystem wants them on both systems (MinGW reads a plain
// std::string in the ANSI code page).
std::filesystem::path Caminho(const std::string& AUtf8);
std::string Utf8(const std::filesystem::path& ACaminho);

// A fresh folder, removed with everything in it at the end of the test.
class TPastaTemporaria {
public:
    TPastaTemporaria();
    ~TPastaTemporaria();
    TPastaTemporaria(const TPastaTemporaria&) = delete;
    TPastaTemporaria& operator=(const TPastaTemporaria&) = delete;
    // The folder, or a path inside it.
    std::string operator()(const std::string& ANome = {}) const;

private:
    std::filesystem::path FPasta;
};

void GravarBytes(const std::string& ACaminho, const std::string& ABytes);
std::string LerBytes(const std::string& ACaminho);
bool Existe(const std::string& ACaminho);

// This test program (or a copy of it at APrograma) started again with AArgumentos; see
// principal.cpp for the roles it plays.
class TProcessoAuxiliar {
public:
    explicit TProcessoAuxiliar(const std::vector<std::string>& AArgumentos, const std::string& APrograma = {});
    ~TProcessoAuxiliar();
    TProcessoAuxiliar(const TProcessoAuxiliar&) = delete;
    TProcessoAuxiliar& operator=(const TProcessoAuxiliar&) = delete;
    // Exit code; -1 when it did not end within the time.
    int Esperar(int AMilissegundos = 30000);

private:
    long long FId = 0;
    void* FAlca = nullptr;
    bool FTerminou = false;
};

// Waits for a condition, polling, up to AMilissegundos.
template <typename F>
bool EsperarAte(F ACondicao, int AMilissegundos = 10000)
{
    const auto Fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilissegundos);
    while (!ACondicao()) {
        if (std::chrono::steady_clock::now() > Fim)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
bool EsperarArquivo(const std::string& ACaminho, int AMilissegundos = 10000);

}  // namespace Auxiliar
