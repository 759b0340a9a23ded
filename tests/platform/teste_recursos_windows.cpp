// GanvoCBC.rc is linked into this test program, so the program's manifest, icon and version
// are proven by the Windows loader itself, not only by windres.
#include "ganvo_versao.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <string>

namespace {

// Returns a copy of the manifest embedded in the running program, or an empty string if it has
// none.
std::string Manifesto()
{
    // A null module means the executable of this process, and resource number 1 is where a program
    // keeps its own manifest.
    const HRSRC Recurso = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    if (!Recurso)
        return {};
    const HGLOBAL Dados = LoadResource(nullptr, Recurso);
    // The resource has no closing NUL, so its length must come from SizeofResource. Memory from
    // LoadResource needs no release.
    return std::string(static_cast<const char*>(LockResource(Dados)), SizeofResource(nullptr, Recurso));
}

}  // namespace

TEST(RecursosWindows, ManifestoDeclaraOQueOProgramaPrecisa)
{
    const std::string Texto = Manifesto();
    ASSERT_FALSE(Texto.empty());
    // Plain substring search, so letter case and spacing count. Each part is checked by itself,
    // and a failure prints the part that is absent.
    for (const char* Parte : {"level=\"asInvoker\"", "uiAccess=\"false\"", "name=\"Microsoft.Windows.Common-Controls\"",
                              "version=\"6.0.0.0\"", ">true/pm</dpiAware>", ">PerMonitor</dpiAwareness>",
                              "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                              "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                              "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(Texto.find(Parte), std::string::npos) << Parte;
}

TEST(RecursosWindows, CarregadorUsaOsControlesComunsVersao6)
{
    // Only a manifest the loader accepted sends comctl32.dll to the side-by-side version 6.
    const HMODULE Comctl = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(Comctl, nullptr);
    wchar_t Caminho[MAX_PATH] = {};
    // Zero means failure, and the buffer would then be empty.
    ASSERT_GT(GetModuleFileNameW(Comctl, Caminho, MAX_PATH), 0u);
    std::wstring Minusculo(Caminho);
    // The case of letters in a Windows path is not fixed, so both searches run on a lower-case
    // copy.
    for (auto& C : Minusculo)
        C = static_cast<wchar_t>(towlower(C));
    EXPECT_NE(Minusculo.find(L"\\winsxs\\"), std::wstring::npos) << Minusculo;
    // Name, key token and the start of the version are searched inside the path, because the
    // folder name begins with the processor architecture.
    EXPECT_NE(Minusculo.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::wstring::npos);
}

TEST(RecursosWindows, IconeEmVariosTamanhos)
{
    for (int Lado : {16, 32, 48, 256}) {
        // Loaded without LR_SHARED, so each icon belongs to the caller and is destroyed in the
        // loop.
        const HANDLE Icone = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, Lado, Lado, 0);
        EXPECT_NE(Icone, nullptr) << Lado;
        if (Icone)
            DestroyIcon(static_cast<HICON>(Icone));
    }
}

TEST(RecursosWindows, VersaoDoProjeto)
{
    wchar_t Caminho[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, Caminho, MAX_PATH), 0u);
    // Zero means that the program carries no version resource.
    const DWORD Tamanho = GetFileVersionInfoSizeW(Caminho, nullptr);
    ASSERT_GT(Tamanho, 0u);
    // Fixo and Texto below point into this buffer, so it must outlive them and keep its size.
    std::string Bloco(Tamanho, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(Caminho, 0, Tamanho, Bloco.data()));

    VS_FIXEDFILEINFO* Fixo = nullptr;
    UINT N = 0;
    ASSERT_TRUE(VerQueryValueW(Bloco.data(), L"\\", reinterpret_cast<void**>(&Fixo), &N));
    // Each DWORD packs two numbers of 16 bits. Version 1.2.3 would give 0x00010002 here and
    // 0x00030000 in the next check, whose low half is zero.
    EXPECT_EQ(Fixo->dwFileVersionMS, DWORD(GANVO_VERSAO_MAIOR << 16 | GANVO_VERSAO_MENOR));
    EXPECT_EQ(Fixo->dwFileVersionLS, DWORD(GANVO_VERSAO_CORRECAO << 16));
    EXPECT_EQ(Fixo->dwProductVersionMS, Fixo->dwFileVersionMS);

    for (const wchar_t* Nome : {L"\\StringFileInfo\\041604E4\\FileVersion", L"\\StringFileInfo\\041604E4\\ProductVersion"}) {
        wchar_t* Texto = nullptr;
        ASSERT_TRUE(VerQueryValueW(Bloco.data(), Nome, reinterpret_cast<void**>(&Texto), &N));
        // The empty wide literal joins the macro's narrow one and makes it wide, which works only
        // while GANVO_VERSAO is a string literal.
        EXPECT_EQ(std::wstring(Texto), std::wstring(L"" GANVO_VERSAO));
    }
}
