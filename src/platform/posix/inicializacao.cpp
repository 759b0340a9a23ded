// Start at logon: an XDG autostart desktop entry, the counterpart of the HKLM Run value.
// Removing keeps the entry but disables it, as the Run value is kept but emptied.
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Plataforma {

namespace {

[[noreturn]] void Falhar(const std::string& AOperacao, const std::string& ACaminho, int AErro)
{
    throw EErroPlataforma(AOperacao + " \"" + ACaminho + "\": " + std::strerror(AErro));
}

// Creates the folder and its missing parents (the Run key is created when missing, too).
void GarantirPasta(const std::string& APasta)
{
    for (size_t Pos = 1; Pos <= APasta.size(); ++Pos) {
        if (Pos != APasta.size() && APasta[Pos] != '/')
            continue;
        const std::string Parte = APasta.substr(0, Pos);
        if (mkdir(Parte.c_str(), 0755) != 0 && errno != EEXIST)
            Falhar("Não foi possível criar a pasta", Parte, errno);
    }
    struct stat Info {};
    if (stat(APasta.c_str(), &Info) != 0)
        Falhar("Não foi possível acessar a pasta", APasta, errno);
    if (!S_ISDIR(Info.st_mode))
        Falhar("Não foi possível acessar a pasta", APasta, ENOTDIR);
}

// A string value of a desktop entry: "\" and control characters escaped.
std::string EscaparValor(std::string_view ATexto)
{
    std::string Saida;
    for (char C : ATexto) {
        switch (C) {
        case '\\': Saida += "\\\\"; break;
        case '\n': Saida += "\\n"; break;
        case '\r': Saida += "\\r"; break;
        case '\t': Saida += "\\t"; break;
        default: Saida.push_back(C);
        }
    }
    return Saida;
}

// The program as one quoted argument of Exec: inside the quotes '"', '`', '$' and '\' take a
// backslash, '%' is doubled (field codes), then the whole is escaped as a string value.
std::string ArgumentoExec(std::string_view ACaminho)
{
    std::string Citado = "\"";
    for (char C : ACaminho) {
        if (C == '"' || C == '`' || C == '$' || C == '\\')
            Citado.push_back('\\');
        if (C == '%')
            Citado.push_back('%');
        Citado.push_back(C);
    }
    Citado.push_back('"');
    return EscaparValor(Citado);
}

void GravarTudo(int AFd, std::string_view ABytes, const std::string& ATemporario, const std::string& ACaminho)
{
    while (!ABytes.empty()) {
        const ssize_t N = write(AFd, ABytes.data(), ABytes.size());
        if (N < 0) {
            if (errno == EINTR)
                continue;
            const int Erro = errno;
            close(AFd);
            unlink(ATemporario.c_str());
            Falhar("Não foi possível gravar", ACaminho, Erro);
        }
        ABytes.remove_prefix(static_cast<size_t>(N));
    }
}

}  // namespace

void GravarInicializacaoAutomatica(bool AAtivar, const std::string& ACaminhoExecutavel,
                                   const std::string& APastaAutostart)
{
    std::string Pasta = APastaAutostart.empty() ? std::string("/etc/xdg/autostart") : APastaAutostart;
    while (Pasta.size() > 1 && Pasta.back() == '/')
        Pasta.pop_back();
    const size_t Barra = ACaminhoExecutavel.rfind('/');
    const std::string Nome = Barra == std::string::npos ? ACaminhoExecutavel : ACaminhoExecutavel.substr(Barra + 1);
    if (Nome.empty())
        throw EErroPlataforma("Caminho do executável inválido: \"" + ACaminhoExecutavel + "\"");

    const std::string Conteudo = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=" + EscaparValor(Nome) + "\n"
                                 "Exec=" + ArgumentoExec(ACaminhoExecutavel) + "\n"
                                 "Terminal=false\n"
                                 "Hidden=" + (AAtivar ? "false" : "true") + "\n"
                                 "X-GNOME-Autostart-enabled=" + (AAtivar ? "true" : "false") + "\n";

    GarantirPasta(Pasta);
    const std::string Caminho = Pasta + "/" + Nome + ".desktop";
    // Written beside the entry and renamed over it, so a session never reads half an entry.
    const std::string Temporario = Caminho + ".tmp-" + std::to_string(getpid());
    const int Fd = open(Temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Fd < 0)
        Falhar("Não foi possível gravar", Caminho, errno);
    GravarTudo(Fd, Conteudo, Temporario, Caminho);
    // Autostart entries must be readable by every user's session whatever our umask.
    if (fchmod(Fd, 0644) != 0 || fsync(Fd) != 0) {
        const int Erro = errno;
        close(Fd);
        unlink(Temporario.c_str());
        Falhar("Não foi possível gravar", Caminho, Erro);
    }
    if (close(Fd) != 0) {
        const int Erro = errno;
        unlink(Temporario.c_str());
        Falhar("Não foi possível gravar", Caminho, Erro);
    }
    if (rename(Temporario.c_str(), Caminho.c_str()) != 0) {
        const int Erro = errno;
        unlink(Temporario.c_str());
        Falhar("Não foi possível gravar", Caminho, Erro);
    }
}

}  // namespace Plataforma
