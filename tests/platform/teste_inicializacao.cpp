/*
 * Checks GravarInicializacaoAutomatica by reading back what it stored, through the registry on
 * Windows and through a desktop entry file elsewhere. LerRun and LerEntrada fetch the stored form
 * and the tests compare it in detail, including terminators and escapes. Automatic start is
 * switched on first and then off, because switching off has to keep the entry and only neutralise
 * it. The desktop entry tests pass a temporary folder as the third argument, which keeps them out
 * of the user's own autostart folder.
 */
#include "auxiliar.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <map>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Plataforma;

#ifdef _WIN32

namespace {

// The defaults describe a value that was not found; Existe turns true only after a successful
// query.
struct TValorRun {
    bool Existe = false;
    DWORD Tipo = 0;
    std::wstring Dados;
    DWORD Bytes = 0;
};

// The unnamed value of HKLM\...\Run, read back as the system holds it.
TValorRun LerRun()
{
    TValorRun Valor;
    HKEY Chave = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_QUERY_VALUE,
                      &Chave) != ERROR_SUCCESS)
        return Valor;
    wchar_t Buffer[1024] = {};
    // Goes in as the buffer's capacity in bytes and comes back as the size of the stored data.
    Valor.Bytes = sizeof(Buffer);
    if (RegQueryValueExW(Chave, nullptr, nullptr, &Valor.Tipo, reinterpret_cast<BYTE*>(Buffer), &Valor.Bytes) ==
        ERROR_SUCCESS) {
        Valor.Existe = true;
        // The length comes from the byte count, not from a search for the null, so a stored
        // terminator stays visible to the test.
        Valor.Dados.assign(Buffer, Valor.Bytes / sizeof(wchar_t));
    }
    RegCloseKey(Chave);
    return Valor;
}

}  // namespace

// Meant for the throw-away Wine prefix: it changes the machine's Run key.
TEST(InicializacaoAutomatica, ValorPadraoDaChaveRunGravadoEEsvaziado)
{
    const std::string Exe = "C:\\Program Files\\KZM Sistemas\\Ganvo Ação\\GanvoCBC.exe";
    GravarInicializacaoAutomatica(true, Exe);
    TValorRun Valor = LerRun();
    ASSERT_TRUE(Valor.Existe);
    EXPECT_EQ(Valor.Tipo, static_cast<DWORD>(REG_SZ));
    // The path as it stands, no quotes, stored with its terminating null.
    EXPECT_EQ(Valor.Dados, std::wstring(L"C:\\Program Files\\KZM Sistemas\\Ganvo A\u00E7\u00E3o\\GanvoCBC.exe") + L'\0');

    GravarInicializacaoAutomatica(false, Exe);
    Valor = LerRun();
    ASSERT_TRUE(Valor.Existe);  // kept, only emptied
    EXPECT_EQ(Valor.Tipo, static_cast<DWORD>(REG_SZ));
    // An emptied string value still holds its terminating null, hence one character and not zero.
    EXPECT_EQ(Valor.Dados, std::wstring(1, L'\0'));
}

#else

namespace {

// The keys of a desktop entry's main group.
std::map<std::string, std::string> LerEntrada(const std::string& ACaminho)
{
    std::map<std::string, std::string> Chaves;
    const std::string Texto = Auxiliar::LerBytes(ACaminho);
    EXPECT_EQ(Texto.rfind("[Desktop Entry]\n", 0), 0u) << Texto;
    size_t Inicio = 0;
    while (Inicio < Texto.size()) {
        // A last line without a newline runs to the end of the text.
        size_t Fim = Texto.find('\n', Inicio);
        if (Fim == std::string::npos)
            Fim = Texto.size();
        const std::string Linha = Texto.substr(Inicio, Fim - Inicio);
        Inicio = Fim + 1;
        // Splitting at the first equals sign leaves later ones in the value. Lines without one,
        // such as the group header, are skipped.
        const size_t Igual = Linha.find('=');
        if (Igual != std::string::npos) {
            // emplace refuses a key already present, so a duplicate fails the test instead of
            // hiding behind the first.
            EXPECT_TRUE(Chaves.emplace(Linha.substr(0, Igual), Linha.substr(Igual + 1)).second) << Linha;
        }
    }
    return Chaves;
}

}  // namespace

TEST(InicializacaoAutomatica, EntradaAutostartAtivadaEDepoisDesativadaMasMantida)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::string Autostart = Pasta("xdg/autostart");  // missing: created, as the Run key is
    GravarInicializacaoAutomatica(true, "/opt/KZM Sistemas/GanvoCBC", Autostart);
    const std::string Entrada = Autostart + "/GanvoCBC.desktop";
    auto Chaves = LerEntrada(Entrada);
    // Indexing a missing key yields an empty string, so an absent key fails its comparison too.
    EXPECT_EQ(Chaves["Type"], "Application");
    EXPECT_EQ(Chaves["Name"], "GanvoCBC");
    EXPECT_EQ(Chaves["Exec"], "\"/opt/KZM Sistemas/GanvoCBC\"");
    EXPECT_EQ(Chaves["Hidden"], "false");
    EXPECT_EQ(Chaves["X-GNOME-Autostart-enabled"], "true");
    // Owner may read and write, everyone else only read; the mask drops the file type and special
    // bits.
    EXPECT_EQ(std::filesystem::status(Auxiliar::Caminho(Entrada)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));

    GravarInicializacaoAutomatica(false, "/opt/KZM Sistemas/GanvoCBC", Autostart);
    Chaves = LerEntrada(Entrada);
    EXPECT_EQ(Chaves["Exec"], "\"/opt/KZM Sistemas/GanvoCBC\"");
    EXPECT_EQ(Chaves["Hidden"], "true");
    EXPECT_EQ(Chaves["X-GNOME-Autostart-enabled"], "false");

    // Nothing else left in the folder (no temporary file).
    int Arquivos = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator(Auxiliar::Caminho(Autostart)))
        ++Arquivos;
    EXPECT_EQ(Arquivos, 1);
}

TEST(InicializacaoAutomatica, CaminhoComCaracteresEspeciaisFicaUmArgumentoSo)
{
    Auxiliar::TPastaTemporaria Pasta;
    // Quoting rules of Exec, then the escapes of a string value.
    GravarInicializacaoAutomatica(true, "/opt/a$b%c\"d\\e`f/Ganvo", Pasta());
    // Two layers apply in order. Exec quoting puts a backslash before the dollar, quote, backquote
    // and backslash, and doubles the percent sign. String escaping then doubles every backslash,
    // so the dollar ends up with two before it and the original backslash becomes four. The
    // entry's file name comes from the last part of the path.
    EXPECT_EQ(LerEntrada(Pasta("Ganvo.desktop"))["Exec"], "\"/opt/a\\\\$b%%c\\\\\"d\\\\\\\\e\\\\`f/Ganvo\"");
}

TEST(InicializacaoAutomatica, FalhaNomeiaOCaminho)
{
    Auxiliar::TPastaTemporaria Pasta;
    // A regular file stands where a parent folder is needed, so creating the folder fails even for
    // root, whom permissions would not stop.
    Auxiliar::GravarBytes(Pasta("arquivo"), "x");
    const std::string Autostart = Pasta("arquivo/autostart");
    try {
        GravarInicializacaoAutomatica(true, "/opt/Ganvo/GanvoCBC", Autostart);
        FAIL() << "no error";
    } catch (const EErroPlataforma& E) {
        // Looks only for the blocking file's path, which is also the start of the autostart path,
        // so a message naming either one passes.
        EXPECT_NE(std::string(E.what()).find(Pasta("arquivo")), std::string::npos) << E.what();
    }
}

#endif
