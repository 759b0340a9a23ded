// cbc-emulador: a fuel-pump concentrator for tests and the demo. It answers the stand-in
// library over TCP (--rede) and over a pseudo-terminal (--serial), and takes orders on a
// control port. One poll() loop serves everything; see README.md for the protocols.
#include "TEmulador.h"
#include "linhacomando/uLinhaComando.h"
#include "protocolo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using TRelogio = std::chrono::steady_clock;

// Signal handling goes through this pipe: the handler writes to end 1 and Executar polls end 0.
// Being readable, the pipe keeps a signal that lands between two poll() calls from being lost.
int GPipeSinal[2] = {-1, -1};

// Runs in signal context, so it does nothing but write(), which is async-signal-safe. The write
// may fail on a full pipe without harm: the bytes already there wake the loop just the same.
void AoSinal(int)
{
    const char C = 1;
    [[maybe_unused]] ssize_t R = write(GPipeSinal[1], &C, 1);
}

// The current status flags are read first and O_NONBLOCK is added to them, so the other flags
// survive. The one poll() loop depends on this: a blocking read or write on one descriptor would
// stall all the others.
void SemBloqueio(int AFd)
{
    fcntl(AFd, F_SETFL, fcntl(AFd, F_GETFL) | O_NONBLOCK);
    fcntl(AFd, F_SETFD, FD_CLOEXEC);
}

[[noreturn]] void Falhar(const std::string& AMensagem)
{
    std::fprintf(stderr, "cbc-emulador: %s\n", AMensagem.c_str());
    std::exit(1);
}

// AEndereco comes in host byte order. APorta 0 lets the kernel choose a port, which is why
// APortaReal is read back from the bound socket instead of copied from APorta. A failure at bind
// or listen ends the process.
int Escutar(in_addr_t AEndereco, int APorta, int& APortaReal)
{
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    if (Fd < 0) Falhar(std::string("socket: ") + std::strerror(errno));
    const int Sim = 1;
    // Must be set before bind(): it lets a restarted emulator take the same port while connections
    // of the previous run are still in TIME_WAIT.
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &Sim, sizeof Sim);
    sockaddr_in Endereco{};
    Endereco.sin_family = AF_INET;
    Endereco.sin_addr.s_addr = htonl(AEndereco);
    Endereco.sin_port = htons(static_cast<std::uint16_t>(APorta));
    if (bind(Fd, reinterpret_cast<sockaddr*>(&Endereco), sizeof Endereco) != 0)
        Falhar("porta " + std::to_string(APorta) + ": " + std::strerror(errno));
    if (listen(Fd, 8) != 0) Falhar(std::string("listen: ") + std::strerror(errno));
    socklen_t Tamanho = sizeof Endereco;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&Endereco), &Tamanho);
    APortaReal = ntohs(Endereco.sin_port);
    SemBloqueio(Fd);
    return Fd;
}

// Takes the complete lines out of ABuffer (line end LF, a CR before it dropped).
std::vector<std::string> ExtrairLinhas(std::string& ABuffer)
{
    // With "1 PING\r\n2 PI" in ABuffer the result is {"1 PING"} and "2 PI" stays for the next
    // read. An empty line comes out as an empty string, not skipped.
    std::vector<std::string> Linhas;
    std::size_t Inicio = 0, Fim;
    while ((Fim = ABuffer.find('\n', Inicio)) != std::string::npos) {
        std::string Linha = ABuffer.substr(Inicio, Fim - Inicio);
        if (!Linha.empty() && Linha.back() == '\r') Linha.pop_back();
        Linhas.push_back(std::move(Linha));
        Inicio = Fim + 1;
    }
    // One erase after the loop, with Inicio just past the last LF (8 in that example). With no LF
    // found Inicio is 0 and the buffer is left as it was.
    ABuffer.erase(0, Inicio);
    return Linhas;
}

// Reads what is there; false on end of stream or a hard error.
bool LerDisponivel(int AFd, std::string& ABuffer)
{
    // 5000 waiting bytes take two reads, 4096 and then 904, and the short one ends the loop. If
    // exactly 4096 wait, the second read must return EAGAIN, so AFd has to be non-blocking. Bytes
    // read before an end of stream stay in ABuffer even though the result is false, so callers
    // handle the lines first and close afterwards.
    char Bloco[4096];
    for (;;) {
        const ssize_t N = read(AFd, Bloco, sizeof Bloco);
        if (N > 0) {
            ABuffer.append(Bloco, static_cast<std::size_t>(N));
            if (N < static_cast<ssize_t>(sizeof Bloco)) return true;
            continue;
        }
        if (N == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Writes what it can; false on a hard error.
bool EscreverPendente(int AFd, std::string& ASaida, bool ASocket)
{
    // The part that was accepted is cut from the front, so ASaida holds just what is still owed.
    // True can therefore mean "not finished": the remainder makes Executar ask for POLLOUT on the
    // next pass.
    while (!ASaida.empty()) {
        // send() works on sockets alone, so the pseudo-terminal needs write(). MSG_NOSIGNAL turns
        // a vanished peer into an EPIPE error instead of a signal.
        const ssize_t N = ASocket ? send(AFd, ASaida.data(), ASaida.size(), MSG_NOSIGNAL)
                                  : write(AFd, ASaida.data(), ASaida.size());
        if (N > 0) {
            ASaida.erase(0, static_cast<std::size_t>(N));
            continue;
        }
        if (N < 0 && errno == EINTR) continue;
        return N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// A TCP peer with its unparsed input and unsent output. Fd -1 means no connection; the struct does
// not close Fd itself, so whoever resets it must close the descriptor first.
struct TConexao {
    int Fd = -1;
    std::string Entrada;
    std::string Saida;
};

enum class TLink { Rede, Serial };

// An answer waiting for its delay to pass. Geracao is the link's generation when the request came
// in; if the link has been closed or recreated since, the numbers differ and the answer is dropped
// instead of reaching a new caller.
struct TPendente {
    TLink Link;
    std::uint64_t Geracao;
    std::string Linha;
};

// Owns the sockets, the pseudo-terminal and the emulator state, all used from one thread, so
// nothing is locked. A request line travels from an Atender method through Agendar, where the
// emulator answers it, into FPendentes, and from there through EnviarVencidos to the output
// buffer. Orders on the control port skip the queue and are answered in the same pass.
class TServidor {
public:
    TServidor(TAvanco AAvanco, int APortaRede, int APortaControle, std::string ASerial, int AAutoSegundos,
              std::string AArquivoEstado)
        : FEmulador(AAvanco), FCaminhoSerial(std::move(ASerial)), FAutoSegundos(AAutoSegundos),
          FArquivoEstado(std::move(AArquivoEstado))
    {
        // Comes before the ports open, so no client can be served with counters that have yet to
        // be restored, and an unreadable file stops the start early.
        CarregarEstado();
        FEscutaRede = Escutar(INADDR_ANY, APortaRede, FPortaRede);
        // The control port injects fuellings: local callers only.
        FEscutaControle = Escutar(INADDR_LOOPBACK, APortaControle, FPortaControle);
        if (!FCaminhoSerial.empty()) {
            // CriarPty renames its new link over this path, which would silently replace a regular
            // file or a device there. A symbolic link, such as one left by an earlier run, is
            // accepted and replaced.
            struct stat Info{};
            if (lstat(FCaminhoSerial.c_str(), &Info) == 0 && !S_ISLNK(Info.st_mode))
                Falhar(FCaminhoSerial + " existe e nao e um link simbolico; nao sera substituido");
            CriarPty();
        }
    }

    ~TServidor()
    {
        RemoverLinkSerial();
    }

    // Called after the constructor, when both sockets already listen, so whoever waits for this
    // line can connect at once. It shows the real ports, needed when 0 was asked for.
    void Anunciar() const
    {
        std::printf("pronto rede=%d controle=%d", FPortaRede, FPortaControle);
        if (!FCaminhoSerial.empty()) std::printf(" serial=%s", FCaminhoSerial.c_str());
        std::printf("\n");
        // Standard output is fully buffered when it goes to a pipe or file; without the flush a
        // script waiting for the line would see nothing.
        std::fflush(stdout);
    }

    // Runs until a signal arrives. Each pass rebuilds the poll list, sleeps until an event or the
    // nearest deadline, serves what is ready, sends the answers that are due and saves the
    // totalizers if they changed.
    void Executar()
    {
        std::mt19937 Gerador(static_cast<unsigned>(TRelogio::now().time_since_epoch().count()));
        auto ProximoAuto = TRelogio::now() + std::chrono::seconds(FAutoSegundos);
        for (;;) {
            std::vector<pollfd> Fds;
            Fds.push_back({GPipeSinal[0], POLLIN, 0});
            Fds.push_back({FEscutaRede, POLLIN, 0});
            Fds.push_back({FEscutaControle, POLLIN, 0});
            const std::size_t PosLink = Fds.size();
            // Without a link Fd is -1, and poll() ignores negative descriptors, so the slot can
            // stay and the positions remain fixed. POLLOUT is requested just while output is
            // pending; a socket is nearly always writable and the loop would otherwise spin.
            Fds.push_back({FLinkRede.Fd, static_cast<short>(POLLIN | (FLinkRede.Saida.empty() ? 0 : POLLOUT)), 0});
            const std::size_t PosMestre = Fds.size();
            Fds.push_back({FMestre, static_cast<short>(POLLIN | (FSaidaMestre.empty() ? 0 : POLLOUT)), 0});
            const std::size_t PosControles = Fds.size();
            for (const TConexao& C : FControles)
                Fds.push_back({C.Fd, static_cast<short>(POLLIN | (C.Saida.empty() ? 0 : POLLOUT)), 0});

            // -1 makes poll() wait without limit, right when no answer is pending and --auto is
            // off. Limitar can only bring the wait forward.
            int Espera = -1;
            const auto Agora = TRelogio::now();
            auto Limitar = [&](TRelogio::time_point AQuando) {
                // Rounded up, so poll() does not wake just before the deadline and loop with a
                // zero timeout: 150.2 ms left becomes 151. A deadline already past gives 0. Waits
                // are capped at one minute, so --auto 3600 wakes 60 times and recomputes what is
                // left.
                const auto Ms = std::chrono::ceil<std::chrono::milliseconds>(AQuando - Agora).count();
                const int Valor = Ms < 0 ? 0 : static_cast<int>(std::min<long long>(Ms, 60000));
                Espera = Espera < 0 ? Valor : std::min(Espera, Valor);
            };
            if (!FPendentes.empty()) Limitar(FPendentes.begin()->first);
            if (FAutoSegundos > 0) Limitar(ProximoAuto);

            if (poll(Fds.data(), Fds.size(), Espera) < 0) {
                // A signal can interrupt poll() itself; the byte its handler wrote is then found
                // in the pipe on the next turn.
                if (errno == EINTR) continue;
                Falhar(std::string("poll: ") + std::strerror(errno));
            }
            // Returning, rather than exiting here, lets main unwind and the destructor remove the
            // serial link.
            if (Fds[0].revents) return;

            if (Fds[1].revents & POLLIN) AceitarLink();
            if (Fds[2].revents & POLLIN) AceitarControle();
            // AceitarLink may just have replaced the link these events belong to. Reading the new
            // socket is then harmless because it is non-blocking and reports EAGAIN when it has no
            // data.
            if (Fds[PosLink].fd >= 0 && Fds[PosLink].revents) AtenderLinkRede(Fds[PosLink].revents);
            if (Fds[PosMestre].fd >= 0 && Fds[PosMestre].revents) AtenderMestre(Fds[PosMestre].revents);
            // Connections accepted in this pass are not in Fds yet and wait for the next one.
            // Closed ones are marked with Fd -1 and removed after the loop, so the vector does not
            // shift while AtenderControle works on it.
            for (std::size_t I = PosControles; I < Fds.size(); ++I)
                if (Fds[I].revents) AtenderControle(Fds[I].fd, Fds[I].revents);
            std::erase_if(FControles, [](const TConexao& C) { return C.Fd < 0; });

            EnviarVencidos();
            if (FAutoSegundos > 0 && TRelogio::now() >= ProximoAuto) {
                FEmulador.EnfileirarAleatorio(Gerador);
                // Counted from now, not from the missed deadline, so a late pass causes no burst:
                // with 10 seconds, a turn due at 10.0 and served at 10.3 sets the next one to
                // 20.3.
                ProximoAuto = TRelogio::now() + std::chrono::seconds(FAutoSegundos);
            }
            SalvarEstado();
        }
    }

private:
    // The nozzles' totalizers outlive the process, as a pump's do. A file that cannot be read
    // stops the start, untouched: it is not replaced by fresh counters.
    void CarregarEstado()
    {
        if (FArquivoEstado.empty()) return;
        std::ifstream Arquivo(FArquivoEstado, std::ios::binary);
        if (!Arquivo) {
            // Relies on errno as the failed open left it, so no other call may come between. A
            // missing file is a normal first start; any other error ends the process.
            if (errno == ENOENT) return;
            Falhar(FArquivoEstado + ": " + std::strerror(errno));
        }
        std::ostringstream Conteudo;
        Conteudo << Arquivo.rdbuf();
        try {
            FEmulador.CarregarTotalizadores(Conteudo.str());
        } catch (const std::exception& E) {
            Falhar(FArquivoEstado + ": " + E.what());
        }
        // Remembers the text in the emulator's own form, so SalvarEstado does not rewrite the file
        // until a totalizer changes.
        FEstadoSalvo = FEmulador.TextoTotalizadores();
    }

    // Written whole beside itself and renamed over it, so a stop mid-way leaves the old one.
    void SalvarEstado()
    {
        if (FArquivoEstado.empty()) return;
        const std::string Texto = FEmulador.TextoTotalizadores();
        // This runs on every complete pass of the loop, so the comparison is what keeps an idle
        // emulator from writing to disk.
        if (Texto == FEstadoSalvo) return;
        const std::string Temporario = FArquivoEstado + ".novo";
        {
            std::ofstream Arquivo(Temporario, std::ios::binary | std::ios::trunc);
            Arquivo << Texto;
            // Flushed before the check, so that a write error such as a full disk shows up here.
            // The enclosing block then closes the file ahead of the rename.
            Arquivo.flush();
            if (!Arquivo) {
                std::fprintf(stderr, "cbc-emulador: %s: nao foi possivel gravar\n", Temporario.c_str());
                // FEstadoSalvo keeps its old value on a failure, so the next pass tries again; the
                // emulator goes on running meanwhile.
                return;
            }
        }
        if (std::rename(Temporario.c_str(), FArquivoEstado.c_str()) != 0) {
            std::fprintf(stderr, "cbc-emulador: %s: %s\n", FArquivoEstado.c_str(), std::strerror(errno));
            return;
        }
        FEstadoSalvo = Texto;
    }

    // The serial side counts as connected once a complete line has come from it, since an open
    // pseudo-terminal alone does not show that anyone uses it. Call this after any change to
    // FLinkRede.Fd or FSerialAtivo.
    void AtualizarConectado() { FEmulador.DefinirConectado(FLinkRede.Fd >= 0 || FSerialAtivo); }

    void AceitarLink()
    {
        const int Fd = accept(FEscutaRede, nullptr, nullptr);
        if (Fd < 0) return;
        // One link at a time, as on a concentrator: a new caller replaces a stale one.
        FecharLinkRede();
        SemBloqueio(Fd);
        const int Sim = 1;
        setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &Sim, sizeof Sim);
        FLinkRede.Fd = Fd;
        AtualizarConectado();
    }

    // Also valid with no link open. The new generation makes answers still queued for the old link
    // worthless, and the fresh TConexao drops half-received input that would otherwise prefix the
    // next caller's first request.
    void FecharLinkRede()
    {
        if (FLinkRede.Fd >= 0) close(FLinkRede.Fd);
        FLinkRede = TConexao{};
        ++FGeracaoRede;
        AtualizarConectado();
    }

    void AceitarControle()
    {
        const int Fd = accept(FEscutaControle, nullptr, nullptr);
        if (Fd < 0) return;
        SemBloqueio(Fd);
        FControles.push_back(TConexao{Fd, {}, {}});
    }

    // The emulator carries out the request now, so its state changes at once; just the answer
    // waits. With a delay of 200 ms, a request at time 0 is keyed at 200, and the loop sleeps
    // until then.
    void Agendar(TLink ALink, std::uint64_t AGeracao, const std::string& APedido)
    {
        bool Derrubar = false;
        const std::string Resposta = FEmulador.ResponderLink(APedido, Derrubar) + "\n";
        // The request is lost with the link: no answer ever comes.
        if (Derrubar) {
            DerrubarLinks();
            return;
        }
        // Answers with equal times leave in the order they were queued, as a multimap keeps
        // insertion order among equal keys.
        FPendentes.emplace(TRelogio::now() + std::chrono::milliseconds(FEmulador.AtrasoMs()),
                           TPendente{ALink, AGeracao, Resposta});
    }

    void AtenderLinkRede(short AEventos)
    {
        if (AEventos & (POLLIN | POLLHUP | POLLERR)) {
            const bool Aberto = LerDisponivel(FLinkRede.Fd, FLinkRede.Entrada);
            for (const std::string& Linha : ExtrairLinhas(FLinkRede.Entrada))
                Agendar(TLink::Rede, FGeracaoRede, Linha);
            // Complete lines are already out of the buffer, so the limit applies to an unfinished
            // line. A closed link also discards the answers just scheduled, through its
            // generation.
            if (!Aberto || FLinkRede.Entrada.size() > Protocolo::LinhaMaxima) {
                FecharLinkRede();
                return;
            }
        }
        if (!EscreverPendente(FLinkRede.Fd, FLinkRede.Saida, true)) FecharLinkRede();
    }

    // Unlike a socket, the terminal is not closed on trouble: overlong input or output that cannot
    // be written is discarded and the same pseudo-terminal stays in use.
    void AtenderMestre(short AEventos)
    {
        if (AEventos & POLLIN) {
            LerDisponivel(FMestre, FEntradaMestre);
            const auto Linhas = ExtrairLinhas(FEntradaMestre);
            if (!Linhas.empty() && !FSerialAtivo) {
                FSerialAtivo = true;
                AtualizarConectado();
            }
            for (const std::string& Linha : Linhas) Agendar(TLink::Serial, FGeracaoSerial, Linha);
            if (FEntradaMestre.size() > Protocolo::LinhaMaxima) FEntradaMestre.clear();
        }
        if (!EscreverPendente(FMestre, FSaidaMestre, false)) FSaidaMestre.clear();
    }

    void AtenderControle(int AFd, short AEventos)
    {
        // Searched by descriptor, because AceitarControle may have moved the vector's elements
        // since the poll list was built.
        auto Conexao = std::find_if(FControles.begin(), FControles.end(), [&](const TConexao& C) { return C.Fd == AFd; });
        if (Conexao == FControles.end()) return;
        bool Aberto = true;
        if (AEventos & (POLLIN | POLLHUP | POLLERR)) {
            Aberto = LerDisponivel(AFd, Conexao->Entrada);
            for (const std::string& Linha : ExtrairLinhas(Conexao->Entrada)) {
                TAcaoControle Acao;
                // Repeated before each order, as an earlier one in the same batch may have dropped
                // the links.
                AtualizarConectado();
                const std::string Resposta = FEmulador.ExecutarControle(Linha, Acao);
                // Drop the links before the answer goes out, so that "OK" means done.
                if (Acao == TAcaoControle::Desconectar) DerrubarLinks();
                Conexao->Saida += Resposta + "\n";
            }
            // Saved before the answers go out: "OK" to a fuelling means its totalizer is kept.
            SalvarEstado();
            if (Conexao->Entrada.size() > 65536) {
                Conexao->Saida += "ERRO linha longa demais\n";
                Conexao->Entrada.clear();
                Aberto = false;
            }
        }
        // A hard error closes at once. Otherwise a peer that is still open keeps its unsent
        // answers for a later POLLOUT.
        if (!EscreverPendente(AFd, Conexao->Saida, true) || (AEventos & POLLERR)) {
            close(AFd);
            Conexao->Fd = -1;
        } else if (!Aberto) {
            // The peer closed its side: give the last answers one blocking try, then close.
            fcntl(AFd, F_SETFL, fcntl(AFd, F_GETFL) & ~O_NONBLOCK);
            EscreverPendente(AFd, Conexao->Saida, true);
            close(AFd);
            Conexao->Fd = -1;
        }
    }

    void EnviarVencidos()
    {
        const auto Agora = TRelogio::now();
        while (!FPendentes.empty() && FPendentes.begin()->first <= Agora) {
            // Taken out of the queue before sending, so a discarded answer is gone as well and the
            // loop advances on each continue.
            TPendente Pendente = std::move(FPendentes.begin()->second);
            FPendentes.erase(FPendentes.begin());
            if (Pendente.Link == TLink::Rede) {
                if (Pendente.Geracao != FGeracaoRede || FLinkRede.Fd < 0) continue;
                FLinkRede.Saida += Pendente.Linha;
                if (!EscreverPendente(FLinkRede.Fd, FLinkRede.Saida, true)) FecharLinkRede();
            } else {
                if (Pendente.Geracao != FGeracaoSerial || FMestre < 0) continue;
                FSaidaMestre += Pendente.Linha;
                // Nobody reads the terminal: do not hoard answers.
                if (!EscreverPendente(FMestre, FSaidaMestre, false) || FSaidaMestre.size() > 65536)
                    FSaidaMestre.clear();
            }
        }
    }

    // The network caller sees its connection close and has to reconnect. A serial user must reopen
    // the path, which now leads to another pseudo-terminal.
    void DerrubarLinks()
    {
        FecharLinkRede();
        if (!FCaminhoSerial.empty()) CriarPty();
    }

    // A fresh pseudo-terminal behind the symbolic link; the old one, if any, is closed
    // afterwards so that its user sees the line drop.
    void CriarPty()
    {
        const int Mestre = posix_openpt(O_RDWR | O_NOCTTY);
        if (Mestre < 0 || grantpt(Mestre) != 0 || unlockpt(Mestre) != 0)
            Falhar(std::string("pseudo-terminal: ") + std::strerror(errno));
        char Nome[256];
        if (ptsname_r(Mestre, Nome, sizeof Nome) != 0) Falhar("ptsname");
        // Keeping one end of the slave open spares the master the hang-up state while
        // the library has the port closed.
        const int Escravo = open(Nome, O_RDWR | O_NOCTTY);
        if (Escravo < 0) Falhar(std::string(Nome) + ": " + std::strerror(errno));
        termios Modo{};
        tcgetattr(Escravo, &Modo);
        // Raw mode stops the terminal from echoing the emulator's answers back to it as requests,
        // and from translating line ends or acting on control characters.
        cfmakeraw(&Modo);
        tcsetattr(Escravo, TCSANOW, &Modo);
        SemBloqueio(Mestre);
        fcntl(Escravo, F_SETFD, FD_CLOEXEC);

        // The link is made under a temporary name and renamed, because symlink() fails on an
        // existing path and removing the old one first would leave a moment without any. A
        // leftover temporary is unlinked beforehand.
        const std::string Temporario = FCaminhoSerial + ".novo";
        unlink(Temporario.c_str());
        if (symlink(Nome, Temporario.c_str()) != 0 || rename(Temporario.c_str(), FCaminhoSerial.c_str()) != 0)
            Falhar(FCaminhoSerial + ": " + std::strerror(errno));

        if (FMestre >= 0) close(FMestre);
        if (FEscravo >= 0) close(FEscravo);
        FMestre = Mestre;
        FEscravo = Escravo;
        FNomePty = Nome;
        FEntradaMestre.clear();
        FSaidaMestre.clear();
        // Input, output and scheduled answers all belonged to the old terminal. The first two are
        // cleared above; this number invalidates the third.
        ++FGeracaoSerial;
        FSerialAtivo = false;
        AtualizarConectado();
    }

    void RemoverLinkSerial()
    {
        // The link is removed just when it still points to this process's terminal, so another
        // emulator that has taken over the path keeps its own. readlink() adds no terminator,
        // hence the string built from N.
        if (FCaminhoSerial.empty() || FNomePty.empty()) return;
        char Alvo[256];
        const ssize_t N = readlink(FCaminhoSerial.c_str(), Alvo, sizeof Alvo - 1);
        if (N > 0 && std::string(Alvo, static_cast<std::size_t>(N)) == FNomePty) unlink(FCaminhoSerial.c_str());
    }

    TEmulador FEmulador;
    std::string FCaminhoSerial;
    int FAutoSegundos;
    std::string FArquivoEstado, FEstadoSalvo;
    int FEscutaRede = -1, FEscutaControle = -1;
    int FPortaRede = 0, FPortaControle = 0;
    TConexao FLinkRede;
    std::uint64_t FGeracaoRede = 0;
    int FMestre = -1, FEscravo = -1;
    std::string FNomePty, FEntradaMestre, FSaidaMestre;
    std::uint64_t FGeracaoSerial = 0;
    bool FSerialAtivo = false;
    std::vector<TConexao> FControles;
    std::multimap<TRelogio::time_point, TPendente> FPendentes;
};

const char* const NomePrograma = "cbc-emulador";

// The default ports appear here as plain text, while main takes them from Protocolo; a change
// there has to be repeated here.
const std::string TextoAjuda = std::string(
    "Uso: cbc-emulador [OPÇÕES]\n"
    "\n"
    "Um concentrador de bombas para testes e demonstração: responde à biblioteca substituta\n"
    "pela rede e por um pseudoterminal, e recebe ordens por uma porta de controle.\n"
    "\n"
    "Opções:\n"
    "  --rede PORTA            porta TCP do link de rede (17001; 0 escolhe uma livre)\n"
    "  --serial CAMINHO        cria um pseudoterminal com um link simbólico em CAMINHO\n"
    "  --controle PORTA        porta TCP de controle, só em 127.0.0.1 (17002; 0 escolhe uma livre)\n"
    "  --auto SEGUNDOS         enfileira um abastecimento aleatório a cada SEGUNDOS\n"
    "  --avanco manual|leitura quando um registro sai da fila (manual: só com Incrementa)\n"
    "  --estado ARQUIVO        guarda os encerrantes dos bicos neste arquivo e os retoma ao iniciar\n") +
    LinhaComando::OpcoesComuns;

[[noreturn]] void Uso(const std::string& AMotivo)
{
    std::exit(LinhaComando::UsoErrado(NomePrograma, AMotivo));
}

// "17001x" fails because Fim stops at the x, and the empty string is caught by its own test, since
// strtol would report 0 for it. A number too big for long is clamped by strtol and fails the range
// check.
int LerPorta(const char* ATexto)
{
    char* Fim = nullptr;
    const long Valor = std::strtol(ATexto, &Fim, 10);
    if (*ATexto == '\0' || *Fim != '\0' || Valor < 0 || Valor > 65535)
        Uso("número inválido \"" + std::string(ATexto) + "\", deve ir de 0 a 65535");
    return static_cast<int>(Valor);
}

}  // namespace

int main(int argc, char** argv)
{
    int PortaRede = Protocolo::PortaRedePadrao;
    int PortaControle = Protocolo::PortaControlePadrao;
    std::string Serial;
    std::string ArquivoEstado;
    int AutoSegundos = 0;
    TAvanco Avanco = TAvanco::Manual;
    // A value here is the exit status of a request already answered, so the process ends before
    // any option is parsed or port opened.
    if (const auto Codigo = LinhaComando::Responder(NomePrograma, TextoAjuda, argc, argv)) return *Codigo;
    for (int I = 1; I < argc; ++I) {
        const std::string Opcao = argv[I];
        const bool Conhecida = Opcao == "--rede" || Opcao == "--controle" || Opcao == "--serial" ||
                               Opcao == "--auto" || Opcao == "--avanco" || Opcao == "--estado";
        if (!Conhecida) Uso("opção desconhecida \"" + Opcao + "\"");
        if (I + 1 >= argc) Uso("falta o valor de " + Opcao);
        // Every option recognised above takes a value, so one step past it is enough. The last
        // branches need no test of Opcao: --avanco is the one left.
        const char* Valor = argv[++I];
        if (Opcao == "--rede") PortaRede = LerPorta(Valor);
        else if (Opcao == "--controle") PortaControle = LerPorta(Valor);
        else if (Opcao == "--serial") {
            // An empty path is what TServidor takes as "no serial link", so accepting it would
            // quietly ignore the option.
            if (!*Valor) Uso("o caminho de --serial não pode ser vazio");
            Serial = Valor;
        } else if (Opcao == "--estado") {
            if (!*Valor) Uso("o caminho de --estado não pode ser vazio");
            ArquivoEstado = Valor;
        } else if (Opcao == "--auto") {
            // Shares the parser of the ports, so the interval goes up to 65535 seconds, about 18
            // hours. Zero passes that parser and is refused here, because it means "off" inside
            // TServidor.
            AutoSegundos = LerPorta(Valor);
            if (AutoSegundos == 0) Uso("--auto precisa de pelo menos 1 segundo");
        } else if (std::string(Valor) == "manual") Avanco = TAvanco::Manual;
        else if (std::string(Valor) == "leitura") Avanco = TAvanco::Leitura;
        else Uso("valor inválido de --avanco \"" + std::string(Valor) + "\", deve ser manual ou leitura");
    }

    // The pipe must exist before the handlers are installed, as they write to it. A signal during
    // start-up then waits in the pipe and ends Executar at its first poll().
    if (pipe(GPipeSinal) != 0) Falhar("pipe");
    SemBloqueio(GPipeSinal[0]);
    SemBloqueio(GPipeSinal[1]);
    struct sigaction Acao{};
    Acao.sa_handler = AoSinal;
    sigemptyset(&Acao.sa_mask);
    sigaction(SIGTERM, &Acao, nullptr);
    sigaction(SIGINT, &Acao, nullptr);
    // Writes to the pseudo-terminal and the signal pipe have no MSG_NOSIGNAL, so the signal is
    // ignored for the whole process.
    signal(SIGPIPE, SIG_IGN);

    TServidor Servidor(Avanco, PortaRede, PortaControle, Serial, AutoSegundos, ArquivoEstado);
    Servidor.Anunciar();
    Servidor.Executar();
    return 0;
}
