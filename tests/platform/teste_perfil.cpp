/*
 * Tests LerValorPerfil, which looks up one key of one section in an INI file and returns its value
 * as UTF-8, or nullopt when there is none. Two tables of cases run against two fixed texts, one
 * for keys and values and one for section headers, and each case writes its text to a fresh
 * temporary folder before reading. Separate tests cover missing and empty files, long values,
 * UTF-16 files and letter case outside ASCII. On Windows, a file written by the system's own
 * profile functions is read back too.
 */
#include "auxiliar.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Plataforma;

namespace {

// A KZM.INI as the business system leaves it: CRLF, Windows-1252, untidy.
const std::string Kzm =
    "[GERAL]\r\n"
    "BaseDados=servidor:C:\\KZM\\Dados\\\r\n"
    "  NomeArquivo  =   KZM.FDB   \r\n"
    "Vazio=\r\n"
    "SoBrancos=    \r\n"
    "Aspas=\"  entre aspas  \"\r\n"
    "Apostrofos='x'\r\n"
    "UmaAspa=\"abc\r\n"
    "AspasTrocadas=\"abc'\r\n"
    "AspasNoMeio=a \"b\" c\r\n"
    "Duplicada=primeira\r\n"
    "DUPLICADA=segunda\r\n"
    "Url=a=b;c\r\n"
    "Opera\xE7\xE3o=Jo\xE3o \x80\r\n"
    "SemIgual\r\n"
    "\r\n"
    "[Outra]\r\n"
    "BaseDados=da outra\r\n"
    "Tabulada\t=\tcom tab\t\r\n"
    "[GERAL2]\r\n"
    "BaseDados=nao\r\n";

// One lookup and its answer. In Esperado, nullopt means that the key is not found, while "" means
// that it is there with an empty value. Nome becomes part of the test's name, so it may hold only
// ASCII letters, digits and underscores and must be unique within its table.
struct TCaso {
    const char* Nome;
    std::string Secao;
    std::string Chave;
    std::optional<std::string> Esperado;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of TCaso.
// Without it, a failure would print the raw bytes of the struct.
void PrintTo(const TCaso& ACaso, std::ostream* ASaida) { *ASaida << ACaso.Nome; }

}  // namespace

// An empty fixture: it ties the cases for the Kzm text to the test below.
class Perfil : public ::testing::TestWithParam<TCaso> {};

TEST_P(Perfil, LeComoOWindows)
{
    Auxiliar::TPastaTemporaria Pasta;
    Auxiliar::GravarBytes(Pasta("KZM.INI"), Kzm);
    // Comparing optionals checks presence and text together, so an empty value and a missing key
    // cannot be mistaken for each other.
    EXPECT_EQ(LerValorPerfil(Pasta("KZM.INI"), GetParam().Secao, GetParam().Chave), GetParam().Esperado);
}

// Each case also holds under Wine, where Windows' own reader answers.
INSTANTIATE_TEST_SUITE_P(
    Casos, Perfil,
    ::testing::Values(
        TCaso{"simples", "GERAL", "BaseDados", "servidor:C:\\KZM\\Dados\\"},
        TCaso{"sem_caixa", "geral", "BASEDADOS", "servidor:C:\\KZM\\Dados\\"},
        TCaso{"brancos_nos_nomes_pedidos", "  GERAL ", " BaseDados  ", "servidor:C:\\KZM\\Dados\\"},
        TCaso{"brancos_em_volta", "GERAL", "NomeArquivo", "KZM.FDB"},
        TCaso{"vazio_existe", "GERAL", "Vazio", ""},
        TCaso{"so_brancos_e_vazio", "GERAL", "SoBrancos", ""},
        TCaso{"aspas_tiradas", "GERAL", "Aspas", "  entre aspas  "},
        TCaso{"apostrofos_tirados", "GERAL", "Apostrofos", "x"},
        TCaso{"uma_aspa_fica", "GERAL", "UmaAspa", "\"abc"},
        TCaso{"aspas_trocadas_ficam", "GERAL", "AspasTrocadas", "\"abc'"},
        TCaso{"aspas_no_meio_ficam", "GERAL", "AspasNoMeio", "a \"b\" c"},
        TCaso{"primeira_duplicada_vence", "GERAL", "duplicada", "primeira"},
        TCaso{"igual_no_valor", "GERAL", "Url", "a=b;c"},
        TCaso{"ansi_para_utf8", "GERAL", "OPERAção", "João €"},
        TCaso{"linha_sem_igual", "GERAL", "SemIgual", std::nullopt},
        TCaso{"chave_ausente", "GERAL", "Senha", std::nullopt},
        TCaso{"chave_de_outra_secao", "GERAL", "Tabulada", std::nullopt},
        TCaso{"outra_secao", "Outra", "BaseDados", "da outra"},
        TCaso{"tabs_em_volta", "OUTRA", "Tabulada", "com tab"},
        TCaso{"secao_ausente", "Nada", "BaseDados", std::nullopt},
        TCaso{"secao_com_prefixo_nao_serve", "GERA", "BaseDados", std::nullopt}),
    [](const auto& AInfo) { return std::string(AInfo.param.Nome); });

// Section headers as Windows takes them: blanks inside the brackets and around the line do
// not count, a header without "]" is no header, and a repeated section is not searched.
const std::string Secoes =
    "[ GERAL ]\r\n"
    "X=1\r\n"
    "[Outra]\r\n"
    "Y=2\r\n"
    "[GERAL]\r\n"
    "Z=3\r\n"
    "X=4\r\n"
    "  [Recuada]  \r\n"
    "R=5\r\n"
    "[Sem fim\r\n"
    "S=6\r\n";

// A fixture of its own, because GoogleTest runs every TEST_P of a fixture with each of its cases.
// Sharing Perfil would look these keys up in the Kzm text as well.
class PerfilSecoes : public ::testing::TestWithParam<TCaso> {};

TEST_P(PerfilSecoes, LeComoOWindows)
{
    Auxiliar::TPastaTemporaria Pasta;
    Auxiliar::GravarBytes(Pasta("secoes.ini"), Secoes);
    EXPECT_EQ(LerValorPerfil(Pasta("secoes.ini"), GetParam().Secao, GetParam().Chave), GetParam().Esperado);
}

// Z stands only under the second GERAL, so it is not found, while X gives 1 from the first one and
// not 4. "[Sem fim" opens no section, so the S line after it still belongs to Recuada and gives 6.
INSTANTIATE_TEST_SUITE_P(
    Casos, PerfilSecoes,
    ::testing::Values(TCaso{"brancos_no_cabecalho", "GERAL", "X", "1"},
                      TCaso{"secao_repetida_nao_e_lida", "GERAL", "Z", std::nullopt},
                      TCaso{"cabecalho_recuado", "Recuada", "R", "5"},
                      TCaso{"cabecalho_sem_fecho_nao_abre_secao", "Sem fim", "S", std::nullopt},
                      TCaso{"linhas_apos_cabecalho_sem_fecho_ficam_na_anterior", "Recuada", "S", "6"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Nome); });

TEST(PerfilArquivo, ArquivoOuPastaAusenteNaoEErro)
{
    Auxiliar::TPastaTemporaria Pasta;
    // The file is missing here, its folder is missing too in the next check, and the last one
    // reads an empty file. The three give the same nullopt, so a caller needs no check of its own
    // first.
    EXPECT_EQ(LerValorPerfil(Pasta("KZM.INI"), "GERAL", "BaseDados"), std::nullopt);
    EXPECT_EQ(LerValorPerfil(Pasta("nada/KZM.INI"), "GERAL", "BaseDados"), std::nullopt);
    Auxiliar::GravarBytes(Pasta("vazio.ini"), "");
    EXPECT_EQ(LerValorPerfil(Pasta("vazio.ini"), "GERAL", "BaseDados"), std::nullopt);
}

TEST(PerfilArquivo, ValorLongoVemInteiro)
{
    Auxiliar::TPastaTemporaria Pasta;
    // Long enough to show a reader that cuts values at a fixed buffer size. The lines of this file
    // end in a bare LF, unlike those of the tables above.
    const std::string Longo(5000, 'x');
    Auxiliar::GravarBytes(Pasta("longo.ini"), "[GERAL]\nBaseDados=" + Longo + "\nNomeArquivo=b\n");
    EXPECT_EQ(LerValorPerfil(Pasta("longo.ini"), "GERAL", "BaseDados"), Longo);
    // The key after the long line must still be found, so the long value may not upset the reading
    // of what follows it.
    EXPECT_EQ(LerValorPerfil(Pasta("longo.ini"), "GERAL", "NomeArquivo"), "b");
}

TEST(PerfilArquivo, ArquivoUnicodeComMarca)
{
    // Windows writes "Unicode" profile files as UTF-16LE with a byte-order mark.
    Auxiliar::TPastaTemporaria Pasta;
    // U+65E5 does not exist in Windows-1252, so the expected name can only come from a real UTF-16
    // reading.
    const std::u16string Texto = u"[GERAL]\r\nNomeArquivo=Jo\u00E3o \u65E5.FDB\r\n";
    std::string Bytes = "\xFF\xFE";
    // Writes the low byte first whatever the byte order of the machine: U+65E5 becomes E5 65, and
    // the ASCII letters get a zero as second byte.
    for (char16_t C : Texto) {
        Bytes.push_back(static_cast<char>(C & 0xFF));
        Bytes.push_back(static_cast<char>(C >> 8));
    }
    Auxiliar::GravarBytes(Pasta("u.ini"), Bytes);
    EXPECT_EQ(LerValorPerfil(Pasta("u.ini"), "GERAL", "NomeArquivo"), "João 日.FDB");
}

#ifndef _WIN32

// Letters outside ASCII compare without regard to case too (Wine folds only ASCII here).
TEST(PerfilArquivo, CaixaDeLetrasAcentuadas)
{
    Auxiliar::TPastaTemporaria Pasta;
    Auxiliar::GravarBytes(Pasta("KZM.INI"), Kzm);
    // The file holds the key as single bytes with small letters. It has to be decoded from
    // Windows-1252 before Ç and ç, or Ã and ã, can match.
    EXPECT_EQ(LerValorPerfil(Pasta("KZM.INI"), "GERAL", "OPERAÇÃO"), "João €");
}

#else

// The business system writes KZM.INI with Windows' own WritePrivateProfileString.
TEST(PerfilArquivo, LeOQueOWindowsGravou)
{
    Auxiliar::TPastaTemporaria Pasta;
    const std::wstring Arquivo = Auxiliar::Caminho(Pasta("KZM.INI")).wstring();
    // The first call creates the file. The ASSERTs stop the test if a write fails, since the reads
    // below would then say nothing about LerValorPerfil.
    ASSERT_TRUE(WritePrivateProfileStringW(L"GERAL", L"BaseDados", L"localhost:C:\\KZM\\", Arquivo.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"GERAL", L"NomeArquivo", L"Dados Ação.FDB", Arquivo.c_str()));
    // An empty string stores the key with an empty value. A null pointer here would delete the key
    // instead.
    ASSERT_TRUE(WritePrivateProfileStringW(L"GERAL", L"Vazio", L"", Arquivo.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringW(L"Outra", L"BaseDados", L"outra", Arquivo.c_str()));
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, Arquivo.c_str());  // flushes the cache

    const std::string Caminho = Pasta("KZM.INI");
    EXPECT_EQ(LerValorPerfil(Caminho, "GERAL", "BaseDados"), "localhost:C:\\KZM\\");
    // Section and key are asked for in another letter case than they were written in, and the
    // value has letters outside ASCII that must come back as UTF-8.
    EXPECT_EQ(LerValorPerfil(Caminho, "geral", "nomearquivo"), "Dados Ação.FDB");
    EXPECT_EQ(LerValorPerfil(Caminho, "GERAL", "Vazio"), "");
    EXPECT_EQ(LerValorPerfil(Caminho, "GERAL", "Senha"), std::nullopt);
    EXPECT_EQ(LerValorPerfil(Caminho, "Outra", "BaseDados"), "outra");
    // Written in the ANSI code page, as the Linux reader expects its files.
    const std::string Bytes = Auxiliar::LerBytes(Caminho);
    // Looks at the raw bytes: ç and ã must be the single bytes E7 and E3, not UTF-8 pairs, with no
    // blanks around the equals sign.
    EXPECT_NE(Bytes.find("NomeArquivo=Dados A\xE7\xE3o.FDB"), std::string::npos) << Bytes;
}

#endif
