/*
 * Locates the user's configuration folder, creates folder trees, and reads, rewrites or replaces
 * whole files. Reading and writing take the same non-blocking exclusive flock on the file itself,
 * so two programs that both use it cannot overlap, and the later one gets EArquivoOcupado at once
 * instead of waiting. The lock lasts as long as the descriptor, which TDescritor closes. The
 * folder functions report through their return value, the file functions by throwing.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Plataforma {

namespace {

// The error number is a parameter so that errno is read before the string building here can change
// it.
std::string ErroArquivo(const char* AAcao, const std::string& ACaminho, int AErrno)
{
    return std::string("Não foi possível ") + AAcao + " o arquivo \"" + ACaminho + "\": " + std::strerror(AErrno);
}

// Closes the descriptor on every way out.
struct TDescritor {
    int fd = -1;
    explicit TDescritor(int AFd) : fd(AFd) {}
    ~TDescritor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Two owners would close the same number twice, and by then it could belong to another file.
    TDescritor(const TDescritor&) = delete;
    TDescritor& operator=(const TDescritor&) = delete;
};

// "/etc/x.ini" gives "/etc", "/x.ini" gives "/", and a bare "x.ini" gives the current folder.
std::string PastaDe(const std::string& ACaminho)
{
    const auto barra = ACaminho.find_last_of('/');
    if (barra == std::string::npos)
        return ".";
    return barra == 0 ? "/" : ACaminho.substr(0, barra);
}

}  // namespace

// An empty result means that no home folder is known; the folder returned need not exist yet.
std::string PastaDadosAplicativo()
{
    // XDG: a relative XDG_CONFIG_HOME is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.config";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] != '\0')
        return std::string(pw->pw_dir) + "/.config";
    return {};
}

bool PastaExiste(const std::string& ACaminho)
{
    struct stat st {};
    return !ACaminho.empty() && ::stat(ACaminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b/c" is tried as "/a", "/a/b" and then whole; the search starts at 1 to pass over the root
// slash. A tree that already exists also returns true.
bool CriarPastas(const std::string& ACaminho)
{
    if (ACaminho.empty())
        return false;
    // mkdir -p: each prefix in turn; one that already exists is fine, the final check decides.
    for (size_t pos = ACaminho.find('/', 1); pos != std::string::npos; pos = ACaminho.find('/', pos + 1))
        ::mkdir(ACaminho.substr(0, pos).c_str(), 0777);
    ::mkdir(ACaminho.c_str(), 0777);
    return PastaExiste(ACaminho);
}

void SubstituirArquivo(const std::string& AOrigem, const std::string& ADestino)
{
    // The new file keeps the permissions an administrator gave the old one.
    struct stat st {};
    if (::stat(ADestino.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(AOrigem.c_str(), st.st_mode & 07777);
    // rename swaps the name in one step, so a reader finds the old file or the new one; both paths
    // must be on the same filesystem.
    if (::rename(AOrigem.c_str(), ADestino.c_str()) != 0)
        throw EErroPlataforma(ErroArquivo("substituir", ADestino, errno));
    // Make the new name itself durable.
    TDescritor pasta(::open(PastaDe(ADestino).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the replacement has already happened, so a failure here is not reported.
    if (pasta.fd >= 0)
        ::fsync(pasta.fd);
}

// nullopt means there is no such file; an empty file gives an empty string.
std::optional<std::string> LerArquivoExclusivo(const std::string& ACaminho)
{
    TDescritor arq(::open(ACaminho.c_str(), O_RDONLY | O_CLOEXEC));
    if (arq.fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw EErroPlataforma(ErroArquivo("abrir", ACaminho, errno));
    }
    if (::flock(arq.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw EArquivoOcupado(ErroArquivo("abrir", ACaminho, EBUSY));
        throw EErroPlataforma(ErroArquivo("abrir", ACaminho, errno));
    }
    struct stat st {};
    if (::fstat(arq.fd, &st) != 0)
        throw EErroPlataforma(ErroArquivo("ler", ACaminho, errno));
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(st.st_mode))
        throw EErroPlataforma(ErroArquivo("ler", ACaminho, EISDIR));
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t lidos = 0;
    while (lidos < bytes.size()) {
        const ssize_t n = ::read(arq.fd, bytes.data() + lidos, bytes.size() - lidos);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EErroPlataforma(ErroArquivo("ler", ACaminho, errno));
        }
        if (n == 0)  // shrunk meanwhile: keep what is there
            break;
        lidos += static_cast<size_t>(n);
    }
    bytes.resize(lidos);
    return bytes;
}

void GravarArquivoExclusivo(const std::string& ACaminho, std::string_view ABytes)
{
    // Lock before truncating, so that a file another program holds is never emptied.
    TDescritor arq(::open(ACaminho.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (arq.fd < 0)
        throw EErroPlataforma(ErroArquivo("criar", ACaminho, errno));
    if (::flock(arq.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw EArquivoOcupado(ErroArquivo("criar", ACaminho, EBUSY));
        throw EErroPlataforma(ErroArquivo("criar", ACaminho, errno));
    }
    if (::ftruncate(arq.fd, 0) != 0)
        throw EErroPlataforma(ErroArquivo("gravar", ACaminho, errno));
    size_t gravados = 0;
    while (gravados < ABytes.size()) {
        const ssize_t n = ::write(arq.fd, ABytes.data() + gravados, ABytes.size() - gravados);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EErroPlataforma(ErroArquivo("gravar", ACaminho, errno));
        }
        gravados += static_cast<size_t>(n);
    }
    if (::fsync(arq.fd) != 0)
        throw EErroPlataforma(ErroArquivo("gravar", ACaminho, errno));
    // Disarm the guard first: if close fails and throws, the destructor must not close the number
    // again. The result matters because some filesystems report a failed write only at close.
    const int fd = arq.fd;
    arq.fd = -1;
    if (::close(fd) != 0)
        throw EErroPlataforma(ErroArquivo("gravar", ACaminho, errno));
}

}  // namespace Plataforma
