#include "platform/platform.h"

#include "textowin.h"

#include <tlhelp32.h>

namespace Plataforma {

bool JaExisteInstancia(const std::string& ANome)
{
    // No "Global\" prefix: only copies in this logon share the name. The handle is never
    // closed; the system drops it when the process ends.
    const HANDLE Mutex = CreateMutexW(nullptr, FALSE, Win::Largo(ANome).c_str());
    const DWORD Erro = GetLastError();
    return Mutex != nullptr && Erro == ERROR_ALREADY_EXISTS;
}

namespace {

std::wstring NomePedido(const std::string& ANome) { return Win::Largo(ANome + "-Encerrar"); }

}  // namespace

bool InstanciaExiste(const std::string& ANome)
{
    // Opening it keeps it alive only for this moment.
    const HANDLE Mutex = OpenMutexW(SYNCHRONIZE, FALSE, Win::Largo(ANome).c_str());
    if (Mutex != nullptr) {
        CloseHandle(Mutex);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}

TPedidoEncerramento PedirEncerramento(const std::string& ANome)
{
    if (!InstanciaExiste(ANome))
        return TPedidoEncerramento::SemInstancia;
    const HANDLE Evento = OpenEventW(EVENT_MODIFY_STATE, FALSE, NomePedido(ANome).c_str());
    if (Evento == nullptr)
        return TPedidoEncerramento::NaoAtende;
    const BOOL Ok = SetEvent(Evento);
    CloseHandle(Evento);
    return Ok ? TPedidoEncerramento::Enviado : TPedidoEncerramento::NaoAtende;
}

void* CriarPedidoEncerramento(const std::string& ANome)
{
    // Auto-reset: one request wakes the holder once. Same namespace as the mutex: this logon.
    return CreateEventW(nullptr, FALSE, FALSE, NomePedido(ANome).c_str());
}

bool ListarProcessos(std::vector<std::string>& ANomes)
{
    // A snapshot sees the processes of every logon.
    const HANDLE Instantaneo = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (Instantaneo == INVALID_HANDLE_VALUE)
        return false;
    std::vector<std::string> Nomes;
    PROCESSENTRY32W Entrada{};
    Entrada.dwSize = sizeof(Entrada);
    for (BOOL Ok = Process32FirstW(Instantaneo, &Entrada); Ok; Ok = Process32NextW(Instantaneo, &Entrada)) {
        std::wstring_view Nome(Entrada.szExeFile);
        const size_t Barra = Nome.find_last_of(L"\\/");
        if (Barra != std::wstring_view::npos)
            Nome.remove_prefix(Barra + 1);
        Nomes.push_back(Win::Utf8(Nome));
    }
    CloseHandle(Instantaneo);
    if (Nomes.empty())
        return false;
    ANomes = std::move(Nomes);
    return true;
}

}  // namespace Plataforma
