// The stand-in library against the real cbc-emulador process, over TCP and over a
// pseudo-terminal.
#include "concentrator/dllcompanytec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Calls the library's exported functions against a cbc-emulador process started for the test, and
// checks both what the calls return and what the emulator says it saw. TEmulador spawns the
// process, learns its ports from the line it prints when ready, and sends it commands over a
// control port. The library is steered through environment variables, which must be set before a
// link is opened. Tests on Link run once over TCP and once over the serial terminal; those on
// Emulador cover the control commands, the running totals and the saved state. The exported calls
// take no handle, so the link is shared by the whole test process and both fixtures close it in
// TearDown.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using TRelogio = std::chrono::steady_clock;

// Waits for a condition: up to 10 s, never as an assertion on time.
template <typename F>
bool Aguardar(F ACondicao)
{
    const auto Prazo = TRelogio::now() + 10s;
    while (TRelogio::now() < Prazo) {
        if (ACondicao()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return ACondicao();
}

std::string Hex(const void* ADados, std::size_t ATamanho)
{
    static const char D[] = "0123456789ABCDEF";
    std::string R;
    for (std::size_t I = 0; I < ATamanho; ++I) {
        // Read as unsigned because a negative char would index outside the digit table. Byte 0xC8
        // gives D[12] and D[8], "C8".
        const auto C = static_cast<const unsigned char*>(ADados)[I];
        R += D[C >> 4];
        R += D[C & 15];
    }
    return R;
}

// A real cbc-emulador on free ports, stopped with SIGTERM.
class TEmulador {
public:
    TEmulador(const std::string& ASerial, std::vector<std::string> AExtras = {})
    {
        // Port 0 leaves the choice to the system, so runs do not collide; the ports really taken
        // come from the ready line. The extra options go after these.
        std::vector<std::string> Args = {CBC_EMULADOR_PROGRAMA, "--rede", "0", "--controle", "0", "--serial", ASerial};
        Args.insert(Args.end(), AExtras.begin(), AExtras.end());
        std::vector<char*> Argv;
        // These pointers look into the strings of Args, so Args must not change or go away before
        // the spawn. The null entry below ends the list, as posix_spawn requires.
        for (auto& A : Args) Argv.push_back(A.data());
        Argv.push_back(nullptr);

        int Tubo[2];
        if (pipe(Tubo) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t Acoes;
        posix_spawn_file_actions_init(&Acoes);
        // The child's standard output becomes the write end of the pipe, which is how its ready
        // line reaches this constructor.
        posix_spawn_file_actions_adddup2(&Acoes, Tubo[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&Acoes, Tubo[0]);
        const int Erro = posix_spawn(&FPid, Argv[0], &Acoes, nullptr, Argv.data(), environ);
        posix_spawn_file_actions_destroy(&Acoes);
        // The parent's copy of the write end has to go: while it stays open, read would never
        // report end of file if the child died early.
        close(Tubo[1]);
        if (Erro != 0) throw std::runtime_error("cbc-emulador nao iniciou");

        std::string Saida;
        const auto Prazo = TRelogio::now() + 10s;
        while (Saida.find('\n') == std::string::npos && TRelogio::now() < Prazo) {
            pollfd P{Tubo[0], POLLIN, 0};
            // Waits in slices of 200 ms so the 10 s deadline is looked at even while the child
            // prints nothing.
            if (poll(&P, 1, 200) <= 0) continue;
            char Bloco[256];
            const ssize_t N = read(Tubo[0], Bloco, sizeof Bloco);
            if (N <= 0) break;
            Saida.append(Bloco, static_cast<std::size_t>(N));
        }
        close(Tubo[0]);
        std::smatch M;
        // For example, "pronto rede=5001 controle=5002 serial=/x" yields 5001 and 5002. A line
        // that does not match, or none at all, counts as a failed start.
        if (!std::regex_search(Saida, M, std::regex("^pronto rede=(\\d+) controle=(\\d+) serial=(\\S+)"))) {
            // A constructor that throws gets no destructor call, so the child must be stopped and
            // reaped here. Tests that expect a refused start depend on the exception below.
            Parar();
            throw std::runtime_error("cbc-emulador nao anunciou 'pronto': " + Saida);
        }
        FPortaRede = std::stoi(M[1]);
        FPortaControle = std::stoi(M[2]);
    }

    ~TEmulador() { Parar(); }

    // Exit status of the process (0 for a clean stop).
    int Parar()
    {
        // Runs once per process: after the wait FPid is -1, so a second call, such as the
        // destructor's, sends no signal and returns the kept status.
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            int Estado = 0;
            waitpid(FPid, &Estado, 0);
            FPid = -1;
            // A death by signal is told apart from a normal exit by adding 128, so an unhandled
            // SIGTERM (15) gives 143 and not 0.
            FSaida = WIFEXITED(Estado) ? WEXITSTATUS(Estado) : 128 + WTERMSIG(Estado);
        }
        return FSaida;
    }

    // Opens a fresh connection for each command and returns the first line of the answer without
    // its newline. If nothing arrives in 10 s the result is empty, which then fails the caller's
    // comparison.
    std::string Controle(const std::string& ALinha) const
    {
        const int Fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in Endereco{};
        Endereco.sin_family = AF_INET;
        Endereco.sin_port = htons(static_cast<std::uint16_t>(FPortaControle));
        Endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(Fd, reinterpret_cast<sockaddr*>(&Endereco), sizeof Endereco) != 0) {
            close(Fd);
            throw std::runtime_error("porta de controle nao atende");
        }
        const std::string Linha = ALinha + "\n";
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return; a SIGPIPE
        // would end the whole test program.
        send(Fd, Linha.data(), Linha.size(), MSG_NOSIGNAL);
        std::string Resposta;
        const auto Prazo = TRelogio::now() + 10s;
        while (Resposta.find('\n') == std::string::npos && TRelogio::now() < Prazo) {
            pollfd P{Fd, POLLIN, 0};
            if (poll(&P, 1, 200) <= 0) continue;
            char Bloco[1024];
            const ssize_t N = recv(Fd, Bloco, sizeof Bloco, 0);
            if (N <= 0) break;
            Resposta.append(Bloco, static_cast<std::size_t>(N));
        }
        close(Fd);
        if (!Resposta.empty() && Resposta.back() == '\n') Resposta.pop_back();
        return Resposta;
    }

    // One whole-number field of the "estado" JSON.
    long long Estado(const std::string& ACampo) const
    {
        const std::string Resposta = Controle("estado");
        std::smatch M;
        // Finds the field by its quoted name, so "fila" does not match a longer name that merely
        // contains it. A missing field throws instead of passing for zero.
        if (!std::regex_search(Resposta, M, std::regex("\"" + ACampo + "\":(-?\\d+|true|false)")))
            throw std::runtime_error("estado sem " + ACampo + ": " + Resposta);
        return M[1] == "true" ? 1 : M[1] == "false" ? 0 : std::stoll(M[1]);
    }

    int PortaRede() const { return FPortaRede; }

private:
    pid_t FPid = -1;
    int FSaida = -1;
    int FPortaRede = 0;
    int FPortaControle = 0;
};

enum class TTipoLink { Rede, Serial };

class Link : public ::testing::TestWithParam<TTipoLink> {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char Modelo[] = "/tmp/ganvo-emulador-XXXXXX";
        ASSERT_NE(mkdtemp(Modelo), nullptr);
        FPasta = Modelo;
        setenv("CBC_EMULADOR_DEV", FPasta.c_str(), 1);
        // Set anew before each test, which also undoes the shorter limit that one test chooses for
        // itself.
        setenv("CBC_EMULADOR_TIMEOUT_MS", "2000", 1);
        Iniciar();
    }

    void TearDown() override
    {
        // Both kinds are closed whichever one the test opened, and before the process is stopped.
        FechaSocket();
        FechaSerial();
        // A test that has already reset the pointer skips these checks. One that merely called
        // Parar still passes through them, because the exit status is kept.
        if (FEmulador) {
            EXPECT_EQ(FEmulador->Parar(), 0) << "cbc-emulador nao terminou limpo com SIGTERM";
            EXPECT_FALSE(std::filesystem::is_symlink(FPasta + "/ttyS0")) << "link do terminal ficou para tras";
        }
        FEmulador.reset();
        std::filesystem::remove_all(FPasta);
    }

    void Iniciar(std::vector<std::string> AExtras = {})
    {
        // Without this the assignment would start the new process while the old one still held the
        // same serial path.
        FEmulador.reset();
        FEmulador = std::make_unique<TEmulador>(FPasta + "/ttyS0", std::move(AExtras));
        // The port differs on each start, so the library must be told again after a restart and
        // before the next connection.
        setenv("CBC_EMULADOR_PORTA", std::to_string(FEmulador->PortaRede()).c_str(), 1);
    }

    void Conectar()
    {
        if (GetParam() == TTipoLink::Rede) InicializaSocket("127.0.0.1");
        else InicializaSerial(1);
    }

    void ConectarComSucesso()
    {
        Conectar();
        ASSERT_TRUE(Connected());
    }

    std::string Controle(const std::string& ALinha) { return FEmulador->Controle(ALinha); }

    std::string FPasta;
    std::unique_ptr<TEmulador> FEmulador;
};

// The generator supplies the last part of the test name, so a failure reads as Rede or Serial
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Emulador, Link, ::testing::Values(TTipoLink::Rede, TTipoLink::Serial),
                         [](const auto& AInfo) { return AInfo.param == TTipoLink::Rede ? "Rede" : "Serial"; });

TEST_P(Link, LeAsTresFormasDeUmAbastecimentoComoEnfileirado)
{
    ConectarComSucesso();
    // Percent escapes carry bytes that would break the command: L%20123 is stored as "L 123" and
    // %C8 as the single byte 0xC8. The readings and tags all differ, so a value placed in the
    // wrong field shows up.
    ASSERT_EQ(Controle("abastecimento bico=07 total=123.45675 preco=5.989 litros=20.613 tempo=00:01:05 data=03/03/2026 "
                       "hora=14:07 registro=42 encerrante=12345.678 encerrante_inicial=12325.065 "
                       "encerrante_final=12345.5 leitura=L%20123 tag=TAGFID tag1=FRENT01 tag2=CLIENTE%C9 numbico=17 "
                       "tanque=2 voltanque=15000 combustivel=3 serie=998877 tipo=%C8 valido=1 integridade=2 checksum=3"),
              "OK registro=42 fila=1");

    TDadosAbastecimento P{};
    P.Valor = 1;
    // Money is kept in ten-thousandths: 123.45675 gives 1234567.5, which rounds to 1234568, and
    // the price 5.989 gives 59890.
    P.TotalDinheiro = 1234568;  // rounded half away from zero
    P.TotalLitros = 20.613;
    P.PrecoUnitario = 59890;
    P.Tempo.Definir("00:01:05");
    P.Canal.Definir("07");
    P.Data.Definir("03/03/2026");
    P.Hora.Definir("14:07");
    P.StringLeitura.Definir("L 123");
    P.Registro = 42;
    P.Encerrante = 12345.678;
    P.Integridade = 2;
    P.Checksum = 3;
    TDadosAbastecimento LidoP;
    // Bytes the library fails to write keep the value AA and show up in the comparison, which
    // covers the whole record and not just the named fields.
    std::memset(&LidoP, 0xAA, sizeof LidoP);
    LeAbastecimento(&LidoP);
    EXPECT_EQ(Hex(&LidoP, sizeof LidoP), Hex(&P, sizeof P));

    TDadosAbastecimentoPAF F{};
    F.Valor = 1;
    F.TotalDinheiro = 1234568;
    F.TotalLitros = 20.613;
    F.PrecoUnitario = 59890;
    F.Tempo.Definir("00:01:05");
    F.CodBico.Definir("07");
    F.NumBico = 17;
    F.NumTanque = 2;
    F.VolTanque = 15000;
    F.CodCombustivel = 3;
    F.SerieCBC = 998877;
    F.TipoCBC = 0xC8;
    F.Data.Definir("03/03/2026");
    F.Hora.Definir("14:07");
    F.StringLeitura.Definir("L 123");
    F.Registro = 42;
    // This form carries a start and an end reading. The end was queued as 12345.5, apart from the
    // 12345.678 that the other two forms return.
    F.EncerranteI = 12325.065;
    F.EncerranteF = 12345.5;
    F.Integridade = 2;
    F.Checksum = 3;
    F.Tag1.Definir("FRENT01");
    F.Tag2.Definir("CLIENTE\xC9");
    TDadosAbastecimentoPAF LidoF;
    std::memset(&LidoF, 0xAA, sizeof LidoF);
    // Reads the same record as the call above, since in the default mode a read leaves it at the
    // head of the queue.
    LeAbastecimentoPAF1(&LidoF);
    EXPECT_EQ(Hex(&LidoF, sizeof LidoF), Hex(&F, sizeof F));

    TDadosAbastecimentoFId I{};
    I.Valor = 1;
    I.TotalDinheiro = 1234568;
    I.TotalLitros = 20.613;
    I.PrecoUnitario = 59890;
    I.Tempo.Definir("00:01:05");
    I.Canal.Definir("07");
    I.Data.Definir("03/03/2026");
    I.Hora.Definir("14:07");
    I.StringLeitura.Definir("L 123");
    I.Registro = 42;
    I.Encerrante = 12345.678;
    I.Integridade = 2;
    I.Checksum = 3;
    I.Tag.Definir("TAGFID");
    TDadosAbastecimentoFId LidoI;
    std::memset(&LidoI, 0xAA, sizeof LidoI);
    LeAbastecimentoFid(&LidoI);
    EXPECT_EQ(Hex(&LidoI, sizeof LidoI), Hex(&I, sizeof I));
}

TEST_P(Link, RegistrosBrutosChegamByteAByteEOutraFormaLeFlagsFalsas)
{
    ConectarComSucesso();
    TDadosAbastecimento P;
    TDadosAbastecimentoPAF F;
    TDadosAbastecimentoFId I;
    auto Preencher = [](void* ADados, std::size_t ATamanho, int ASemente) {
        for (std::size_t K = 0; K < ATamanho; ++K)
            static_cast<unsigned char*>(ADados)[K] = static_cast<unsigned char>(K * 37 + ASemente);
    };
    Preencher(&P, sizeof P, 1);
    Preencher(&F, sizeof F, 2);
    Preencher(&I, sizeof I, 3);
    // The flags are set by hand so that the false ones seen in the PAF read below must come from
    // the mismatch of forms, not from the record itself.
    P.Valor = P.Integridade = P.Checksum = 1;
    ASSERT_EQ(Controle("bruto padrao " + Hex(&P, sizeof P)), "OK fila=1");
    ASSERT_EQ(Controle("bruto paf " + Hex(&F, sizeof F)), "OK fila=2");
    ASSERT_EQ(Controle("bruto fid " + Hex(&I, sizeof I)), "OK fila=3");

    TDadosAbastecimento LidoP;
    TDadosAbastecimentoPAF LidoF;
    TDadosAbastecimentoFId LidoI;
    LeAbastecimento(&LidoP);
    EXPECT_EQ(Hex(&LidoP, sizeof LidoP), Hex(&P, sizeof P));
    LeAbastecimentoPAF1(&LidoF);  // a PAF read where a standard record waits
    EXPECT_FALSE(LidoF.Valor || LidoF.Integridade || LidoF.Checksum);
    // The mismatched read left the standard record at the head; a single step is enough to reach
    // the PAF one.
    Incrementa();
    LeAbastecimentoPAF1(&LidoF);
    EXPECT_EQ(Hex(&LidoF, sizeof LidoF), Hex(&F, sizeof F));
    Incrementa();
    LeAbastecimentoFid(&LidoI);
    EXPECT_EQ(Hex(&LidoI, sizeof LidoI), Hex(&I, sizeof I));
    Incrementa();
    EXPECT_EQ(FEmulador->Estado("fila"), 0);
}

TEST_P(Link, FilaVaziaDaFlagsFalsasEIncrementaAvancaNoModoManual)
{
    ConectarComSucesso();
    TDadosAbastecimento P;
    TDadosAbastecimentoPAF F;
    TDadosAbastecimentoFId I;
    LeAbastecimento(&P);
    LeAbastecimentoPAF1(&F);
    LeAbastecimentoFid(&I);
    EXPECT_FALSE(P.Valor || P.Integridade || P.Checksum);
    EXPECT_FALSE(F.Valor || F.Integridade || F.Checksum);
    EXPECT_FALSE(I.Valor || I.Integridade || I.Checksum);

    ASSERT_EQ(Controle("abastecimento registro=1"), "OK registro=1 fila=1");
    ASSERT_EQ(Controle("abastecimento registro=2"), "OK registro=2 fila=2");
    for (int Vez = 0; Vez < 2; ++Vez) {
        LeAbastecimento(&P);
        EXPECT_EQ(P.Registro, 1) << "uma leitura nao deve avancar no modo manual";
        EXPECT_TRUE(P.Valor && P.Integridade && P.Checksum);
    }
    Incrementa();
    LeAbastecimentoPAF1(&F);
    EXPECT_EQ(F.Registro, 2);
    EXPECT_EQ(FEmulador->Estado("incrementos"), 1);
    // Reads of an empty queue count as well: three before anything was queued, two in the loop and
    // one after the step make six.
    EXPECT_EQ(FEmulador->Estado("leituras"), 6);
    EXPECT_EQ(FEmulador->Estado("fila"), 1);
}

TEST_P(Link, ModoLeituraDescartaORegistroValidoLido)
{
    // Replaces the process started by SetUp, so it has to come before the connection.
    Iniciar({"--avanco", "leitura"});
    ConectarComSucesso();
    Controle("abastecimento registro=1");
    Controle("abastecimento registro=2 valido=0");
    Controle("abastecimento registro=3");
    TDadosAbastecimento P;
    LeAbastecimento(&P);
    EXPECT_EQ(P.Registro, 1);
    // Record 1 was valid and left the queue by being read, so record 2 is now at the head.
    LeAbastecimento(&P);
    EXPECT_EQ(P.Registro, 2);
    EXPECT_EQ(P.Valor, 0);
    LeAbastecimento(&P);
    EXPECT_EQ(P.Registro, 2) << "um registro invalido so sai com Incrementa";
    Incrementa();
    LeAbastecimento(&P);
    EXPECT_EQ(P.Registro, 3);
    // Record 3 was dropped by its own read, and the queue is empty again.
    LeAbastecimento(&P);
    EXPECT_FALSE(P.Valor || P.Integridade || P.Checksum);
}

TEST_P(Link, PrecoPorLitroECodigosDeAlteraPreco)
{
    ConectarComSucesso();
    ASSERT_EQ(Controle("ppl 01 5990"), "OK");
    // The escape here and "\xC9" in the C++ call name the same single byte, so the nozzle code
    // must pass through as a byte and not as UTF-8.
    ASSERT_EQ(Controle("ppl %C9 1234.5"), "OK");
    EXPECT_EQ(LePPL("01"), 5990.0);
    EXPECT_EQ(LePPL("\xC9"), 1234.5);
    EXPECT_EQ(LePPL("99"), 0.0);
    EXPECT_EQ(LePPL(nullptr), 0.0);
    // A null pointer is read as the empty text, and counted apart from it.
    EXPECT_EQ(LePPL(""), 0.0);
    EXPECT_NE(Controle("estado").find("\"textos_nulos\":1,"), std::string::npos) << Controle("estado");

    // The library hands the emulator's code on unchanged, even 9, which is not among the codes
    // tied to an error word.
    for (int Codigo : {0, 2, 3, 4, 5, 9}) {
        ASSERT_EQ(Controle("alterapreco " + std::to_string(Codigo)), "OK");
        EXPECT_EQ(AlteraPreco("01", 6.5, 2), Codigo);
        EXPECT_EQ(LePPL("01"), 5990.0) << "um preco recusado nao muda o preco por litro";
    }
    ASSERT_EQ(Controle("alterapreco 1"), "OK");
    EXPECT_EQ(AlteraPreco("02", 6.123, 3), 1);
    // A price of 6.123 reads back in thousandths, as 6123.
    EXPECT_DOUBLE_EQ(LePPL("02"), 6123.0);
    const std::string Estado = Controle("estado");
    EXPECT_NE(Estado.find("\"ultimo_alterapreco\":{\"bico\":\"02\",\"preco\":6.123,\"decimais\":3}"), std::string::npos)
        << Estado;
}

// A pump that did not take the price: the change is answered as accepted, once, and the
// nozzle keeps its price; a refused change does not use the switch up.
TEST_P(Link, ManterPrecoNaProximaAlteracao)
{
    ConectarComSucesso();
    ASSERT_EQ(Controle("ppl 01 5990"), "OK");
    ASSERT_EQ(Controle("manter-preco"), "OK");
    ASSERT_EQ(Controle("alterapreco 2"), "OK");
    EXPECT_EQ(AlteraPreco("01", 6.5, 2), 2);
    ASSERT_EQ(Controle("alterapreco 1"), "OK");
    // The refusal above did not use up the switch, so this is the change that answers 1 while the
    // nozzle stays at 5990. The next one is a normal change and brings 6500, which is 6.5 in
    // thousandths.
    EXPECT_EQ(AlteraPreco("01", 6.5, 2), 1);
    EXPECT_EQ(LePPL("01"), 5990.0);
    EXPECT_EQ(AlteraPreco("01", 6.5, 2), 1);
    EXPECT_DOUBLE_EQ(LePPL("01"), 6500.0);
    EXPECT_EQ(Controle("manter-preco 1"), "ERRO uso: manter-preco");
}

TEST_P(Link, SemEmuladorNadaResponde)
{
    EXPECT_EQ(Connected(), 0) << "sem Inicializa nao ha link";
    EXPECT_EQ(FEmulador->Parar(), 0);
    Conectar();
    EXPECT_EQ(Connected(), 0);
    TDadosAbastecimento P;
    // With every byte non-zero the flags start out true, so they can read false only if the call
    // wrote them without an answer.
    std::memset(&P, 0xAA, sizeof P);
    LeAbastecimento(&P);
    EXPECT_FALSE(P.Valor || P.Integridade || P.Checksum);
    EXPECT_EQ(LePPL("01"), 0.0);
    // Code 4 is what the caller gets when nobody answers.
    EXPECT_EQ(AlteraPreco("01", 5.0, 3), 4);
    // With the pointer empty TearDown skips its own checks of the process; its exit status was
    // already checked above.
    FEmulador.reset();
}

TEST_P(Link, LinkDerrubadoLeComoDesconectadoEVoltaDepois)
{
    ConectarComSucesso();
    // The emulator notices the connection in its own time, so its view is waited for and not
    // assumed.
    EXPECT_TRUE(Aguardar([&] { return FEmulador->Estado("conectado") == 1; }));
    ASSERT_EQ(Controle("desconectar"), "OK");
    // The first call after the drop must admit that the link is gone; the polling below is what
    // brings it back.
    EXPECT_EQ(Connected(), 0);
    // The link's target is kept: a later call opens it again.
    EXPECT_TRUE(Aguardar([] { return Connected() != 0; }));
    Controle("ppl 01 5990");
    EXPECT_EQ(LePPL("01"), 5990.0);

    GetParam() == TTipoLink::Rede ? FechaSocket() : FechaSerial();
    // A link closed on purpose stays closed, unlike one that was dropped: Connected does not open
    // it again.
    EXPECT_EQ(Connected(), 0);
    if (GetParam() == TTipoLink::Rede) {
        EXPECT_TRUE(Aguardar([&] { return FEmulador->Estado("conectado") == 0; }));
    }

    EXPECT_EQ(FEmulador->Parar(), 0);
    // Opening towards a stopped emulator must leave the link down without any error escaping from
    // the call.
    Conectar();
    EXPECT_EQ(Connected(), 0);
    FEmulador.reset();
}

TEST_P(Link, QuedaNoIncrementaAntesOuDepoisDeDescartar)
{
    ConectarComSucesso();
    Controle("abastecimento registro=1");
    Controle("abastecimento registro=2");
    // "antes": the link drops with the record still at the head.
    ASSERT_EQ(Controle("queda-incrementa antes"), "OK");
    Incrementa();
    EXPECT_EQ(FEmulador->Estado("fila"), 2);
    EXPECT_EQ(FEmulador->Estado("incrementos"), 0);
    // The link has to be up again before the next step, or that Incrementa might meet a dead link
    // and not the arranged drop.
    EXPECT_TRUE(Aguardar([] { return Connected() != 0; }));
    // "depois": the record goes, and the answer is lost with the link.
    ASSERT_EQ(Controle("queda-incrementa depois"), "OK");
    Incrementa();
    EXPECT_EQ(FEmulador->Estado("fila"), 1);
    // The count rises although the caller never got an answer, so repeating the call after such a
    // drop would discard a second record.
    EXPECT_EQ(FEmulador->Estado("incrementos"), 1);
    EXPECT_TRUE(Aguardar([] { return Connected() != 0; }));
    // An ordinary step again: the arranged drop was used up by one call.
    Incrementa();
    EXPECT_EQ(FEmulador->Estado("fila"), 0);
    EXPECT_EQ(Controle("queda-incrementa talvez"), "ERRO uso: queda-incrementa antes|depois [VEZES]");
}

TEST_P(Link, AtrasoAlemDoTempoLimiteLeComoSemResposta)
{
    // Must come before the connection. The delay of 2500 ms set below is then well beyond the
    // limit of 1000 ms.
    setenv("CBC_EMULADOR_TIMEOUT_MS", "1000", 1);
    ConectarComSucesso();
    Controle("ppl 01 1000");
    // The two prices differ so that a late answer for nozzle 01, 1000, cannot pass for the 2000
    // expected from nozzle 02.
    Controle("ppl 02 2000");
    Controle("abastecimento registro=5");
    ASSERT_EQ(Controle("atraso 2500"), "OK");
    EXPECT_EQ(LePPL("01"), 0.0);
    EXPECT_EQ(Connected(), 0);
    EXPECT_EQ(AlteraPreco("03", 3.0, 3), 4);
    TDadosAbastecimentoPAF F;
    LeAbastecimentoPAF1(&F);
    EXPECT_FALSE(F.Valor || F.Integridade || F.Checksum);
    const auto Atrasado = TRelogio::now();

    ASSERT_EQ(Controle("atraso 0"), "OK");
    EXPECT_TRUE(Aguardar([] { return Connected() != 0; }));
    // Late answers to the requests above must not be taken for answers to these.
    while (TRelogio::now() < Atrasado + 3s) {
        ASSERT_EQ(LePPL("02"), 2000.0);
        LeAbastecimento(reinterpret_cast<TDadosAbastecimento*>(&F));
        ASSERT_EQ(reinterpret_cast<TDadosAbastecimento*>(&F)->Registro, 5);
    }
}

TEST_P(Link, ChamadasDeVariasThreadsNaoSeMisturam)
{
    ConectarComSucesso();
    // Nozzle 03 gets 3000 and so on, so an answer handed to the wrong thread has the wrong price.
    for (int B = 1; B <= 4; ++B) Controle("ppl 0" + std::to_string(B) + " " + std::to_string(B * 1000));
    std::atomic<int> Erros{0};
    std::vector<std::thread> Threads;
    for (int B = 1; B <= 4; ++B)
        Threads.emplace_back([B, &Erros] {
            const std::string Bico = "0" + std::to_string(B);
            for (int K = 0; K < 50; ++K)
                if (LePPL(Bico.c_str()) != B * 1000.0) ++Erros;
        });
    for (auto& T : Threads) T.join();
    EXPECT_EQ(Erros.load(), 0);
}

// --- the emulator on its own -------------------------------------------------------

class Emulador : public ::testing::Test {
protected:
    // Starts no process: each test creates its own TEmulador with the options it needs. That
    // object is local to the test body, so the process has already stopped when TearDown runs.
    void SetUp() override
    {
        char Modelo[] = "/tmp/ganvo-emulador-XXXXXX";
        ASSERT_NE(mkdtemp(Modelo), nullptr);
        FPasta = Modelo;
        setenv("CBC_EMULADOR_TIMEOUT_MS", "2000", 1);
    }
    void TearDown() override
    {
        FechaSocket();
        std::filesystem::remove_all(FPasta);
    }
    std::string FPasta;
};

TEST_F(Emulador, ControleRecusaEntradaRuimSemMexerNaFila)
{
    TEmulador E(FPasta + "/ttyS0");
    // Two digits per byte make 286 digits, a well-formed text of 143 bytes that must still be
    // refused as a standard record.
    const std::string Hex143(143 * 2, '0');
    // Each line breaks one rule, among them a nozzle of three characters, a flag of 256 that
    // exceeds a byte, a record number beyond 32 bits, a tag of 17 characters and escapes that are
    // cut short or not hexadecimal.
    for (const char* Linha : {"", "xyz", "abastecimento bico", "abastecimento bico=123", "abastecimento foo=1",
                              "abastecimento total=1.2.3", "abastecimento total=abc", "abastecimento preco=",
                              "abastecimento litros=x", "abastecimento registro=99999999999",
                              "abastecimento valido=256", "abastecimento tag1=12345678901234567",
                              "abastecimento bico=%2", "abastecimento bico=%G1", "abastecimento tipo=ab",
                              "bruto padrao 00", "bruto paf zz", "bruto xyz 00", "bruto padrao", "ppl 01 abc",
                              "ppl 01", "alterapreco 256", "alterapreco", "atraso -1", "avanco rapido", "lacuna",
                              "lacuna 01", "lacuna 01 0", "lacuna 01 -2", "lacuna 123 1", "lacuna 01 x"}) {
        // Searching backwards from position 0 can match just at the start, so this tests for the
        // prefix.
        EXPECT_EQ(E.Controle(Linha).rfind("ERRO ", 0), 0u) << "linha: '" << Linha << "'";
    }
    EXPECT_EQ(E.Controle("bruto padrao " + Hex143).rfind("ERRO ", 0), 0u);
    EXPECT_EQ(E.Estado("fila"), 0);
    // The refused lacuna lines name a nozzle too, so this shows that they did not create a total
    // for it.
    EXPECT_NE(E.Controle("estado").find("\"totalizadores\":{}"), std::string::npos) << "nenhum encerrante mexido";
    EXPECT_EQ(E.Parar(), 0);
}

// The head record in its two forms with readings, then dropped.
struct TLeituraEncerrante {
    std::int32_t Registro;
    double Encerrante, Inicial, Final;
};

TLeituraEncerrante LerEDescartar()
{
    // Both forms must be read before Incrementa, and the emulator must be in its default mode:
    // where reading discards, the second read would see the next record.
    TDadosAbastecimento P;
    LeAbastecimento(&P);
    TDadosAbastecimentoPAF F;
    LeAbastecimentoPAF1(&F);
    Incrementa();
    return {P.Registro, P.Encerrante, F.EncerranteI, F.EncerranteF};
}

TEST_F(Emulador, EncerranteDeCadaBicoContinuaEALacunaOAvancaSemRegistro)
{
    TEmulador E(FPasta + "/ttyS0");
    setenv("CBC_EMULADOR_PORTA", std::to_string(E.PortaRede()).c_str(), 1);
    InicializaSocket("127.0.0.1");
    ASSERT_TRUE(Connected());
    ASSERT_EQ(E.Controle("abastecimento bico=01 litros=10.5"), "OK registro=1 fila=1");
    ASSERT_EQ(E.Controle("abastecimento bico=02 litros=3"), "OK registro=2 fila=2");
    ASSERT_EQ(E.Controle("abastecimento bico=01 litros=2.25"), "OK registro=3 fila=3");
    // Forgotten by the concentrator: its litres and its record number are gone all the same.
    ASSERT_EQ(E.Controle("lacuna 01 4.125"), "OK encerrante=10016.875");
    // The gap took number 4 without entering the queue, so the number jumps to 5 while the queue
    // grows by one, to 4.
    ASSERT_EQ(E.Controle("abastecimento bico=01 litros=1"), "OK registro=5 fila=4");
    // A reading given by hand is a jump the nozzle goes on from.
    ASSERT_EQ(E.Controle("abastecimento bico=02 litros=2 encerrante=50"), "OK registro=6 fila=5");
    ASSERT_EQ(E.Controle("abastecimento bico=02 litros=0.333"), "OK registro=7 fila=6");

    // Totals start at 10000. Nozzle 01 goes to 10010.5, then 10012.75, and the gap of 4.125 moves
    // it to 10016.875 before record 5. For record 6 the given end of 50 less 2 litres puts the
    // start at 48.
    const struct {
        std::int32_t Registro;
        double Inicial, Final;
    } Esperados[] = {{1, 10000, 10010.5}, {2, 10000, 10003},       {3, 10010.5, 10012.75},
                     {5, 10016.875, 10017.875}, {6, 48, 50}, {7, 50, 50.333}};
    for (const auto& Esperado : Esperados) {
        const TLeituraEncerrante L = LerEDescartar();
        EXPECT_EQ(L.Registro, Esperado.Registro);
        EXPECT_DOUBLE_EQ(L.Inicial, Esperado.Inicial) << "registro " << Esperado.Registro;
        EXPECT_DOUBLE_EQ(L.Final, Esperado.Final) << "registro " << Esperado.Registro;
        EXPECT_DOUBLE_EQ(L.Encerrante, Esperado.Final) << "registro " << Esperado.Registro;
    }
    const std::string Estado = E.Controle("estado");
    EXPECT_NE(Estado.find("\"totalizadores\":{\"01\":10017.875,\"02\":50.333}"), std::string::npos) << Estado;
}

TEST_F(Emulador, EncerrantesGuardadosNoEstadoSobrevivemAoReinicio)
{
    const std::string Arquivo = FPasta + "/emulador.estado";
    {
        TEmulador E(FPasta + "/ttyS0", {"--estado", Arquivo});
        ASSERT_EQ(E.Controle("abastecimento bico=01 litros=10"), "OK registro=1 fila=1");
        ASSERT_EQ(E.Controle("lacuna 02 5.5"), "OK encerrante=10005.5");
        // The first process must have ended before the second opens the same state file and serial
        // path.
        EXPECT_EQ(E.Parar(), 0);
    }
    TEmulador E(FPasta + "/ttyS0", {"--estado", Arquivo});
    setenv("CBC_EMULADOR_PORTA", std::to_string(E.PortaRede()).c_str(), 1);
    InicializaSocket("127.0.0.1");
    ASSERT_TRUE(Connected());
    ASSERT_EQ(E.Controle("abastecimento bico=01 litros=1").rfind("OK", 0), 0u);
    ASSERT_EQ(E.Controle("abastecimento bico=02 litros=1").rfind("OK", 0), 0u);
    ASSERT_EQ(E.Controle("abastecimento bico=03 litros=1").rfind("OK", 0), 0u);
    // Nozzle 01 goes on from 10000 + 10, nozzle 02 from its gap of 5.5 although no record was
    // queued for it, and nozzle 03, absent from the saved state, starts at 10000.
    const double Inicios[] = {10010, 10005.5, 10000};
    for (double Inicio : Inicios) {
        const TLeituraEncerrante L = LerEDescartar();
        EXPECT_DOUBLE_EQ(L.Inicial, Inicio);
        EXPECT_DOUBLE_EQ(L.Final, Inicio + 1);
    }
}

TEST_F(Emulador, EstadoIlegivelImpedeOInicioESemMexerNoArquivo)
{
    const std::string Arquivo = FPasta + "/emulador.estado";
    // Each text is spoiled differently: a trailing line of junk, a value that is not a number, a
    // missing value and a first field of six digits where the others have four.
    for (const char* Conteudo : {"3031 10010\nxyz\n", "3031 abc\n", "3031\n", "303132 1\n"}) {
        { std::FILE* A = std::fopen(Arquivo.c_str(), "w"); std::fputs(Conteudo, A); std::fclose(A); }
        EXPECT_THROW(TEmulador E(FPasta + "/ttyS0", {"--estado", Arquivo}), std::runtime_error) << Conteudo;
        std::FILE* A = std::fopen(Arquivo.c_str(), "r");
        char Lido[64] = {};
        // Reads at most 63 bytes into a zeroed array, so the text stays terminated for the
        // comparison.
        std::fread(Lido, 1, sizeof Lido - 1, A);
        std::fclose(A);
        EXPECT_STREQ(Lido, Conteudo);
    }
}

TEST_F(Emulador, ValoresDecimaisGuardadosComQuatroCasasArredondadas)
{
    TEmulador E(FPasta + "/ttyS0");
    setenv("CBC_EMULADOR_PORTA", std::to_string(E.PortaRede()).c_str(), 1);
    InicializaSocket("127.0.0.1");
    ASSERT_TRUE(Connected());
    // Values are scaled by 10000 and halves round away from zero: 0.00005 is 0.5 and becomes 1,
    // 0.00004 is 0.4 and becomes 0, and -1.23455 is -12345.5 and becomes -12346.
    const struct {
        const char* Texto;
        std::int64_t Valor;
    } Casos[] = {{"7", 70000},        {"10.5", 105000},        {"0.00005", 1},
                 {"0.00004", 0},      {"-1.23455", -12346},    {"99999.99999", 1000000000}};
    for (const auto& Caso : Casos) {
        ASSERT_EQ(E.Controle(std::string("abastecimento total=") + Caso.Texto + " preco=" + Caso.Texto).rfind("OK", 0), 0u);
        TDadosAbastecimento P;
        LeAbastecimento(&P);
        EXPECT_EQ(P.TotalDinheiro, Caso.Valor) << Caso.Texto;
        EXPECT_EQ(P.PrecoUnitario, Caso.Valor) << Caso.Texto;
        // Drops the record so that the next case finds its own at the head.
        Incrementa();
    }
}

TEST_F(Emulador, AutoEnfileiraAbastecimentosValidos)
{
    TEmulador E(FPasta + "/ttyS0", {"--auto", "1"});
    // Asks for at least one, because more may be queued between two looks.
    ASSERT_TRUE(Aguardar([&] { return E.Estado("fila") >= 1; }));
    setenv("CBC_EMULADOR_PORTA", std::to_string(E.PortaRede()).c_str(), 1);
    InicializaSocket("127.0.0.1");
    TDadosAbastecimentoPAF F;
    LeAbastecimentoPAF1(&F);
    EXPECT_TRUE(F.Valor && F.Integridade && F.Checksum);
    EXPECT_GT(F.TotalDinheiro, 0);
    EXPECT_GT(F.TotalLitros, 0.0);
}

TEST_F(Emulador, NaoSubstituiArquivoComumNoCaminhoSerial)
{
    const std::string Caminho = FPasta + "/ttyS0";
    { std::FILE* A = std::fopen(Caminho.c_str(), "w"); std::fputs("dados", A); std::fclose(A); }
    // An ordinary file in the place of the link makes the start fail; the checks below prove that
    // it was neither replaced nor emptied.
    EXPECT_THROW(TEmulador E(Caminho), std::runtime_error);
    EXPECT_FALSE(std::filesystem::is_symlink(Caminho));
    EXPECT_EQ(std::filesystem::file_size(Caminho), 5u);
}

TEST(Biblioteca, ExportaSoOsOnzePontosDeEntrada)
{
    // Lists the dynamic symbols the library defines itself, leaving out those it merely imports.
    // The macro is a string literal that joins its neighbours, and the quotes allow spaces in the
    // path.
    std::FILE* Saida = popen("nm -D --defined-only '" COMPANYTEC_BIBLIOTECA "'", "r");
    ASSERT_NE(Saida, nullptr);
    std::set<std::string> Nomes;
    char Linha[512];
    while (std::fgets(Linha, sizeof Linha, Saida)) {
        char Nome[256];
        // An nm line holds address, type and name; the first two are skipped. The limit of 255
        // leaves room for the terminator in Nome.
        if (std::sscanf(Linha, "%*s %*s %255s", Nome) == 1) Nomes.insert(Nome);
    }
    // Checked before the names, so a failure of nm is not mistaken for a library without exports.
    ASSERT_EQ(pclose(Saida), 0);
    // Whole sets are compared, so one export too many fails just as a missing one does.
    EXPECT_EQ(Nomes, (std::set<std::string>{"AlteraPreco", "Connected", "FechaSerial", "FechaSocket", "Incrementa",
                                            "InicializaSerial", "InicializaSocket", "LeAbastecimento",
                                            "LeAbastecimentoFid", "LeAbastecimentoPAF1", "LePPL"}));
}

}  // namespace
