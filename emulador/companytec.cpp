// Stand-in for the vendor's COMPANYTEC.DLL: the same eleven entry points, talking to
// cbc-emulador over TCP or a serial line with the line protocol of README.md.
#include "concentrator/dllcompanytec.h"
#include "protocolo.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace {

using TRelogio = std::chrono::steady_clock;

// The kind of target the link remembers. Nenhum makes Trocar return nothing without trying to
// open; the other two choose how Abrir reconnects.
enum class TTipoLink { Nenhum, Socket, Serial };

// Reads a whole number from the environment, falling back to APadrao when the variable is unset,
// empty, out of range or not entirely digits: with bounds 1 to 65535, "17005" gives 17005, while
// "17005x" and "0" give the default.
int LerAmbiente(const char* ANome, int AMinimo, int AMaximo, int APadrao)
{
    const char* Texto = std::getenv(ANome);
    if (!Texto || !*Texto) return APadrao;
    int Valor = 0;
    const char* Fim = Texto + std::strlen(Texto);
    auto [Parou, Erro] = std::from_chars(Texto, Fim, Valor);
    if (Erro != std::errc() || Parou != Fim || Valor < AMinimo || Valor > AMaximo) return APadrao;
    return Valor;
}

// Rounds up so that 0 means the deadline has truly passed: 0.3 ms left gives 1, not 0. The send
// and receive loops take 0 as time over, and rounding down would end them early.
int RestanteMs(TRelogio::time_point APrazo)
{
    const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(APrazo - TRelogio::now()).count();
    return Ms <= 0 ? 0 : static_cast<int>(Ms);
}

// The one link of the library. Its target is remembered until closed, so that a call
// that finds the link down (the concentrator went away) tries once to reopen it.
class TLink {
public:
    // Leaves no link when AEndereco is empty. The variables are read at each call, so a changed
    // port or time limit takes effect at the next initialisation. Nothing is opened here; the
    // first Trocar does that.
    void DefinirSocket(std::string AEndereco)
    {
        // Must come first: it closes the old link and clears the fields that are filled in below.
        Esquecer();
        if (AEndereco.empty()) return;
        FTipo = TTipoLink::Socket;
        FEndereco = std::move(AEndereco);
        FPorta = LerAmbiente("CBC_EMULADOR_PORTA", 1, 65535, Protocolo::PortaRedePadrao);
        FTempoLimiteMs = LerAmbiente("CBC_EMULADOR_TIMEOUT_MS", 1, 600000, Protocolo::TempoLimitePadraoMs);
    }

    void DefinirSerial(std::uint8_t APorta)
    {
        Esquecer();
        if (APorta == 0) return;
        FTipo = TTipoLink::Serial;
#ifdef _WIN32
        // The device prefix is what lets Windows open ports above COM9; port 12 becomes \\.\COM12.
        FEndereco = "\\\\.\\COM" + std::to_string(APorta);
#else
        const char* Pasta = std::getenv("CBC_EMULADOR_DEV");
        // Ports count from 1 and ttyS devices from 0, so port 1 is ttyS0. The zero port has
        // already returned, so the subtraction cannot go below 0.
        FEndereco = std::string(Pasta && *Pasta ? Pasta : "/dev") + "/ttyS" + std::to_string(APorta - 1);
#endif
        FTempoLimiteMs = LerAmbiente("CBC_EMULADOR_TIMEOUT_MS", 1, 600000, Protocolo::TempoLimitePadraoMs);
    }

    // Drops the target as well as the connection, so later calls do not reopen it. Fechar alone
    // keeps the target, which is what lets Trocar reconnect.
    void Esquecer()
    {
        Fechar();
        FTipo = TTipoLink::Nenhum;
        FEndereco.clear();
    }

    // One request, one answer (the text after the request number); nothing when the
    // link is down or does not answer in time, and then the link is closed.
    std::optional<std::string> Trocar(std::string_view APedido)
    {
        if (FTipo == TTipoLink::Nenhum) return std::nullopt;
        // Opening has a deadline of its own, so time spent connecting is not taken from the time
        // allowed for the answer.
        if (!Aberto() && !Abrir(TRelogio::now() + std::chrono::milliseconds(FTempoLimiteMs))) return std::nullopt;

        const auto Prazo = TRelogio::now() + std::chrono::milliseconds(FTempoLimiteMs);
        const std::string Id = std::to_string(FProximoId++);
        // Keeps 0 out of use as a number when the 32-bit counter wraps.
        if (FProximoId == 0) FProximoId = 1;
        // With number 7, PING travels as "7 PING" and a line feed; the answer "7 PONG" is returned
        // as "PONG".
        if (!Enviar(Id + " " + std::string(APedido) + "\n", Prazo)) {
            Fechar();
            return std::nullopt;
        }
        for (;;) {
            std::size_t Fim;
            while ((Fim = FEntrada.find('\n')) == std::string::npos) {
                // Reached only while the buffer has no complete line, so the size test stops a
                // peer that sends without ever ending a line. Receber keeps the same deadline at
                // each turn, so a slow trickle of bytes cannot extend the wait.
                if (FEntrada.size() > Protocolo::LinhaMaxima || !Receber(Prazo)) {
                    Fechar();
                    return std::nullopt;
                }
            }
            std::string Linha = FEntrada.substr(0, Fim);
            FEntrada.erase(0, Fim + 1);
            // Accepts answers ending in CR LF as well as in LF alone.
            if (!Linha.empty() && Linha.back() == '\r') Linha.pop_back();
            // An answer to an earlier request that timed out is skipped.
            if (Linha.compare(0, Id.size() + 1, Id + " ") != 0) continue;
            return Linha.substr(Id.size() + 1);
        }
    }

private:
#ifdef _WIN32
    // At most one of the two handles is valid at a time, since Abrir runs only when both are
    // closed.
    bool Aberto() const { return FSocket != INVALID_SOCKET || FSerial != INVALID_HANDLE_VALUE; }

    // May be called on a closed link. Clearing FEntrada keeps half a line from the old connection
    // from being joined to the first bytes of the next one.
    void Fechar()
    {
        if (FSocket != INVALID_SOCKET) closesocket(FSocket);
        if (FSerial != INVALID_HANDLE_VALUE) CloseHandle(FSerial);
        FSocket = INVALID_SOCKET;
        FSerial = INVALID_HANDLE_VALUE;
        FEntrada.clear();
    }

    bool Abrir(TRelogio::time_point APrazo)
    {
        FEntrada.clear();
        if (FTipo == TTipoLink::Serial) return AbrirSerial();
        // Set only after WSAStartup succeeds, so a failure is tried again at the next opening. It
        // has no lock of its own and relies on the caller holding GTrava.
        static bool WinsockIniciado = false;
        if (!WinsockIniciado) {
            WSADATA Dados;
            if (WSAStartup(MAKEWORD(2, 2), &Dados) != 0) return false;
            WinsockIniciado = true;
        }
        addrinfo Dicas{};
        Dicas.ai_family = AF_UNSPEC;
        Dicas.ai_socktype = SOCK_STREAM;
        addrinfo* Lista = nullptr;
        if (getaddrinfo(FEndereco.c_str(), std::to_string(FPorta).c_str(), &Dicas, &Lista) != 0) return false;
        // Tries the addresses in turn until one connects; all of them share the one deadline.
        for (addrinfo* A = Lista; A && FSocket == INVALID_SOCKET; A = A->ai_next) {
            SOCKET S = socket(A->ai_family, A->ai_socktype, A->ai_protocol);
            if (S == INVALID_SOCKET) continue;
            u_long SemBloqueio = 1;
            // Without this, connect would block for the system's own time limit instead of ours.
            // The socket stays non-blocking, which is why Enviar handles WSAEWOULDBLOCK.
            ioctlsocket(S, FIONBIO, &SemBloqueio);
            bool Ligado = connect(S, A->ai_addr, static_cast<int>(A->ai_addrlen)) == 0;
            if (!Ligado && WSAGetLastError() == WSAEWOULDBLOCK) {
                fd_set Escrita, Erro;
                FD_ZERO(&Escrita);
                FD_ZERO(&Erro);
                FD_SET(S, &Escrita);
                // Windows reports a refused connection in the exception set, so watching it ends
                // the wait at once instead of at the deadline.
                FD_SET(S, &Erro);
                const int Ms = RestanteMs(APrazo);
                // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000
                // us.
                timeval Espera{Ms / 1000, (Ms % 1000) * 1000};
                Ligado = select(0, nullptr, &Escrita, &Erro, &Espera) > 0 && FD_ISSET(S, &Escrita);
            }
            if (Ligado) {
                BOOL Sim = TRUE;
                // Requests are short lines that each wait for an answer, so they should leave at
                // once and not be held back to be joined with later data.
                setsockopt(S, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&Sim), sizeof Sim);
                FSocket = S;
            } else {
                closesocket(S);
            }
        }
        freeaddrinfo(Lista);
        return FSocket != INVALID_SOCKET;
    }

    bool AbrirSerial()
    {
        // Share mode 0 takes the port exclusively, and with no overlapped flag the reads and
        // writes block up to the COMMTIMEOUTS set before each one.
        HANDLE H = CreateFileA(FEndereco.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (H == INVALID_HANDLE_VALUE) return false;
        DCB Modo{};
        Modo.DCBlength = sizeof Modo;
        if (GetCommState(H, &Modo)) {
            Modo.BaudRate = CBR_9600;
            Modo.ByteSize = 8;
            Modo.Parity = NOPARITY;
            Modo.StopBits = ONESTOPBIT;
            Modo.fBinary = TRUE;
            SetCommState(H, &Modo);
        }
        PurgeComm(H, PURGE_RXCLEAR | PURGE_TXCLEAR);
        FSerial = H;
        return true;
    }

    bool Enviar(const std::string& ALinha, TRelogio::time_point APrazo)
    {
        if (FSerial != INVALID_HANDLE_VALUE) {
            COMMTIMEOUTS Tempos{};
            // The added 1 matters when no time is left: a total timeout of zero means no timeout
            // at all, and the write could block forever.
            Tempos.WriteTotalTimeoutConstant = static_cast<DWORD>(RestanteMs(APrazo) + 1);
            SetCommTimeouts(FSerial, &Tempos);
            DWORD Escritos = 0;
            // A write that times out can still report success with fewer bytes, so the count is
            // checked too.
            return WriteFile(FSerial, ALinha.data(), static_cast<DWORD>(ALinha.size()), &Escritos, nullptr) &&
                   Escritos == ALinha.size();
        }
        std::size_t Enviados = 0;
        while (Enviados < ALinha.size()) {
            const int N = send(FSocket, ALinha.data() + Enviados, static_cast<int>(ALinha.size() - Enviados), 0);
            if (N > 0) {
                Enviados += static_cast<std::size_t>(N);
                continue;
            }
            // A full send buffer is not a failure: the loop waits for room and goes on from
            // Enviados.
            if (N < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
            fd_set Escrita;
            FD_ZERO(&Escrita);
            FD_SET(FSocket, &Escrita);
            const int Ms = RestanteMs(APrazo);
            timeval Espera{Ms / 1000, (Ms % 1000) * 1000};
            if (Ms == 0 || select(0, nullptr, &Escrita, nullptr, &Espera) <= 0) return false;
        }
        return true;
    }

    bool Receber(TRelogio::time_point APrazo)
    {
        char Bloco[1024];
        const int Ms = RestanteMs(APrazo);
        if (Ms == 0) return false;
        if (FSerial != INVALID_HANDLE_VALUE) {
            // Return as soon as something arrives, or when the time is up.
            COMMTIMEOUTS Tempos{};
            Tempos.ReadIntervalTimeout = MAXDWORD;
            Tempos.ReadTotalTimeoutMultiplier = MAXDWORD;
            // This combination of values requires a constant above zero, which the early return on
            // Ms == 0 ensures.
            Tempos.ReadTotalTimeoutConstant = static_cast<DWORD>(Ms);
            SetCommTimeouts(FSerial, &Tempos);
            DWORD Lidos = 0;
            if (!ReadFile(FSerial, Bloco, sizeof Bloco, &Lidos, nullptr) || Lidos == 0) return false;
            FEntrada.append(Bloco, Lidos);
            return true;
        }
        fd_set Leitura;
        FD_ZERO(&Leitura);
        FD_SET(FSocket, &Leitura);
        timeval Espera{Ms / 1000, (Ms % 1000) * 1000};
        if (select(0, &Leitura, nullptr, nullptr, &Espera) <= 0) return false;
        const int N = recv(FSocket, Bloco, sizeof Bloco, 0);
        // Zero bytes from a readable socket means the peer closed the connection.
        if (N <= 0) return false;
        FEntrada.append(Bloco, static_cast<std::size_t>(N));
        return true;
    }

    SOCKET FSocket = INVALID_SOCKET;
    HANDLE FSerial = INVALID_HANDLE_VALUE;
#else
    bool Aberto() const { return FFd >= 0; }

    void Fechar()
    {
        if (FFd >= 0) close(FFd);
        FFd = -1;
        FEntrada.clear();
    }

    bool Abrir(TRelogio::time_point APrazo)
    {
        FEntrada.clear();
        if (FTipo == TTipoLink::Serial) return AbrirSerial();
        addrinfo Dicas{};
        Dicas.ai_family = AF_UNSPEC;
        Dicas.ai_socktype = SOCK_STREAM;
        addrinfo* Lista = nullptr;
        if (getaddrinfo(FEndereco.c_str(), std::to_string(FPorta).c_str(), &Dicas, &Lista) != 0) return false;
        for (addrinfo* A = Lista; A && FFd < 0; A = A->ai_next) {
            const int S = socket(A->ai_family, A->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, A->ai_protocol);
            if (S < 0) continue;
            bool Ligado = connect(S, A->ai_addr, A->ai_addrlen) == 0;
            // A non-blocking connect normally ends up here. Becoming writable only says the
            // attempt is over; SO_ERROR tells whether it succeeded.
            if (!Ligado && errno == EINPROGRESS) {
                pollfd P{S, POLLOUT, 0};
                int Erro = 0;
                socklen_t Tamanho = sizeof Erro;
                Ligado = poll(&P, 1, RestanteMs(APrazo)) == 1 &&
                         getsockopt(S, SOL_SOCKET, SO_ERROR, &Erro, &Tamanho) == 0 && Erro == 0;
            }
            if (Ligado) {
                const int Sim = 1;
                setsockopt(S, IPPROTO_TCP, TCP_NODELAY, &Sim, sizeof Sim);
                FFd = S;
                // Tells Enviar which system call suits the descriptor.
                FSocket = true;
            } else {
                close(S);
            }
        }
        freeaddrinfo(Lista);
        return FFd >= 0;
    }

    bool AbrirSerial()
    {
        // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK
        // keeps open from waiting for a carrier signal.
        const int Fd = open(FEndereco.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (Fd < 0) return false;
        termios Modo{};
        if (tcgetattr(Fd, &Modo) != 0) {
            close(Fd);
            return false;
        }
        // Raw mode stops the terminal driver from echoing, buffering by line or translating CR and
        // LF, any of which would alter the protocol's lines.
        cfmakeraw(&Modo);
        cfsetispeed(&Modo, B9600);
        cfsetospeed(&Modo, B9600);
        // CLOCAL ignores the modem control lines and CREAD enables the receiver.
        Modo.c_cflag |= CLOCAL | CREAD;
        tcsetattr(Fd, TCSANOW, &Modo);
        // Whatever waited in the line belongs to an earlier user of the port.
        tcflush(Fd, TCIOFLUSH);
        FFd = Fd;
        FSocket = false;
        return true;
    }

    bool Enviar(const std::string& ALinha, TRelogio::time_point APrazo)
    {
        std::size_t Enviados = 0;
        while (Enviados < ALinha.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that could end the host process. A serial port needs write, as send works
            // only on sockets.
            const ssize_t N = FSocket ? send(FFd, ALinha.data() + Enviados, ALinha.size() - Enviados, MSG_NOSIGNAL)
                                      : write(FFd, ALinha.data() + Enviados, ALinha.size() - Enviados);
            if (N > 0) {
                Enviados += static_cast<std::size_t>(N);
                continue;
            }
            if (N < 0 && errno == EINTR) continue;
            if (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd P{FFd, POLLOUT, 0};
            const int Ms = RestanteMs(APrazo);
            if (Ms == 0 || poll(&P, 1, Ms) <= 0 || (P.revents & (POLLERR | POLLHUP))) return false;
        }
        return true;
    }

    bool Receber(TRelogio::time_point APrazo)
    {
        for (;;) {
            // Recomputed on each turn, so interruptions do not lengthen the total wait.
            const int Ms = RestanteMs(APrazo);
            if (Ms == 0) return false;
            pollfd P{FFd, POLLIN, 0};
            const int R = poll(&P, 1, Ms);
            if (R < 0 && errno == EINTR) continue;
            if (R <= 0) return false;
            char Bloco[1024];
            const ssize_t N = read(FFd, Bloco, sizeof Bloco);
            if (N > 0) {
                FEntrada.append(Bloco, static_cast<std::size_t>(N));
                return true;
            }
            // Readiness can prove false by the time of the read, so these two errors go back to
            // poll; end of stream and other errors fail.
            if (N < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return false;
        }
    }

    int FFd = -1;
    // Meaningful only while FFd is open; Fechar does not reset it.
    bool FSocket = false;
#endif

    TTipoLink FTipo = TTipoLink::Nenhum;
    std::string FEndereco;  // host, or the serial device's path
    int FPorta = Protocolo::PortaRedePadrao;
    int FTempoLimiteMs = Protocolo::TempoLimitePadraoMs;
    // Bytes received but not yet consumed; it can hold part of a line or several lines.
    std::string FEntrada;
    // Not reset when the link closes, so a late answer from before a reopening does not match a
    // new request.
    std::uint32_t FProximoId = 1;
};

// The caller serialises its calls, but nothing obliges another caller to.
std::mutex GTrava;
// TLink does no locking, so each use of it must hold GTrava.
TLink GLink;

std::string Texto(const char* ATexto)
{
    return ATexto ? std::string(ATexto) : std::string();
}

// A text argument as it travels: a null pointer apart from the empty text, so tests see it.
std::string Token(const char* ATexto)
{
    // Hex digits never include the asterisk, so the null mark cannot be confused with a text: "04"
    // travels as "3034".
    return ATexto ? Protocolo::TextoParaToken(ATexto) : std::string(Protocolo::TokenNulo);
}

// Gives the shortest text that reads back as the same double, with a point whatever the locale:
// 4.599 gives "4.599".
std::string FormatarReal(double AValor)
{
    char Texto[64];
    auto [Fim, Erro] = std::to_chars(Texto, Texto + sizeof Texto, AValor);
    return Erro == std::errc() ? std::string(Texto, Fim) : std::string("0");
}

// The record of the answer, or all zeros (flags false) when there is none.
void LerRegistro(const char* AForma, void* ADados, std::size_t ATamanho)
{
    // A null pointer returns before any request is sent.
    if (!ADados) return;
    std::memset(ADados, 0, ATamanho);
    std::lock_guard Trava(GTrava);
    const auto Resposta = GLink.Trocar(std::string("LE ") + AForma);
    std::string Registro;
    // The bytes are copied over the structure as they stand, so the decoded size must match
    // exactly; a 10-byte record needs 20 hex digits. Any mismatch leaves the zeros in place.
    if (Resposta && Resposta->compare(0, 4, "REG ") == 0 && Protocolo::DeHex(std::string_view(*Resposta).substr(4), Registro) &&
        Registro.size() == ATamanho)
        std::memcpy(ADados, Registro.data(), ATamanho);
}

}  // namespace

extern "C" {

COMPANYTEC_API void COMPANYTEC_CALL InicializaSerial(std::uint8_t APorta)
{
    std::lock_guard Trava(GTrava);
    GLink.DefinirSerial(APorta);
    // Opens the link now instead of at the first real request. The result is ignored because the
    // function returns nothing; the target stays remembered, so a later call can still connect.
    GLink.Trocar("PING");
}

COMPANYTEC_API void COMPANYTEC_CALL InicializaSocket(const char* AEnderecoIP)
{
    std::lock_guard Trava(GTrava);
    GLink.DefinirSocket(Texto(AEnderecoIP));
    GLink.Trocar("PING");
}

// Only one link is open at a time; either call closes it.
COMPANYTEC_API void COMPANYTEC_CALL FechaSerial()
{
    std::lock_guard Trava(GTrava);
    GLink.Esquecer();
}

COMPANYTEC_API void COMPANYTEC_CALL FechaSocket()
{
    std::lock_guard Trava(GTrava);
    GLink.Esquecer();
}

COMPANYTEC_API std::uint8_t COMPANYTEC_CALL Connected()
{
    std::lock_guard Trava(GTrava);
    // A real exchange, not a look at a flag: it may reopen the link and can wait up to the time
    // limits.
    const auto Resposta = GLink.Trocar("PING");
    return Resposta && *Resposta == "PONG" ? 1 : 0;
}

COMPANYTEC_API void COMPANYTEC_CALL LeAbastecimento(TDadosAbastecimento* ADados)
{
    // No lock here: LerRegistro takes GTrava itself, and the mutex is not recursive.
    LerRegistro("PADRAO", ADados, sizeof(TDadosAbastecimento));
}

COMPANYTEC_API void COMPANYTEC_CALL LeAbastecimentoPAF1(TDadosAbastecimentoPAF* ADados)
{
    LerRegistro("PAF", ADados, sizeof(TDadosAbastecimentoPAF));
}

COMPANYTEC_API void COMPANYTEC_CALL LeAbastecimentoFid(TDadosAbastecimentoFId* ADados)
{
    LerRegistro("FID", ADados, sizeof(TDadosAbastecimentoFId));
}

COMPANYTEC_API void COMPANYTEC_CALL Incrementa()
{
    std::lock_guard Trava(GTrava);
    // The answer is discarded, but waiting for it keeps it out of the next exchange.
    GLink.Trocar("INCREMENTA");
}

COMPANYTEC_API double COMPANYTEC_CALL LePPL(const char* ABico)
{
    std::lock_guard Trava(GTrava);
    const auto Resposta = GLink.Trocar("PPL " + Token(ABico));
    double Valor = 0;
    if (!Resposta || Resposta->compare(0, 4, "PPL ") != 0) return 0;
    const char* Inicio = Resposta->data() + 4;
    const char* Fim = Resposta->data() + Resposta->size();
    auto [Parou, Erro] = std::from_chars(Inicio, Fim, Valor);
    // The whole remainder must be a number, and from_chars also accepts "inf" and "nan", hence the
    // finite test. "PPL 5.899" gives 5.899 and "PPL 5.899x" gives 0, the same value as no answer.
    return Erro == std::errc() && Parou == Fim && std::isfinite(Valor) ? Valor : 0;
}

// Returns the code from the answer, or 4 when there is no answer and 5 when it cannot be read. An
// answer carrying 4 or 5 itself looks the same to the caller.
COMPANYTEC_API std::uint8_t COMPANYTEC_CALL AlteraPreco(const char* ABico, double APreco, std::uint8_t ADecimais)
{
    constexpr std::uint8_t ErroTimeout = 4, ErroResposta = 5;
    std::lock_guard Trava(GTrava);
    // Nozzle "04", price 4.599 and 3 decimals are sent as "PRECO 3034 4.599 3".
    const auto Resposta = GLink.Trocar("PRECO " + Token(ABico) + " " + FormatarReal(APreco) +
                                       " " + std::to_string(ADecimais));
    if (!Resposta) return ErroTimeout;
    int Codigo = 0;
    if (Resposta->compare(0, 4, "COD ") != 0) return ErroResposta;
    const char* Fim = Resposta->data() + Resposta->size();
    auto [Parou, Erro] = std::from_chars(Resposta->data() + 4, Fim, Codigo);
    // The range is checked before narrowing, since 256 cast to one byte would become 0.
    if (Erro != std::errc() || Parou != Fim || Codigo < 0 || Codigo > 255) return ErroResposta;
    return static_cast<std::uint8_t>(Codigo);
}

}  // extern "C"
