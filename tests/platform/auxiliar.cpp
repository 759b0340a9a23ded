/*
 * Gives the platform tests UTF-8 path conversion, whole-file reads and writes, temporary folders
 * and child processes. The file helpers take UTF-8 strings and turn them into paths through
 * Caminho. The process class has two bodies, one over Win32 handles and one over posix_spawn and
 * waitpid, with the same contract: Esperar collects the exit code and sets FTerminou, and the
 * destructor kills a child whose code was not collected. Tests usually synchronise with a child
 * through files, which EsperarArquivo polls for.
 */
#include "auxiliar.h"

#include "platform/platform.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace Auxiliar {

fs::path Caminho(const std::string& AUtf8)
{
    return fs::path(std::u8string(AUtf8.begin(), AUtf8.end()));
}

std::string Utf8(const fs::path& ACaminho)
{
    const std::u8string Texto = ACaminho.u8string();
    return std::string(Texto.begin(), Texto.end());
}

TPastaTemporaria::TPastaTemporaria()
{
    std::random_device Aleatorio;
    // create_directory returns false when the folder is already there, so a name collision just
    // draws another number; real errors throw at once.
    for (int Tentativa = 0; Tentativa < 100; ++Tentativa) {
        const fs::path Pasta = fs::temp_directory_path() / ("ganvo-teste-" + std::to_string(Aleatorio()));
        if (fs::create_directory(Pasta)) {
            FPasta = Pasta;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TPastaTemporaria::~TPastaTemporaria()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Erro;
    fs::remove_all(FPasta, Erro);
}

std::string TPastaTemporaria::operator()(const std::string& ANome) const
{
    return ANome.empty() ? Utf8(FPasta) : Utf8(FPasta / Caminho(ANome));
}

void GravarBytes(const std::string& ACaminho, const std::string& ABytes)
{
    std::ofstream Arquivo(Caminho(ACaminho), std::ios::binary | std::ios::trunc);
    Arquivo.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
    // Flushing here turns a failed open or write into an exception; left to the stream's
    // destructor, the error would go unnoticed.
    if (!Arquivo.flush())
        throw std::runtime_error("cannot write " + ACaminho);
}

std::string LerBytes(const std::string& ACaminho)
{
    std::ifstream Arquivo(Caminho(ACaminho), std::ios::binary);
    if (!Arquivo)
        throw std::runtime_error("cannot read " + ACaminho);
    return {std::istreambuf_iterator<char>(Arquivo), std::istreambuf_iterator<char>()};
}

bool Existe(const std::string& ACaminho)
{
    std::error_code Erro;
    return fs::exists(Caminho(ACaminho), Erro);
}

bool EsperarArquivo(const std::string& ACaminho, int AMilissegundos)
{
    return EsperarAte([&] { return Existe(ACaminho); }, AMilissegundos);
}

#ifdef _WIN32

namespace {

std::wstring Largo(const std::string& AUtf8)
{
    const fs::path P = Caminho(AUtf8);
    return P.wstring();
}

// Quoting for CommandLineToArgvW / the C runtime's argument parser.
std::wstring Citar(const std::wstring& AArgumento)
{
    std::wstring Saida = L"\"";
    size_t Barras = 0;
    for (wchar_t C : AArgumento) {
        if (C == L'\\') {
            ++Barras;
            continue;
        }
        // Backslashes are special only before a quote, so they are held back until the next
        // character is known. One backslash followed by a quote becomes three and the quote; one
        // followed by a letter stays single.
        if (C == L'"')
            Saida.append(Barras * 2 + 1, L'\\');
        else
            Saida.append(Barras, L'\\');
        Barras = 0;
        Saida.push_back(C);
    }
    Saida.append(Barras * 2, L'\\');
    Saida.push_back(L'"');
    return Saida;
}

}  // namespace

TProcessoAuxiliar::TProcessoAuxiliar(const std::vector<std::string>& AArgumentos, const std::string& APrograma)
{
    const std::wstring Programa = Largo(APrograma.empty() ? Plataforma::CaminhoExecutavel() : APrograma);
    std::wstring Linha = Citar(Programa);
    for (const auto& A : AArgumentos)
        Linha += L" " + Citar(Largo(A));
    STARTUPINFOW Inicio{};
    Inicio.cb = sizeof(Inicio);
    PROCESS_INFORMATION Info{};
    // CreateProcessW may write into the command line, hence the mutable buffer from data().
    if (!CreateProcessW(Programa.c_str(), Linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Inicio, &Info))
        throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    CloseHandle(Info.hThread);
    FAlca = Info.hProcess;
    FId = Info.dwProcessId;
}

TProcessoAuxiliar::~TProcessoAuxiliar()
{
    if (!FTerminou) {
        // Termination is asynchronous; waiting lets the process release its files before the
        // test's folders are removed.
        TerminateProcess(FAlca, 99);
        WaitForSingleObject(FAlca, 10000);
    }
    CloseHandle(FAlca);
}

int TProcessoAuxiliar::Esperar(int AMilissegundos)
{
    // A timeout leaves FTerminou false, so the caller may wait again and the destructor still ends
    // the child.
    if (WaitForSingleObject(FAlca, static_cast<DWORD>(AMilissegundos)) != WAIT_OBJECT_0)
        return -1;
    DWORD Codigo = 0;
    GetExitCodeProcess(FAlca, &Codigo);
    FTerminou = true;
    return static_cast<int>(Codigo);
}

#else

TProcessoAuxiliar::TProcessoAuxiliar(const std::vector<std::string>& AArgumentos, const std::string& APrograma)
{
    const std::string Programa = APrograma.empty() ? Plataforma::CaminhoExecutavel() : APrograma;
    std::vector<std::string> Textos{Programa};
    Textos.insert(Textos.end(), AArgumentos.begin(), AArgumentos.end());
    std::vector<char*> Argv;
    // Pointers are taken only once Textos is complete, since growing the vector could move the
    // strings they point into.
    for (auto& T : Textos)
        Argv.push_back(T.data());
    Argv.push_back(nullptr);
    pid_t Pid = 0;
    const int Erro = posix_spawn(&Pid, Programa.c_str(), nullptr, nullptr, Argv.data(), environ);
    if (Erro != 0)
        throw std::runtime_error("posix_spawn failed: " + std::to_string(Erro));
    FId = Pid;
}

TProcessoAuxiliar::~TProcessoAuxiliar()
{
    // Once the child is reaped its pid may be reused, so the signal goes out only while it is
    // uncollected. waitpid then clears the zombie.
    if (!FTerminou) {
        kill(static_cast<pid_t>(FId), SIGKILL);
        waitpid(static_cast<pid_t>(FId), nullptr, 0);
    }
}

int TProcessoAuxiliar::Esperar(int AMilissegundos)
{
    int Estado = 0;
    // WNOHANG makes each poll return at once. The successful poll also reaps the child, so its
    // status can be collected only once.
    const bool Terminou = EsperarAte(
        [&] { return waitpid(static_cast<pid_t>(FId), &Estado, WNOHANG) == static_cast<pid_t>(FId); },
        AMilissegundos);
    if (!Terminou)
        return -1;
    FTerminou = true;
    // Death by signal maps to 128 plus its number, as shells do: SIGKILL, 9, gives 137.
    return WIFEXITED(Estado) ? WEXITSTATUS(Estado) : 128 + WTERMSIG(Estado);
}

#endif

}  // namespace Auxiliar
