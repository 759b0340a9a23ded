#include "platform/platform.h"

#include "textowin.h"

#include <vector>

namespace Plataforma {

std::string CaminhoExecutavel()
{
    std::vector<wchar_t> Buffer(MAX_PATH);
    for (;;) {
        const DWORD N = GetModuleFileNameW(nullptr, Buffer.data(), static_cast<DWORD>(Buffer.size()));
        if (N == 0)
            throw EErroPlataforma("GetModuleFileNameW: " + Win::MensagemSistema(GetLastError()));
        // A full buffer means the path was cut: try again with more room.
        if (N < Buffer.size())
            return Win::Utf8(std::wstring_view(Buffer.data(), N));
        Buffer.resize(Buffer.size() * 2);
    }
}

unsigned PaginaCodigoAnsi() { return GetACP(); }

std::string Utf8ParaAnsi(std::string_view AUtf8)
{
    if (AUtf8.empty())
        return {};
    // Broken UTF-8 becomes U+FFFD here and '?' below.
    int NLargo = MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), nullptr, 0);
    if (NLargo <= 0)
        throw EErroPlataforma("MultiByteToWideChar: " + Win::MensagemSistema(GetLastError()));
    std::wstring Largo(static_cast<size_t>(NLargo), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), Largo.data(), NLargo);

    const UINT Pagina = GetACP();
    // A character outside the BMP is two UTF-16 units, which WideCharToMultiByte would turn into
    // two '?' for a single-byte code page: make it one.
    if (Pagina != CP_UTF8) {
        size_t Fim = 0;
        for (size_t I = 0; I < Largo.size(); ++I) {
            const bool Par = I + 1 < Largo.size() && IS_HIGH_SURROGATE(Largo[I]) && IS_LOW_SURROGATE(Largo[I + 1]);
            Largo[Fim++] = Par ? L'?' : Largo[I];
            I += Par ? 1 : 0;
        }
        Largo.resize(Fim);
        NLargo = static_cast<int>(Fim);
    }
    // No best fit: a character the code page cannot hold becomes '?', never a look-alike.
    // UTF-8 as the ANSI code page (a Windows 10 option) takes neither flag nor default character.
    const DWORD Opcoes = Pagina == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* Padrao = Pagina == CP_UTF8 ? nullptr : "?";
    const int N = WideCharToMultiByte(Pagina, Opcoes, Largo.data(), NLargo, nullptr, 0, Padrao, nullptr);
    if (N <= 0)
        throw EErroPlataforma("WideCharToMultiByte: " + Win::MensagemSistema(GetLastError()));
    std::string Ansi(static_cast<size_t>(N), '\0');
    WideCharToMultiByte(Pagina, Opcoes, Largo.data(), NLargo, Ansi.data(), N, Padrao, nullptr);
    return Ansi;
}

std::string AnsiParaUtf8(std::string_view AAnsi)
{
    if (AAnsi.empty())
        return {};
    const int N = MultiByteToWideChar(CP_ACP, 0, AAnsi.data(), static_cast<int>(AAnsi.size()), nullptr, 0);
    if (N <= 0)
        throw EErroPlataforma("MultiByteToWideChar: " + Win::MensagemSistema(GetLastError()));
    std::wstring Largo(static_cast<size_t>(N), L'\0');
    MultiByteToWideChar(CP_ACP, 0, AAnsi.data(), static_cast<int>(AAnsi.size()), Largo.data(), N);
    return Win::Utf8(Largo);
}

}  // namespace Plataforma
