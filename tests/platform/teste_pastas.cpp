/*
 * Checks the platform layer's folder, file and secret calls against the real file system, each
 * test that writes files working in its own temporary folder. Folder and replace tests check
 * results on disk, while lock tests let a second holder keep the file and look for an
 * EErroPlataforma that names the path. The secret tests send text through ProtegerSegredo and back
 * through AbrirSegredo with a key file given by path. Some tests are built for Windows or for the
 * other systems only, because the expected folders, links and permissions differ.
 */
#include "auxiliar.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace Plataforma;

namespace {

// True only if the action throws an EErroPlataforma whose text contains the path. No exception
// gives false, and an exception of another type passes through and fails the test.
bool MensagemNomeia(const std::function<void()>& AAcao, const std::string& ACaminho)
{
    try {
        AAcao();
    } catch (const EErroPlataforma& E) {
        return std::string(E.what()).find(ACaminho) != std::string::npos;
    }
    return false;
}

// Holds a file the way another program would: Windows without sharing, Linux with an flock.
class TOutroPrograma {
public:
    explicit TOutroPrograma(const std::string& ACaminho)
    {
#ifdef _WIN32
        // Share mode 0 makes later opens fail until this handle is closed, even from the same
        // process. OPEN_EXISTING means that the file must be there before the object is built.
        FAlca = CreateFileW(Auxiliar::Caminho(ACaminho).wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
        // EXPECT and not ASSERT, because ASSERT returns a void expression, which a constructor
        // does not allow.
        EXPECT_NE(FAlca, INVALID_HANDLE_VALUE);
#else
        FFd = open(ACaminho.c_str(), O_RDONLY);
        EXPECT_GE(FFd, 0);
        // A flock belongs to the open file description, so a second open in this same process
        // conflicts with it just as another program's would. It is advisory: it stops only code
        // that asks for a lock too.
        EXPECT_EQ(flock(FFd, LOCK_EX), 0);
#endif
    }
    ~TOutroPrograma()
    {
#ifdef _WIN32
        CloseHandle(FAlca);
#else
        // Closing the only descriptor also drops the flock, so the end of the object's scope frees
        // the file.
        close(FFd);
#endif
    }

private:
#ifdef _WIN32
    HANDLE FAlca = INVALID_HANDLE_VALUE;
#else
    int FFd = -1;
#endif
};

}  // namespace

#ifdef _WIN32

// Meant for the throw-away Wine prefix: a KZM folder with files in it is never removed.
TEST(Pastas, AppDataRoamingComKzmCriadaQuandoFalta)
{
    const std::string AppData = PastaDadosAplicativo();
    ASSERT_FALSE(AppData.empty());
    EXPECT_TRUE(PastaExiste(AppData)) << AppData;
    // The roaming folder, not the local or the common one.
    EXPECT_NE(AppData.find("AppData\\Roaming"), std::string::npos) << AppData;

    const std::string Kzm = AppData + "\\KZM";
    // Starts from a missing folder, or CriarPastas below would have nothing to create.
    // RemoveDirectoryW refuses a folder with content, and the ASSERT then ends the test.
    if (PastaExiste(Kzm)) {
        ASSERT_TRUE(RemoveDirectoryW(Auxiliar::Caminho(Kzm).wstring().c_str())) << Kzm;
    }
    ASSERT_FALSE(PastaExiste(Kzm));
    EXPECT_TRUE(CriarPastas(Kzm));
    EXPECT_TRUE(PastaExiste(Kzm));
    EXPECT_TRUE(CriarPastas(Kzm));  // already there: still fine
}

#else

TEST(Pastas, DadosDoAplicativoSegueXdg)
{
    const char* Antes = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. After this, Antes serves
    // only to tell an unset variable from a set one.
    const std::string Guardado = Antes ? Antes : "";
    setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(PastaDadosAplicativo(), "/srv/config");
    setenv("XDG_CONFIG_HOME", "relativo", 1);  // not absolute: ignored
    // The fallback is built from HOME, so without a usable HOME there is nothing to compare with.
    if (const char* Home = std::getenv("HOME"); Home && *Home) {
        EXPECT_EQ(PastaDadosAplicativo(), std::string(Home) + "/.config");
    }
    // The environment is shared by the whole process, so it is put back for later tests. The
    // checks above are EXPECTs, which do not return early and so cannot skip this.
    if (Antes)
        setenv("XDG_CONFIG_HOME", Guardado.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(Pastas, LigacaoParaPastaConta)
{
    Auxiliar::TPastaTemporaria Pasta;
    ASSERT_TRUE(CriarPastas(Pasta("real")));
    // PastaExiste must look at the target of the link, not at the link itself, for the check below
    // to hold.
    std::filesystem::create_directory_symlink(Auxiliar::Caminho(Pasta("real")), Auxiliar::Caminho(Pasta("ligacao")));
    EXPECT_TRUE(PastaExiste(Pasta("ligacao")));
}

#endif

TEST(Pastas, CriarPastasComPaisEFalhaSobreArquivo)
{
    Auxiliar::TPastaTemporaria Pasta;
    // Several levels are missing at once, and one name has a blank and a letter outside ASCII, so
    // both the creation of parents and the UTF-8 conversion are exercised.
    const std::string Funda = Auxiliar::Utf8(Auxiliar::Caminho(Pasta()) / "a" / "b ç" / "KZM");
    EXPECT_FALSE(PastaExiste(Funda));
    EXPECT_TRUE(CriarPastas(Funda));
    EXPECT_TRUE(PastaExiste(Funda));

    Auxiliar::GravarBytes(Pasta("arquivo"), "x");
    // The name exists but is a regular file, so it does not count as a folder.
    EXPECT_FALSE(PastaExiste(Pasta("arquivo")));
    EXPECT_FALSE(PastaExiste(Pasta("nada")));
    // A regular file stands where a parent folder is needed. The answer is false, not an
    // exception, as it is for the empty path.
    EXPECT_FALSE(CriarPastas(Auxiliar::Utf8(Auxiliar::Caminho(Pasta("arquivo")) / "KZM")));
    EXPECT_FALSE(CriarPastas(""));
}

TEST(Arquivos, SubstituirTrocaOConteudoDeUmaVez)
{
    Auxiliar::TPastaTemporaria Pasta;
    Auxiliar::GravarBytes(Pasta("config.ini"), "antigo");
    Auxiliar::GravarBytes(Pasta("config.ini.novo"), "novo");
    SubstituirArquivo(Pasta("config.ini.novo"), Pasta("config.ini"));
    EXPECT_EQ(Auxiliar::LerBytes(Pasta("config.ini")), "novo");
    EXPECT_FALSE(Auxiliar::Existe(Pasta("config.ini.novo")));
    // The source is missing, yet the message must name the destination, config.ini.
    EXPECT_TRUE(MensagemNomeia([&] { SubstituirArquivo(Pasta("nada"), Pasta("config.ini")); }, Pasta("config.ini")));
    // The failed call must leave the destination with its earlier content.
    EXPECT_EQ(Auxiliar::LerBytes(Pasta("config.ini")), "novo");
}

TEST(Arquivos, LerEGravarExclusivo)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::string Caminho = Pasta("config.ini");
    // A missing file is an ordinary answer, nullopt, while a file held by someone else throws, as
    // the next test shows.
    EXPECT_EQ(LerArquivoExclusivo(Caminho), std::nullopt);
    // The explicit length is needed because of the NUL: built from the bare literal, the string
    // would stop after two bytes.
    const std::string Bytes("\x78\x9C\0\xFF fim", 7);
    GravarArquivoExclusivo(Caminho, Bytes);
    EXPECT_EQ(LerArquivoExclusivo(Caminho), Bytes);
    // Five bytes over seven: if the old length were kept, two old bytes would follow "curto".
    GravarArquivoExclusivo(Caminho, "curto");
    EXPECT_EQ(LerArquivoExclusivo(Caminho), "curto");
}

TEST(Arquivos, ArquivoPresoPorOutroProgramaNaoSeLeNemSeEstraga)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::string Caminho = Pasta("config.ini");
    GravarArquivoExclusivo(Caminho, "conteudo");
    {
        // Holds the file only to the end of this block, so that the read after it can succeed.
        TOutroPrograma Outro(Caminho);
        EXPECT_TRUE(MensagemNomeia([&] { (void)LerArquivoExclusivo(Caminho); }, Caminho));
        // The refusal must come before the file is cut to zero length. The read after the block
        // would otherwise not find "conteudo".
        EXPECT_TRUE(MensagemNomeia([&] { GravarArquivoExclusivo(Caminho, "outro"); }, Caminho));
    }
    EXPECT_EQ(LerArquivoExclusivo(Caminho), "conteudo");
}

TEST(Segredo, ProtegidoNaoMostraOSegredoEAbreDeVolta)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::string Chave = Pasta("chave");
    const std::string Segredo = "masterkey ção";
    const std::string Protegido = ProtegerSegredo(Segredo, Chave);
    EXPECT_EQ(Protegido.find("masterkey"), std::string::npos);
    for (char C : Protegido)
        EXPECT_TRUE(C >= 0x20 && C < 0x7F) << Protegido;  // printable: it goes into a text setting
    EXPECT_EQ(AbrirSegredo(Protegido, Chave), Segredo);
    EXPECT_EQ(AbrirSegredo(ProtegerSegredo("", Chave), Chave), "");

    // One changed character and it no longer opens.
    std::string Alterado = Protegido;
    // A character just past the middle. The index is valid only for a protected text of at least
    // seven characters.
    char& C = Alterado[Alterado.size() / 2 + 3];
    // Picks a letter that differs from the present one: 'A' becomes 'B', and any other character
    // becomes 'A'.
    C = C == 'A' ? 'B' : 'A';
    EXPECT_THROW((void)AbrirSegredo(Alterado, Chave), EErroPlataforma);
    EXPECT_THROW((void)AbrirSegredo("texto qualquer", Chave), EErroPlataforma);
}

#ifndef _WIN32

TEST(Segredo, ChaveSoDoDonoEOutraChaveNaoAbre)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::string Protegido = ProtegerSegredo("masterkey", Pasta("chave"));
    // ProtegerSegredo has created the key file by now. The mask keeps the nine read, write and
    // execute bits, which must be exactly 0600.
    EXPECT_EQ(std::filesystem::status(Auxiliar::Caminho(Pasta("chave"))).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(ProtegerSegredo("masterkey", Pasta("chave")), Protegido);  // a fresh nonce each time
    (void)ProtegerSegredo("x", Pasta("outra"));
    // The call above created "outra", so this is the case of a wrong key, and the next line is
    // that of a missing key file.
    EXPECT_THROW((void)AbrirSegredo(Protegido, Pasta("outra")), EErroPlataforma);
    EXPECT_THROW((void)AbrirSegredo(Protegido, Pasta("ausente")), EErroPlataforma);
}

#endif
