// Profile files through Windows itself, so the business system's KZM.INI reads exactly as
// the system reads it.
#include "platform/platform.h"

#include "textowin.h"

namespace Plataforma {

std::optional<std::string> LerValorPerfil(const std::string& AArquivo, const std::string& ASecao,
                                          const std::string& AChave)
{
    // GetPrivateProfileStringW gives the default both for a missing key and for a missing
    // file; a default no file holds tells a missing key from an empty value.
    static const wchar_t Ausente[] = L"\x1F{8C4E2B7A-Ganvo-ausente}\x1F";
    const std::wstring Arquivo = Win::Largo(AArquivo);
    const std::wstring Secao = Win::Largo(ASecao);
    const std::wstring Chave = Win::Largo(AChave);
    std::wstring Buffer(256, L'\0');
    for (;;) {
        const DWORD N = GetPrivateProfileStringW(Secao.c_str(), Chave.c_str(), Ausente, Buffer.data(),
                                                 static_cast<DWORD>(Buffer.size()), Arquivo.c_str());
        // Size - 1 means the value was cut to fit.
        if (N + 1 < Buffer.size()) {
            Buffer.resize(N);
            break;
        }
        Buffer.assign(Buffer.size() * 2, L'\0');
    }
    if (Buffer == Ausente)
        return std::nullopt;
    return Win::Utf8(Buffer);
}

}  // namespace Plataforma
