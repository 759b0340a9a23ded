// The stand-in COMPANYTEC.DLL, loaded by this Windows program as the real one would be, and
// talking over loopback to the Linux cbc-emulador that scripts/test-windows started.
#include "concentrator/dllcompanytec.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The emulator's control port: queues fuellings and shows its state.
std::string Controle(const std::string& ALinha)
{
    // Each command uses its own connection: one line out, one line back, returned without its line
    // ending. A failed connection gives an empty string, which the callers' comparisons with "OK"
    // reject.
    const char* Porta = std::getenv("CBC_EMULADOR_CONTROLE");
    if (!Porta || !*Porta)
        throw std::runtime_error("CBC_EMULADOR_CONTROLE not set: run through scripts/test-windows");
    WSADATA Dados;
    if (WSAStartup(MAKEWORD(2, 2), &Dados) != 0)
        throw std::runtime_error("WSAStartup");
    const SOCKET S = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Winsock takes this timeout as a DWORD in milliseconds. After 10 seconds of silence recv
    // fails and the read loop ends with whatever has arrived.
    DWORD Espera = 10000;
    setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&Espera), sizeof Espera);
    sockaddr_in Endereco{};
    Endereco.sin_family = AF_INET;
    Endereco.sin_port = htons(static_cast<u_short>(std::atoi(Porta)));
    Endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string Resposta;
    if (connect(S, reinterpret_cast<sockaddr*>(&Endereco), sizeof Endereco) == 0) {
        const std::string Linha = ALinha + "\n";
        send(S, Linha.data(), static_cast<int>(Linha.size()), 0);
        char Bloco[512];
        int N;
        // TCP may deliver the reply in pieces, so blocks are joined until a newline shows up.
        while (Resposta.find('\n') == std::string::npos && (N = recv(S, Bloco, sizeof Bloco, 0)) > 0)
            Resposta.append(Bloco, static_cast<size_t>(N));
    }
    closesocket(S);
    WSACleanup();
    const size_t Fim = Resposta.find_first_of("\r\n");
    return Fim == std::string::npos ? Resposta : Resposta.substr(0, Fim);
}

template <size_t N>
std::string Texto(const TShortString<N>& ACampo)
{
    // The length comes from the field itself and no terminating null is relied on. Capping it at N
    // keeps a wrong length, such as one left by the test's 0xCC fill, from reading past the text.
    return std::string(ACampo.Texto, std::min<size_t>(ACampo.Tamanho, N));
}

// The eleven entry points, found by their undecorated names as the program imports them.
struct TBiblioteca {
    // Must stay the first member: the pointers below are initialised in declaration order and
    // Funcao reads Modulo. If loading fails they all become null.
    HMODULE Modulo = LoadLibraryW(L"COMPANYTEC.DLL");
    template <typename F>
    F Funcao(const char* ANome) const
    {
        return Modulo ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Modulo, ANome))) : nullptr;
    }
// Declares a member pointer with the type of the header's function and looks it up by the same
// name, so LePPL is found as "LePPL". The leading :: reaches the global declaration, which the
// member would otherwise hide. Using decltype alone creates no link-time need for the library.
#define GANVO_ENTRADA(Nome) decltype(&::Nome) Nome = Funcao<decltype(&::Nome)>(#Nome)
    GANVO_ENTRADA(InicializaSerial);
    GANVO_ENTRADA(InicializaSocket);
    GANVO_ENTRADA(FechaSerial);
    GANVO_ENTRADA(FechaSocket);
    GANVO_ENTRADA(Connected);
    GANVO_ENTRADA(LeAbastecimento);
    GANVO_ENTRADA(LeAbastecimentoPAF1);
    GANVO_ENTRADA(LeAbastecimentoFid);
    GANVO_ENTRADA(Incrementa);
    GANVO_ENTRADA(LePPL);
    GANVO_ENTRADA(AlteraPreco);
#undef GANVO_ENTRADA
    ~TBiblioteca()
    {
        // The function pointers are invalid after this, so no call may outlive the object.
        if (Modulo)
            FreeLibrary(Modulo);
    }
};

}  // namespace

// One sequence on one connection, where the steps build on each other: the queued record is read
// and then passed over, and the price accepted first is the one that must survive the refusal.
TEST(CompanytecWindows, ConectaLeRegistroEAlteraPrecoNoEmulador)
{
    ASSERT_NE(std::getenv("CBC_EMULADOR_PORTA"), nullptr) << "run through scripts/test-windows";
    ASSERT_EQ(Controle("limpar"), "OK");
    // Sets the answer the emulator gives to price changes; 1 is what the accepted AlteraPreco
    // returns below.
    ASSERT_EQ(Controle("alterapreco 1"), "OK");

    TBiblioteca Dll;
    ASSERT_NE(Dll.Modulo, nullptr) << "COMPANYTEC.DLL beside the test program: " << GetLastError();
    // Checked before the first call, because a missing export would otherwise be called through a
    // null pointer.
    for (const void* F : {(void*)Dll.InicializaSerial, (void*)Dll.InicializaSocket, (void*)Dll.FechaSerial,
                          (void*)Dll.FechaSocket, (void*)Dll.Connected, (void*)Dll.LeAbastecimento,
                          (void*)Dll.LeAbastecimentoPAF1, (void*)Dll.LeAbastecimentoFid, (void*)Dll.Incrementa,
                          (void*)Dll.LePPL, (void*)Dll.AlteraPreco})
        ASSERT_NE(F, nullptr);

    // Connect.
    EXPECT_EQ(Dll.Connected(), 0);
    Dll.InicializaSocket("127.0.0.1");
    ASSERT_EQ(Dll.Connected(), 1);

    // Read a record.
    ASSERT_EQ(Controle("abastecimento bico=07 total=25.00 preco=5.899 registro=4242 tempo=00:02:10").rfind("OK ", 0),
              0u);
    TDadosAbastecimento Registro;
    // A non-zero fill exposes fields the library leaves unwritten, which zeroed memory could let
    // pass as valid.
    std::memset(&Registro, 0xCC, sizeof Registro);
    Dll.LeAbastecimento(&Registro);
    EXPECT_EQ(Registro.Valor, 1);
    EXPECT_EQ(Registro.Integridade, 1);
    EXPECT_EQ(Registro.Checksum, 1);
    EXPECT_EQ(Registro.Registro, 4242);
    EXPECT_EQ(Texto(Registro.Canal), "07");
    EXPECT_EQ(Texto(Registro.Tempo), "00:02:10");
    // Amounts are integers in ten-thousandths: 25.00 becomes 250000 and the price 5.899 becomes
    // 58990.
    EXPECT_EQ(Registro.TotalDinheiro, 250000);
    EXPECT_EQ(Registro.PrecoUnitario, 58990);
    // Moves past the record just read; the emulator's queue must then be empty.
    Dll.Incrementa();
    EXPECT_NE(Controle("estado").find("\"fila\":0"), std::string::npos);

    // Change a price: the emulator takes it and the new price per litre reads back.
    ASSERT_EQ(Controle("ppl 07 5899"), "OK");
    // The price reads back without its decimal point: 5.899 is 5899, and the 6.199 set next is
    // 6199.
    EXPECT_DOUBLE_EQ(Dll.LePPL("07"), 5899.0);
    EXPECT_EQ(Dll.AlteraPreco("07", 6.199, 3), 1);
    EXPECT_NEAR(Dll.LePPL("07"), 6199.0, 1e-6);
    EXPECT_NE(Controle("estado").find("\"ultimo_alterapreco\":{\"bico\":\"07\""), std::string::npos);
    // A refusal comes back as the concentrator's code.
    ASSERT_EQ(Controle("alterapreco 3"), "OK");
    EXPECT_EQ(Dll.AlteraPreco("07", 7.0, 3), 3);
    // The refused 7.0 must leave the earlier price in place.
    EXPECT_NEAR(Dll.LePPL("07"), 6199.0, 1e-6);

    Dll.FechaSocket();
    EXPECT_EQ(Dll.Connected(), 0);
}
