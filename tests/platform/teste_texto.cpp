#include "auxiliar.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace Plataforma;

TEST(Executavel, CaminhoCompletoDesteProgramaQueExiste)
{
    const std::string Caminho = CaminhoExecutavel();
    const auto P = Auxiliar::Caminho(Caminho);
    EXPECT_TRUE(P.is_absolute()) << Caminho;
    EXPECT_TRUE(std::filesystem::is_regular_file(P)) << Caminho;
#ifdef _WIN32
    EXPECT_EQ(Auxiliar::Utf8(P.filename()), "testes_plataforma.exe");
#else
    EXPECT_EQ(Auxiliar::Utf8(P.filename()), "testes_plataforma");
#endif
}

TEST(Executavel, CopiaEmPastaComAcentosEBrancosSabeOndeEsta)
{
    Auxiliar::TPastaTemporaria Pasta;
    std::filesystem::create_directory(Auxiliar::Caminho(Pasta("Pasta com ação")));
    const std::string Copia = Pasta("Pasta com ação/cópia de teste.exe");
    std::filesystem::copy_file(Auxiliar::Caminho(CaminhoExecutavel()), Auxiliar::Caminho(Copia));
    const std::string Saida = Pasta("saida");
    // The copy, started with the helper role below, reports its own path into a file.
    Auxiliar::TProcessoAuxiliar Processo({"--gravar-caminho", Saida}, Copia);
    ASSERT_EQ(Processo.Esperar(), 0);
    EXPECT_TRUE(std::filesystem::equivalent(Auxiliar::Caminho(Auxiliar::LerBytes(Saida)), Auxiliar::Caminho(Copia)))
        << Auxiliar::LerBytes(Saida);
    EXPECT_EQ(Auxiliar::Caminho(Auxiliar::LerBytes(Saida)).filename(), Auxiliar::Caminho("cópia de teste.exe"));
}

TEST(PaginaCodigo, Windows1252)
{
    // The Wine run is set up with a Western locale; a station in Brazil has the same.
    EXPECT_EQ(PaginaCodigoAnsi(), 1252u);
#ifdef _WIN32
    EXPECT_EQ(PaginaCodigoAnsi(), GetACP());
#endif
}

struct TCasoAnsi {
    const char* Nome;
    std::string Utf8;
    std::string Ansi;
};

void PrintTo(const TCasoAnsi& ACaso, std::ostream* ASaida) { *ASaida << ACaso.Nome; }

class ConversaoAnsi : public ::testing::TestWithParam<TCasoAnsi> {};

TEST_P(ConversaoAnsi, Utf8ParaAnsi)
{
    EXPECT_EQ(Utf8ParaAnsi(GetParam().Utf8), GetParam().Ansi);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ConversaoAnsi,
    ::testing::Values(TCasoAnsi{"vazio", "", ""}, TCasoAnsi{"ascii", "AlterarPreco|01|5.899|3", "AlterarPreco|01|5.899|3"},
                      TCasoAnsi{"acentos", "Configuração Atenção ÇÃÕ", "Configura\xE7\xE3o Aten\xE7\xE3o \xC7\xC3\xD5"},
                      TCasoAnsi{"euro_e_aspas", "€ “x” – ™", "\x80 \x93x\x94 \x96 \x99"},
                      // No look-alike: what 1252 cannot hold is '?', never a similar letter.
                      TCasoAnsi{"fora_da_pagina", "Łódź 日本", "?\xF3" "d? ??"},
                      // One character beyond the BMP (two UTF-16 units) is one '?'.
                      TCasoAnsi{"fora_do_bmp", "a😀b 😀😀", "a?b ??"},
                      TCasoAnsi{"utf8_quebrado", std::string("a\xFF" "b"), "a?b"},
                      TCasoAnsi{"nul_no_meio", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& AInfo) { return std::string(AInfo.param.Nome); });

TEST(ConversaoAnsi, AnsiParaUtf8EIdaEVoltaDeTodosOsCaracteres)
{
    EXPECT_EQ(AnsiParaUtf8(""), "");
    EXPECT_EQ(AnsiParaUtf8("Configura\xE7\xE3o \x80 \x93x\x94"), "Configuração € “x”");
    // Every byte that 1252 defines comes back unchanged.
    std::string Todos;
    for (int B = 1; B < 256; ++B)
        if (B != 0x81 && B != 0x8D && B != 0x8F && B != 0x90 && B != 0x9D)
            Todos.push_back(static_cast<char>(B));
    EXPECT_EQ(Utf8ParaAnsi(AnsiParaUtf8(Todos)), Todos);
#ifndef _WIN32
    // Bytes without a character; Windows' own table maps them to control codes instead.
    EXPECT_EQ(AnsiParaUtf8("a\x81z"), "a\xEF\xBF\xBDz");
#endif
}
