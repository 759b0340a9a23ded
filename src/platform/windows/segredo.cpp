// Secrets at rest on Windows: DPAPI in machine scope, so that the program opens what the
// installer stored under another account of the same machine. The text form is "dpapi:"
// and the base64 of the protected blob; no key file is used.
#include "platform/platform.h"

#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

namespace Plataforma {

namespace {

// Stored values begin with this text, so changing it makes the existing ones unreadable.
constexpr std::string_view PrefixoDpapi = "dpapi:";
constexpr std::string_view PrefixoSodium = "sodium:";

// Ties the blobs to this program: another program of the machine must know it too.
DATA_BLOB Entropia()
{
    // Static because the blob returned only points at it. The length leaves out the final zero: 16
    // bytes. These exact bytes go into both protecting and opening, so changing them makes stored
    // values impossible to open.
    static char texto[] = "Ganvo config.ini";
    return DATA_BLOB{static_cast<DWORD>(sizeof texto - 1), reinterpret_cast<BYTE*>(texto)};
}

// The system allocates the text and LocalFree releases it once it has been copied. With no text
// for the code, the number stands in, as in "erro 13".
std::string Erro(const char* AAcao, DWORD AErro)
{
    char* texto = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, AErro, 0, reinterpret_cast<char*>(&texto), 0, nullptr);
    std::string r = std::string(AAcao) + ": " + (n ? std::string(texto, n) : "erro " + std::to_string(AErro));
    if (texto)
        LocalFree(texto);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == ' '))
        r.pop_back();
    return r;
}

}  // namespace

std::string ProtegerSegredo(const std::string& ASegredo, const std::string& /*AArquivoChave*/)
{
    // DATA_BLOB has no const form; the call only reads this input, so the cast does not lead to a
    // write into ASegredo.
    DATA_BLOB claro{static_cast<DWORD>(ASegredo.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(ASegredo.data()))};
    DATA_BLOB entropia = Entropia();
    DATA_BLOB protegido{};
    // With UI forbidden the call fails instead of opening a prompt, which a process without a
    // desktop could never answer.
    if (!CryptProtectData(&claro, nullptr, &entropia, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &protegido))
        throw EErroPlataforma(Erro("Não foi possível proteger o valor (DPAPI)", GetLastError()));

    // The first call gives the room needed, including the final zero; the second sets tamanho to
    // the length without it, so the last resize cuts that zero off. NOCRLF keeps the value on one
    // line.
    DWORD tamanho = 0;
    const DWORD formato = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    std::string texto;
    if (CryptBinaryToStringA(protegido.pbData, protegido.cbData, formato, nullptr, &tamanho)) {
        texto.resize(tamanho);
        if (!CryptBinaryToStringA(protegido.pbData, protegido.cbData, formato, texto.data(), &tamanho))
            texto.clear();
        texto.resize(tamanho);
    }
    // DPAPI allocates its output with LocalAlloc; it is released before the test below can throw.
    LocalFree(protegido.pbData);
    if (texto.empty())
        throw EErroPlataforma(Erro("Não foi possível codificar o valor protegido", GetLastError()));
    return std::string(PrefixoDpapi) + texto;
}

std::string AbrirSegredo(const std::string& AProtegido, const std::string& /*AArquivoChave*/)
{
    // Only a view of AProtegido, so taking the prefix off copies nothing. On a text shorter than a
    // prefix, substr returns what there is and the comparison simply fails.
    std::string_view texto(AProtegido);
    // Tested before the general format check, so that a value brought from Linux gets its own
    // explanation and not just "unknown format".
    if (texto.substr(0, PrefixoSodium.size()) == PrefixoSodium)
        throw EErroPlataforma("O valor foi protegido em Linux (libsodium) e não pode ser aberto no Windows.");
    if (texto.substr(0, PrefixoDpapi.size()) != PrefixoDpapi)
        throw EErroPlataforma("O valor protegido não está em um formato conhecido.");
    texto.remove_prefix(PrefixoDpapi.size());

    DWORD tamanho = 0;
    std::string blob;
    // Measured first, then decoded, as in ProtegerSegredo, but bytes have no final zero to drop.
    // The length is passed because a view need not end in one.
    if (CryptStringToBinaryA(texto.data(), static_cast<DWORD>(texto.size()), CRYPT_STRING_BASE64, nullptr,
                             &tamanho, nullptr, nullptr)) {
        blob.resize(tamanho);
        if (!CryptStringToBinaryA(texto.data(), static_cast<DWORD>(texto.size()), CRYPT_STRING_BASE64,
                                  reinterpret_cast<BYTE*>(blob.data()), &tamanho, nullptr, nullptr))
            blob.clear();
        blob.resize(tamanho);
    }
    if (blob.empty())
        throw EErroPlataforma("O valor protegido está corrompido.");

    DATA_BLOB protegido{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB entropia = Entropia();
    DATA_BLOB claro{};
    // The machine scope is not repeated here: the blob carries it. The entropy is not in the blob
    // and must match the one used to protect it.
    if (!CryptUnprotectData(&protegido, nullptr, &entropia, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &claro))
        throw EErroPlataforma(
            Erro("O valor protegido não pode ser aberto nesta máquina (DPAPI)", GetLastError()));
    std::string r(reinterpret_cast<const char*>(claro.pbData), claro.cbData);
    // Wiped before it is freed, with a call the compiler may not drop as it could a plain memset
    // on memory about to be released.
    SecureZeroMemory(claro.pbData, claro.cbData);
    LocalFree(claro.pbData);
    return r;
}

}  // namespace Plataforma
