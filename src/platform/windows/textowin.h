// UTF-8 <-> UTF-16 and system error texts for the Windows files of this layer.
#pragma once

#include "platform/platform.h"

#include <windows.h>

#include <string>
#include <string_view>

namespace Plataforma::Win {

// The length is passed explicitly, so N counts no final zero and zeros inside the text survive.
// With flags 0, broken UTF-8 becomes U+FFFD instead of failing.
inline std::wstring Largo(std::string_view AUtf8)
{
    // The API treats a length of 0 as an error, so without this test an empty text would throw.
    if (AUtf8.empty())
        return {};
    const int N = MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), nullptr, 0);
    if (N <= 0)
        throw EErroPlataforma("MultiByteToWideChar: texto inválido");
    std::wstring R(static_cast<size_t>(N), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), R.data(), N);
    return R;
}

// The mirror of Largo, also measuring first and converting second. It needs a view of the exact
// length, without the final zero.
inline std::string Utf8(std::wstring_view ATexto)
{
    if (ATexto.empty())
        return {};
    const int N = WideCharToMultiByte(CP_UTF8, 0, ATexto.data(), static_cast<int>(ATexto.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (N <= 0)
        throw EErroPlataforma("WideCharToMultiByte: texto inválido");
    std::string R(static_cast<size_t>(N), '\0');
    WideCharToMultiByte(CP_UTF8, 0, ATexto.data(), static_cast<int>(ATexto.size()), R.data(), N, nullptr, nullptr);
    return R;
}

// The system's own text for an error code, without its line end.
inline std::string MensagemSistema(DWORD AErro)
{
    wchar_t* Texto = nullptr;
    const DWORD N = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, AErro, 0, reinterpret_cast<wchar_t*>(&Texto), 0, nullptr);
    // Copied before LocalFree releases the system's buffer. A code without a text gives its
    // number, such as "erro 5".
    std::string R = N ? Utf8(std::wstring_view(Texto, N)) : "erro " + std::to_string(AErro);
    if (Texto)
        LocalFree(Texto);
    // The full stop goes too, so the text fits inside a longer message: "Access is denied.\r\n"
    // becomes "Access is denied".
    while (!R.empty() && (R.back() == '\n' || R.back() == '\r' || R.back() == ' ' || R.back() == '.'))
        R.pop_back();
    return R;
}

}  // namespace Plataforma::Win
