/*
 * Finds and creates folders, and reads, writes and replaces whole files through the Win32 API,
 * taking UTF-8 paths and widening them for each call. Files are opened without sharing, so a file
 * already in use is refused. Sharing and lock violations become EArquivoOcupado and the other file
 * failures EErroPlataforma, so a caller can tell a busy file from a real error; a missing file to
 * read is no error but nullopt. The folder functions do not throw for a system failure: they
 * answer with an empty string or false.
 */
#include "platform/platform.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

namespace Plataforma {

namespace {

// Asks for the length first, then converts into a buffer of that size. A failed conversion gives n
// = 0 and so an empty string, not an exception.
std::wstring Largo(const std::string& AUtf8)
{
    if (AUtf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), nullptr, 0);
    std::wstring r(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, AUtf8.data(), static_cast<int>(AUtf8.size()), r.data(), n);
    return r;
}

std::string Utf8(const wchar_t* ATexto, int ATamanho = -1)
{
    // With -1 the text runs up to its zero and the count includes it: "C:\a" gives n = 5, cut back
    // to 4 below. An explicit length has no zero to remove.
    const int n = WideCharToMultiByte(CP_UTF8, 0, ATexto, ATamanho, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string r(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, ATexto, ATamanho, r.data(), n, nullptr, nullptr);
    if (ATamanho < 0)
        r.resize(r.size() - 1);  // the terminating zero
    return r;
}

std::string MensagemSistema(DWORD AErro)
{
    wchar_t* texto = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, AErro, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    // Without a text for the code, n is 0 and the message is just the number, such as "erro 5".
    std::string r = n ? Utf8(texto, static_cast<int>(n)) : "erro " + std::to_string(AErro);
    if (texto)
        LocalFree(texto);
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r' || r.back() == ' '))
        r.pop_back();
    return r;
}

std::string ErroArquivo(const char* AAcao, const std::string& ACaminho, DWORD AErro)
{
    return std::string("Não foi possível ") + AAcao + " o arquivo \"" + ACaminho + "\": " + MensagemSistema(AErro);
}

// Closes the handle on every way out, throws included. INVALID_HANDLE_VALUE means nothing to
// close; copying is forbidden because two owners would close the same handle twice.
struct TAlca {
    HANDLE h;
    explicit TAlca(HANDLE AH) : h(AH) {}
    ~TAlca()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    TAlca(const TAlca&) = delete;
    TAlca& operator=(const TAlca&) = delete;
};

}  // namespace

std::string PastaDadosAplicativo()
{
    // Without CSIDL_FLAG_CREATE: the shell only tells where the folder is.
    wchar_t caminho[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, caminho) != S_OK)
        return {};
    return Utf8(caminho);
}

bool PastaExiste(const std::string& ACaminho)
{
    if (ACaminho.empty())
        return false;
    const DWORD atributos = GetFileAttributesW(Largo(ACaminho).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // first or a missing path would pass for a folder.
    return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CriarPastas(const std::string& ACaminho)
{
    if (ACaminho.empty())
        return false;
    // Each prefix in turn; drive and share prefixes simply fail, the final check decides.
    const std::wstring caminho = Largo(ACaminho);
    // For "C:\a\b" this tries "C:" and "C:\a", and the call after the loop the whole path. Results
    // are ignored because a folder that already exists fails too. Starting at 1 skips a leading
    // slash.
    for (size_t pos = caminho.find_first_of(L"\\/", 1); pos != std::wstring::npos;
         pos = caminho.find_first_of(L"\\/", pos + 1))
        CreateDirectoryW(caminho.substr(0, pos).c_str(), nullptr);
    CreateDirectoryW(caminho.c_str(), nullptr);
    return PastaExiste(ACaminho);
}

void SubstituirArquivo(const std::string& AOrigem, const std::string& ADestino)
{
    // Write-through returns only once the move is on disk. Copying is not allowed, so a move to
    // another volume fails instead of turning into a copy.
    if (!MoveFileExW(Largo(AOrigem).c_str(), Largo(ADestino).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Kept at once: building the message makes other system calls that may change the last
        // error.
        const DWORD erro = GetLastError();
        if (erro == ERROR_SHARING_VIOLATION || erro == ERROR_LOCK_VIOLATION)
            throw EArquivoOcupado(ErroArquivo("substituir", ADestino, erro));
        throw EErroPlataforma(ErroArquivo("substituir", ADestino, erro));
    }
}

std::optional<std::string> LerArquivoExclusivo(const std::string& ACaminho)
{
    // Share mode 0: the open fails while another handle has the file open for access, and nobody
    // else can open it until arq is destroyed.
    TAlca arq(CreateFileW(Largo(ACaminho).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (arq.h == INVALID_HANDLE_VALUE) {
        const DWORD erro = GetLastError();
        if (erro == ERROR_FILE_NOT_FOUND || erro == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        if (erro == ERROR_SHARING_VIOLATION || erro == ERROR_LOCK_VIOLATION)
            throw EArquivoOcupado(ErroArquivo("abrir", ACaminho, erro));
        throw EErroPlataforma(ErroArquivo("abrir", ACaminho, erro));
    }
    LARGE_INTEGER tamanho{};
    if (!GetFileSizeEx(arq.h, &tamanho))
        throw EErroPlataforma(ErroArquivo("ler", ACaminho, GetLastError()));
    std::string bytes(static_cast<size_t>(tamanho.QuadPart), '\0');
    size_t lidos = 0;
    while (lidos < bytes.size()) {
        // ReadFile counts in a DWORD, so a large file goes in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three reads.
        const DWORD pedir = static_cast<DWORD>(std::min<size_t>(bytes.size() - lidos, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(arq.h, bytes.data() + lidos, pedir, &n, nullptr))
            throw EErroPlataforma(ErroArquivo("ler", ACaminho, GetLastError()));
        // The file ended before the size measured above; the resize below drops the unread tail.
        if (n == 0)
            break;
        lidos += n;
    }
    bytes.resize(lidos);
    return bytes;
}

void GravarArquivoExclusivo(const std::string& ACaminho, std::string_view ABytes)
{
    // CREATE_ALWAYS empties an existing file at once, so a failure further down leaves it
    // incomplete. To keep the old content until the new one is whole, write under another name and
    // then call SubstituirArquivo.
    TAlca arq(CreateFileW(Largo(ACaminho).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (arq.h == INVALID_HANDLE_VALUE) {
        const DWORD erro = GetLastError();
        if (erro == ERROR_SHARING_VIOLATION || erro == ERROR_LOCK_VIOLATION)
            throw EArquivoOcupado(ErroArquivo("criar", ACaminho, erro));
        throw EErroPlataforma(ErroArquivo("criar", ACaminho, erro));
    }
    size_t gravados = 0;
    while (gravados < ABytes.size()) {
        const DWORD pedir = static_cast<DWORD>(std::min<size_t>(ABytes.size() - gravados, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(arq.h, ABytes.data() + gravados, pedir, &n, nullptr))
            throw EErroPlataforma(ErroArquivo("gravar", ACaminho, GetLastError()));
        gravados += n;
    }
    // Forces the data out of the system's cache, so that a disk error shows up here and not after
    // the function has reported success.
    if (!FlushFileBuffers(arq.h))
        throw EErroPlataforma(ErroArquivo("gravar", ACaminho, GetLastError()));
    // The handle leaves arq before it is closed, so the destructor does not close it again, and a
    // failed close can still be reported.
    const HANDLE h = arq.h;
    arq.h = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h))
        throw EErroPlataforma(ErroArquivo("gravar", ACaminho, GetLastError()));
}

}  // namespace Plataforma
