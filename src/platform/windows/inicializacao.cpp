#include "platform/platform.h"

#include "textowin.h"

namespace Plataforma {

void GravarInicializacaoAutomatica(bool AAtivar, const std::string& ACaminhoExecutavel, const std::string&)
{
    static const wchar_t Chave[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::string NomeChave = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

    // The 64-bit view for the 32-bit build too, where the installer writes and the uninstaller
    // looks: otherwise a 32-bit program would switch a copy under WOW6432Node instead.
    HKEY Run = nullptr;
    LONG Erro = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Chave, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &Run, nullptr);
    if (Erro != ERROR_SUCCESS)
        throw EErroPlataforma("Não foi possível abrir a chave \"" + NomeChave + "\": " +
                              Win::MensagemSistema(static_cast<DWORD>(Erro)));

    // The path as the system gives it, without quotes; removing keeps the value, empty.
    const std::wstring Dados = AAtivar ? Win::Largo(ACaminhoExecutavel) : std::wstring();
    Erro = RegSetValueExW(Run, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(Dados.c_str()),
                          static_cast<DWORD>((Dados.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(Run);
    if (Erro != ERROR_SUCCESS)
        throw EErroPlataforma("Não foi possível gravar o valor padrão da chave \"" + NomeChave + "\": " +
                              Win::MensagemSistema(static_cast<DWORD>(Erro)));
}

}  // namespace Plataforma
