#include "auxiliar.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Plataforma;

namespace {

const std::string NomeGanvo = "{A220BCFD-B143-49E9-9524-686B7B57210A}";

std::string NomeUnico()
{
    std::random_device Aleatorio;
    return "ganvo-teste-" + std::to_string(Aleatorio()) + "-" + std::to_string(Aleatorio());
}

std::string Maiusculas(std::string ATexto)
{
    for (auto& C : ATexto)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return ATexto;
}

std::string NomeDoArquivo(const std::string& ACaminho)
{
    return Auxiliar::Utf8(Auxiliar::Caminho(ACaminho).filename());
}

}  // namespace

// The program's own name, taken once per test process (the holder never lets it go).
TEST(Instancia, SegundaCriacaoNoMesmoLogonJaExiste)
{
    ASSERT_FALSE(JaExisteInstancia(NomeGanvo));
    // A second copy in the same logon, and a second try by the holder itself.
    Auxiliar::TProcessoAuxiliar Segundo({"--segunda-instancia", NomeGanvo});
    EXPECT_EQ(Segundo.Esperar(), 10);
    EXPECT_TRUE(JaExisteInstancia(NomeGanvo));
    // A different name is a different object.
    Auxiliar::TProcessoAuxiliar Outro({"--segunda-instancia", NomeUnico()});
    EXPECT_EQ(Outro.Esperar(), 20);
}

#ifndef _WIN32

// Without XDG_RUNTIME_DIR the lock files go to a private folder of the user's in /tmp.
TEST(Instancia, SemPastaDeExecucaoUsaPastaPrivadaEmTmp)
{
    const std::string Guardado = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    unsetenv("XDG_RUNTIME_DIR");
    const std::string Nome = NomeUnico();
    EXPECT_FALSE(JaExisteInstancia(Nome));
    EXPECT_TRUE(JaExisteInstancia(Nome));
    setenv("XDG_RUNTIME_DIR", Guardado.c_str(), 1);

    const std::string Pasta = "/tmp/ganvo-" + std::to_string(getuid());
    struct stat Info {};
    ASSERT_EQ(lstat(Pasta.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISDIR(Info.st_mode));
    EXPECT_EQ(Info.st_uid, getuid());
    EXPECT_EQ(Info.st_mode & 0777, 0700u);
    EXPECT_TRUE(Auxiliar::Existe(Pasta + "/" + Nome + ".lock"));
    unlink((Pasta + "/" + Nome + ".lock").c_str());
}

#endif

TEST(Instancia, NomeFicaComODonoAteEleTerminar)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::string Nome = NomeUnico();
    Auxiliar::TProcessoAuxiliar Dono({"--segurar-instancia", Nome, Pasta("pronto"), Pasta("parar")});
    ASSERT_TRUE(Auxiliar::EsperarArquivo(Pasta("pronto"), 30000));

    Auxiliar::TProcessoAuxiliar Enquanto({"--segunda-instancia", Nome});
    EXPECT_EQ(Enquanto.Esperar(), 10);

    Auxiliar::GravarBytes(Pasta("parar"), "");
    ASSERT_EQ(Dono.Esperar(), 20);
    // The system dropped it with its holder.
    Auxiliar::TProcessoAuxiliar Depois({"--segunda-instancia", Nome});
    EXPECT_EQ(Depois.Esperar(), 20);
}

// What GanvoCBC --encerrar and the installer rely on: the holder is seen without being taken
// and gets the request; a holder that takes no request is told apart; none, none.
TEST(Instancia, PedidoDeEncerramentoChegaAoDono)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::string Nome = NomeUnico();
    EXPECT_FALSE(InstanciaExiste(Nome));
    EXPECT_EQ(PedirEncerramento(Nome), TPedidoEncerramento::SemInstancia);

    Auxiliar::TProcessoAuxiliar Dono({"--atender-encerramento", Nome, Pasta("pronto")});
    ASSERT_TRUE(Auxiliar::EsperarArquivo(Pasta("pronto"), 30000));
    EXPECT_TRUE(InstanciaExiste(Nome));
    EXPECT_TRUE(InstanciaExiste(Nome));  // looking took nothing
    ASSERT_EQ(PedirEncerramento(Nome), TPedidoEncerramento::Enviado);
    EXPECT_EQ(Dono.Esperar(), 0);
    EXPECT_FALSE(InstanciaExiste(Nome));
    EXPECT_EQ(PedirEncerramento(Nome), TPedidoEncerramento::SemInstancia);
}

TEST(Instancia, DonoQueNaoAtendeEhDistinguido)
{
    const std::string Nome = NomeUnico();
#ifdef _WIN32
    // A holder with no event: an older GanvoCBC.
    Auxiliar::TPastaTemporaria Pasta;
    Auxiliar::TProcessoAuxiliar Dono({"--segurar-instancia", Nome, Pasta("pronto"), Pasta("parar")});
    ASSERT_TRUE(Auxiliar::EsperarArquivo(Pasta("pronto"), 30000));
    EXPECT_TRUE(InstanciaExiste(Nome));
    EXPECT_EQ(PedirEncerramento(Nome), TPedidoEncerramento::NaoAtende);
    Auxiliar::GravarBytes(Pasta("parar"), "");
    EXPECT_EQ(Dono.Esperar(), 20);
#else
    // A lock file held with no pid in it (an older GanvoCBC), or with a rubbish one.
    const std::string Trava = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + Nome + ".lock";
    for (const std::string Conteudo : {"", "x\n", "1\n", "99999999999\n"}) {
        Auxiliar::GravarBytes(Trava, Conteudo);
        const int Fd = open(Trava.c_str(), O_RDONLY);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(flock(Fd, LOCK_EX | LOCK_NB), 0);
        EXPECT_TRUE(InstanciaExiste(Nome)) << Conteudo;
        EXPECT_EQ(PedirEncerramento(Nome), TPedidoEncerramento::NaoAtende) << Conteudo;
        close(Fd);
        EXPECT_FALSE(InstanciaExiste(Nome)) << Conteudo;
    }
    unlink(Trava.c_str());
#endif
}

TEST(Processos, ListaTemOProprioExecutavelSemPasta)
{
    std::vector<std::string> Nomes{"lixo de antes"};
    ASSERT_TRUE(ListarProcessos(Nomes));
    EXPECT_EQ(std::count(Nomes.begin(), Nomes.end(), "lixo de antes"), 0);
    for (const auto& Nome : Nomes) {
        EXPECT_EQ(Nome.find('/'), std::string::npos) << Nome;
        EXPECT_EQ(Nome.find('\\'), std::string::npos) << Nome;
    }
    const std::string Proprio = Maiusculas(NomeDoArquivo(CaminhoExecutavel()));
    const auto Iguais = std::count_if(Nomes.begin(), Nomes.end(),
                                      [&](const std::string& N) { return Maiusculas(N) == Proprio; });
    EXPECT_GE(Iguais, 1) << Proprio;
}

namespace {

// A copy of this program under a name no other process has, longer than the 15 bytes the
// kernel keeps as a process's short name, and in mixed case.
struct TCopiaComNomeLongo {
    Auxiliar::TPastaTemporaria Pasta;
    std::string Nome;
    std::string Caminho;
    TCopiaComNomeLongo()
    {
        std::random_device Aleatorio;
        Nome = "GanvoCopiaDeTeste" + std::to_string(Aleatorio() % 1000000);
#ifdef _WIN32
        Nome += ".exe";
#endif
        Caminho = Pasta(Nome);
        std::filesystem::copy_file(Auxiliar::Caminho(CaminhoExecutavel()), Auxiliar::Caminho(Caminho));
    }
};

long Contar(const std::vector<std::string>& ANomes, const std::string& ANome)
{
    return static_cast<long>(std::count_if(ANomes.begin(), ANomes.end(), [&](const std::string& N) {
        return Maiusculas(N) == Maiusculas(ANome);
    }));
}

}  // namespace

TEST(Processos, CopiaEmExecucaoApareceComONomeInteiroEDepoisSome)
{
    TCopiaComNomeLongo Copia;
    Auxiliar::TPastaTemporaria Sinais;
    {
        Auxiliar::TProcessoAuxiliar Processo({"--segurar-instancia", NomeUnico(), Sinais("pronto"), Sinais("parar")},
                                             Copia.Caminho);
        ASSERT_TRUE(Auxiliar::EsperarArquivo(Sinais("pronto"), 30000));
        std::vector<std::string> Nomes;
        ASSERT_TRUE(ListarProcessos(Nomes));
        EXPECT_EQ(Contar(Nomes, Copia.Nome), 1);
        Auxiliar::GravarBytes(Sinais("parar"), "");
        EXPECT_EQ(Processo.Esperar(), 20);
    }
    std::vector<std::string> Nomes;
    ASSERT_TRUE(ListarProcessos(Nomes));
    EXPECT_EQ(Contar(Nomes, Copia.Nome), 0);
}

#ifndef _WIN32

// Another user's processes: their /proc/<pid>/exe cannot be read, yet they must be listed,
// with their full name when the kernel's short name is cut.
TEST(Processos, ProcessosDeOutroUsuarioSaoVistos)
{
    if (geteuid() != 0) {
        // Not root: pid 1 belongs to someone else (or to us); either way it is listed.
        std::vector<std::string> Nomes;
        ASSERT_TRUE(ListarProcessos(Nomes));
        const std::string Stat = Auxiliar::LerBytes("/proc/1/stat");
        const std::string Comm = Stat.substr(Stat.find('(') + 1, Stat.rfind(')') - Stat.find('(') - 1);
        EXPECT_TRUE(std::any_of(Nomes.begin(), Nomes.end(), [&](const std::string& N) { return N.starts_with(Comm); }))
            << Comm;
        return;
    }
    // Root: the copy runs as root and the list is made by a child that gave up root.
    TCopiaComNomeLongo Copia;
    Auxiliar::TPastaTemporaria Sinais;
    Auxiliar::TProcessoAuxiliar Processo({"--segurar-instancia", NomeUnico(), Sinais("pronto"), Sinais("parar")},
                                         Copia.Caminho);
    ASSERT_TRUE(Auxiliar::EsperarArquivo(Sinais("pronto"), 30000));

    int Tubo[2];
    ASSERT_EQ(pipe(Tubo), 0);
    const pid_t Filho = fork();
    ASSERT_GE(Filho, 0);
    if (Filho == 0) {
        close(Tubo[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        std::vector<std::string> Nomes;
        if (!ListarProcessos(Nomes))
            _exit(3);
        std::string Saida;
        for (const auto& N : Nomes)
            Saida += N + "\n";
        for (size_t Feito = 0; Feito < Saida.size();) {
            const ssize_t N = write(Tubo[1], Saida.data() + Feito, Saida.size() - Feito);
            if (N <= 0)
                _exit(4);
            Feito += static_cast<size_t>(N);
        }
        _exit(0);
    }
    close(Tubo[1]);
    std::string Saida = "\n";
    char Bloco[4096];
    for (ssize_t N; (N = read(Tubo[0], Bloco, sizeof Bloco)) > 0;)
        Saida.append(Bloco, static_cast<size_t>(N));
    close(Tubo[0]);
    int Estado = 0;
    waitpid(Filho, &Estado, 0);
    ASSERT_TRUE(WIFEXITED(Estado) && WEXITSTATUS(Estado) == 0) << Estado;

    EXPECT_NE(Saida.find("\n" + Copia.Nome + "\n"), std::string::npos) << Saida;
    Auxiliar::GravarBytes(Sinais("parar"), "");
    EXPECT_EQ(Processo.Esperar(), 20);
}

#endif
