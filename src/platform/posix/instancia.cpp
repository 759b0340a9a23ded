// Single instance and the process list. The lock file stands in for Windows' named mutex:
// the kernel drops an flock when its holder ends, however it ends.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Plataforma {

namespace {

// The user's own runtime folder: the logon-local namespace of the lock files.
std::string PastaExecucao()
{
    if (const char* Xdg = std::getenv("XDG_RUNTIME_DIR"); Xdg && *Xdg == '/')
        return Xdg;
    const std::string Pasta = "/tmp/ganvo-" + std::to_string(getuid());
    if (mkdir(Pasta.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    // Someone else may have made it first in the shared /tmp: only our own private folder will do.
    struct stat Info {};
    if (lstat(Pasta.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode) || Info.st_uid != getuid() ||
        (Info.st_mode & 077) != 0)
        return {};
    return Pasta;
}

// A mutex name may hold any character but "\"; a file name may not hold "/".
std::string NomeArquivoTrava(const std::string& ANome)
{
    std::string Nome;
    for (char C : ANome)
        Nome.push_back(C == '/' || C == '\0' ? '_' : C);
    return Nome + ".lock";
}

std::string LerArquivoPequeno(const std::string& ACaminho)
{
    std::ifstream Arquivo(ACaminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(Arquivo), std::istreambuf_iterator<char>()};
}

std::string NomeBase(std::string_view ACaminho)
{
    const size_t Barra = ACaminho.rfind('/');
    return std::string(Barra == std::string_view::npos ? ACaminho : ACaminho.substr(Barra + 1));
}

// The executable's file name of one process. /proc/<pid>/exe names it exactly, but only for
// our own processes unless we are root; for the others argv[0] gives the full name when it
// agrees with the kernel's "comm" (the name the process was started under, cut to 15 bytes),
// and "comm" alone is the last resort. An empty result means the process is gone or is a
// kernel thread.
std::string NomeProcesso(const std::string& APasta)
{
    char Alvo[PATH_MAX];
    const ssize_t N = readlink((APasta + "/exe").c_str(), Alvo, sizeof(Alvo));
    if (N > 0) {
        std::string Caminho(Alvo, static_cast<size_t>(N));
        constexpr std::string_view Apagado = " (deleted)";
        if (Caminho.size() > Apagado.size() && Caminho.ends_with(Apagado))
            Caminho.resize(Caminho.size() - Apagado.size());
        return NomeBase(Caminho);
    }

    // /proc/<pid>/stat: "pid (comm) state ..."; comm may itself hold ")" and blanks.
    const std::string Stat = LerArquivoPequeno(APasta + "/stat");
    const size_t Abre = Stat.find('(');
    const size_t Fecha = Stat.rfind(')');
    if (Abre == std::string::npos || Fecha == std::string::npos || Fecha < Abre)
        return {};
    const std::string Comm = Stat.substr(Abre + 1, Fecha - Abre - 1);
    // Kernel threads (PF_KTHREAD in the ninth field) run no executable file.
    unsigned long Bandeiras = 0;
    if (std::sscanf(Stat.c_str() + Fecha + 1, " %*c %*d %*d %*d %*d %*d %lu", &Bandeiras) == 1 &&
        (Bandeiras & 0x00200000UL) != 0)
        return {};

    const std::string Cmdline = LerArquivoPequeno(APasta + "/cmdline");
    const std::string Argv0 = NomeBase(Cmdline.substr(0, Cmdline.find('\0')));
    if (!Argv0.empty() && !Comm.empty() && Argv0.compare(0, Comm.size(), Comm) == 0)
        return Argv0;
    return Comm;
}

}  // namespace

bool JaExisteInstancia(const std::string& ANome)
{
    const std::string Pasta = PastaExecucao();
    if (Pasta.empty())
        return false;
    const std::string Caminho = Pasta + "/" + NomeArquivoTrava(ANome);
    const int Fd = open(Caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0)
        return false;
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0) {
        // Ours now: the descriptor stays open for the process's life. The pid inside is where
        // an end request is sent.
        const std::string Pid = std::to_string(getpid()) + "\n";
        if (ftruncate(Fd, 0) == 0 && write(Fd, Pid.data(), Pid.size()) < 0) {
            // Without it the holder only takes no end request.
        }
        return false;
    }
    const bool Existe = errno == EWOULDBLOCK;
    close(Fd);
    return Existe;
}

namespace {

// Whether process APid has the file ACaminho open: the pid in a lock file may have been left
// there by an earlier holder (an older copy writes none), and been given to another process.
bool TemAberto(pid_t APid, const std::string& ACaminho)
{
    char Real[PATH_MAX];
    if (!realpath(ACaminho.c_str(), Real))
        return false;
    const std::string Pasta = "/proc/" + std::to_string(APid) + "/fd";
    DIR* Descritores = opendir(Pasta.c_str());
    if (!Descritores)
        return false;
    bool Achou = false;
    while (const dirent* Entrada = readdir(Descritores)) {
        char Alvo[PATH_MAX];
        const ssize_t N = readlink((Pasta + "/" + Entrada->d_name).c_str(), Alvo, sizeof(Alvo));
        if (N > 0 && std::string_view(Alvo, static_cast<size_t>(N)) == Real) {
            Achou = true;
            break;
        }
    }
    closedir(Descritores);
    return Achou;
}

// Whether the lock file of ANome is held, and the holder's pid (0 when it says none we trust).
bool LerTrava(const std::string& ANome, pid_t& APid)
{
    APid = 0;
    const std::string Pasta = PastaExecucao();
    if (Pasta.empty())
        return false;
    const std::string Caminho = Pasta + "/" + NomeArquivoTrava(ANome);
    const int Fd = open(Caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0)
        return false;
    if (flock(Fd, LOCK_SH | LOCK_NB) == 0) {
        close(Fd);  // free: no holder
        return false;
    }
    const bool Presa = errno == EWOULDBLOCK;
    char Texto[32] = {};
    const ssize_t N = read(Fd, Texto, sizeof(Texto) - 1);
    close(Fd);
    if (N > 0) {
        char* Fim = nullptr;
        const long Valor = std::strtol(Texto, &Fim, 10);
        if (Fim != Texto && (*Fim == '\n' || *Fim == '\0') && Valor > 1 && Valor <= INT_MAX &&
            TemAberto(static_cast<pid_t>(Valor), Caminho))
            APid = static_cast<pid_t>(Valor);
    }
    return Presa;
}

}  // namespace

bool InstanciaExiste(const std::string& ANome)
{
    pid_t Pid = 0;
    return LerTrava(ANome, Pid);
}

TPedidoEncerramento PedirEncerramento(const std::string& ANome)
{
    pid_t Pid = 0;
    if (!LerTrava(ANome, Pid))
        return TPedidoEncerramento::SemInstancia;
    if (Pid == 0 || kill(Pid, SIGTERM) != 0)
        return TPedidoEncerramento::NaoAtende;
    return TPedidoEncerramento::Enviado;
}

void* CriarPedidoEncerramento(const std::string&) { return nullptr; }

bool ListarProcessos(std::vector<std::string>& ANomes)
{
    DIR* Proc = opendir("/proc");
    if (!Proc)
        return false;
    std::vector<std::string> Nomes;
    while (const dirent* Entrada = readdir(Proc)) {
        const char* P = Entrada->d_name;
        if (*P < '1' || *P > '9' || std::strspn(P, "0123456789") != std::strlen(P))
            continue;
        std::string Nome = NomeProcesso(std::string("/proc/") + P);
        if (!Nome.empty())
            Nomes.push_back(std::move(Nome));
    }
    closedir(Proc);
    if (Nomes.empty())
        return false;
    ANomes = std::move(Nomes);
    return true;
}

}  // namespace Plataforma
