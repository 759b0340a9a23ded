// Entry points and record layouts of the concentrator vendor's library COMPANYTEC.DLL.
// The real library drops in beside the executable in place of the stand-in built from
// emulador/. On Windows the program takes it on first call (delay-loaded), after checking it
// at start-up (uBibliotecaConcentrador.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(_WIN32) && !defined(_WIN64)
// In 32-bit Windows code the callee clears the stack under this convention, so the program and the
// library must agree on it or the stack is left unbalanced after a call.
#define COMPANYTEC_CALL __stdcall
#else
#define COMPANYTEC_CALL
#endif

#if defined(COMPANYTEC_BUILD)
#if defined(_WIN32)
// COMPANYTEC_BUILD is for compiling the library itself; a program that only calls it must leave it
// undefined.
#define COMPANYTEC_API __declspec(dllexport)
#else
// Keeps the entry points visible even when the library is compiled with hidden symbols by default.
#define COMPANYTEC_API __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32) && !defined(_WIN64)
// The program takes the library on first call: a call must go to the entry's own stub. With
// dllimport the 32-bit GNU linker takes only the slot (__imp_) and leaves out the stub that the
// slot starts at, so the slot stays 0 and the first call jumps to address 0.
#define COMPANYTEC_API
#elif defined(_WIN32)
// Here calls may go straight through the import slot, unlike the 32-bit case above.
#define COMPANYTEC_API __declspec(dllimport)
#else
#define COMPANYTEC_API
#endif
#endif

// Length byte followed by up to N single-byte ANSI characters; bytes past the length are junk.
template <std::size_t N>
struct TShortString {
    // One byte holds the length, so N must not exceed 255. The whole type takes N + 1 bytes:
    // TShortString<8> takes 9.
    std::uint8_t Tamanho;
    // No terminating zero is kept, so readers must go by Tamanho and never treat this as a C
    // string.
    char Texto[N];

    // Writes a text cut to the room; what follows it in the room is left as it was.
    void Definir(std::string_view ATexto)
    {
        // With N = 2, "123" is stored as "12" with length 2.
        const std::size_t tamanho = ATexto.size() < N ? ATexto.size() : N;
        Tamanho = static_cast<std::uint8_t>(tamanho);
        std::memcpy(Texto, ATexto.data(), tamanho);
    }
};

#pragma pack(push, 1)

// The library writes into this record through a pointer, so field order, widths and the one-byte
// packing are a binary contract. Packing switches off automatic padding, which is why the gaps are
// spelled out as Reservado fields.
struct TDadosAbastecimento {
    std::uint8_t Valor;
    // Fills bytes 1 to 7 so that TotalDinheiro starts at 8.
    std::uint8_t Reservado1[7];
    // An amount of 12.34 arrives as 123400; uComInt.cpp divides it by 10000.
    std::int64_t TotalDinheiro;  // four implied decimals
    double TotalLitros;
    std::int64_t PrecoUnitario;  // four implied decimals
    TShortString<8> Tempo;
    TShortString<2> Canal;
    TShortString<10> Data;
    TShortString<5> Hora;
    // Takes bytes 61 to 119 with its length byte, which puts Registro at 120 with no gap.
    TShortString<58> StringLeitura;
    std::int32_t Registro;
    // Registro ends at 124; these four bytes bring Encerrante to 128.
    std::uint8_t Reservado2[4];
    double Encerrante;
    std::uint8_t Integridade;
    std::uint8_t Checksum;
    // Trailing filler from 138 up to the full size of 144.
    std::uint8_t Reservado3[6];
};

// Shares its first 41 bytes with the other two layouts and then parts from them, so a pointer to
// one record must not be passed where another is expected. It has no trailing filler: Tag2 ends
// exactly at 272.
struct TDadosAbastecimentoPAF {
    std::uint8_t Valor;
    std::uint8_t Reservado1[7];
    std::int64_t TotalDinheiro;
    double TotalLitros;
    std::int64_t PrecoUnitario;
    TShortString<8> Tempo;
    TShortString<2> CodBico;
    std::int32_t NumBico;
    std::int32_t NumTanque;
    std::int32_t VolTanque;
    std::int32_t CodCombustivel;
    std::int32_t SerieCBC;
    std::uint8_t TipoCBC;
    // Starts at the odd offset 65, right after the single byte of TipoCBC. Date and time are
    // separate texts here, as in the other layouts.
    TShortString<10> Data;
    TShortString<5> Hora;
    TShortString<125> StringLeitura;
    std::int32_t Registro;
    // Moves EncerranteI from 212 to 216.
    std::uint8_t Reservado2[4];
    double EncerranteI;
    double EncerranteF;
    std::uint8_t Integridade;
    std::uint8_t Checksum;
    TShortString<16> Tag1;
    TShortString<20> Tag2;
};

// Like TDadosAbastecimento up to Hora, but with a longer StringLeitura, so the offsets after it
// differ.
struct TDadosAbastecimentoFId {
    std::uint8_t Valor;
    std::uint8_t Reservado1[7];
    std::int64_t TotalDinheiro;
    double TotalLitros;
    std::int64_t PrecoUnitario;
    TShortString<8> Tempo;
    TShortString<2> Canal;
    TShortString<10> Data;
    TShortString<5> Hora;
    TShortString<78> StringLeitura;
    std::int32_t Registro;
    // Needs no filler before it: StringLeitura ends at 140 and Registro at 144, already a multiple
    // of 8.
    double Encerrante;
    std::uint8_t Integridade;
    std::uint8_t Checksum;
    // Its 22 bytes run from 154 to the end of the record at 176.
    TShortString<21> Tag;
};

#pragma pack(pop)

// These checks stop the build when an edit moves a field. Without them a shifted record would
// still compile, and the library's bytes would be read as the wrong fields. When the layout really
// changes, the struct and its offsets must change together.
static_assert(sizeof(TDadosAbastecimento) == 144);
static_assert(offsetof(TDadosAbastecimento, Valor) == 0);
static_assert(offsetof(TDadosAbastecimento, TotalDinheiro) == 8);
static_assert(offsetof(TDadosAbastecimento, TotalLitros) == 16);
static_assert(offsetof(TDadosAbastecimento, PrecoUnitario) == 24);
// The size is checked along with the offset because the length byte counts too: 8 characters take
// 9 bytes, so Canal follows at 41.
static_assert(offsetof(TDadosAbastecimento, Tempo) == 32 && sizeof(TDadosAbastecimento::Tempo) == 9);
static_assert(offsetof(TDadosAbastecimento, Canal) == 41 && sizeof(TDadosAbastecimento::Canal) == 3);
static_assert(offsetof(TDadosAbastecimento, Data) == 44 && sizeof(TDadosAbastecimento::Data) == 11);
static_assert(offsetof(TDadosAbastecimento, Hora) == 55 && sizeof(TDadosAbastecimento::Hora) == 6);
static_assert(offsetof(TDadosAbastecimento, StringLeitura) == 61 && sizeof(TDadosAbastecimento::StringLeitura) == 59);
static_assert(offsetof(TDadosAbastecimento, Registro) == 120);
static_assert(offsetof(TDadosAbastecimento, Encerrante) == 128);
static_assert(offsetof(TDadosAbastecimento, Integridade) == 136);
static_assert(offsetof(TDadosAbastecimento, Checksum) == 137);

// The size matters as much as the offsets: a record smaller than what the library fills would let
// it write past the caller's variable.
static_assert(sizeof(TDadosAbastecimentoPAF) == 272);
static_assert(offsetof(TDadosAbastecimentoPAF, TotalDinheiro) == 8);
static_assert(offsetof(TDadosAbastecimentoPAF, TotalLitros) == 16);
static_assert(offsetof(TDadosAbastecimentoPAF, PrecoUnitario) == 24);
static_assert(offsetof(TDadosAbastecimentoPAF, Tempo) == 32 && sizeof(TDadosAbastecimentoPAF::Tempo) == 9);
static_assert(offsetof(TDadosAbastecimentoPAF, CodBico) == 41 && sizeof(TDadosAbastecimentoPAF::CodBico) == 3);
static_assert(offsetof(TDadosAbastecimentoPAF, NumBico) == 44);
static_assert(offsetof(TDadosAbastecimentoPAF, NumTanque) == 48);
static_assert(offsetof(TDadosAbastecimentoPAF, VolTanque) == 52);
static_assert(offsetof(TDadosAbastecimentoPAF, CodCombustivel) == 56);
static_assert(offsetof(TDadosAbastecimentoPAF, SerieCBC) == 60);
static_assert(offsetof(TDadosAbastecimentoPAF, TipoCBC) == 64);
static_assert(offsetof(TDadosAbastecimentoPAF, Data) == 65 && sizeof(TDadosAbastecimentoPAF::Data) == 11);
static_assert(offsetof(TDadosAbastecimentoPAF, Hora) == 76 && sizeof(TDadosAbastecimentoPAF::Hora) == 6);
static_assert(offsetof(TDadosAbastecimentoPAF, StringLeitura) == 82 && sizeof(TDadosAbastecimentoPAF::StringLeitura) == 126);
static_assert(offsetof(TDadosAbastecimentoPAF, Registro) == 208);
static_assert(offsetof(TDadosAbastecimentoPAF, EncerranteI) == 216);
static_assert(offsetof(TDadosAbastecimentoPAF, EncerranteF) == 224);
static_assert(offsetof(TDadosAbastecimentoPAF, Integridade) == 232);
static_assert(offsetof(TDadosAbastecimentoPAF, Checksum) == 233);
static_assert(offsetof(TDadosAbastecimentoPAF, Tag1) == 234 && sizeof(TDadosAbastecimentoPAF::Tag1) == 17);
static_assert(offsetof(TDadosAbastecimentoPAF, Tag2) == 251 && sizeof(TDadosAbastecimentoPAF::Tag2) == 21);

// Same checks for the third layout; its offsets match the first one only up to StringLeitura.
static_assert(sizeof(TDadosAbastecimentoFId) == 176);
static_assert(offsetof(TDadosAbastecimentoFId, TotalDinheiro) == 8);
static_assert(offsetof(TDadosAbastecimentoFId, TotalLitros) == 16);
static_assert(offsetof(TDadosAbastecimentoFId, PrecoUnitario) == 24);
static_assert(offsetof(TDadosAbastecimentoFId, Tempo) == 32 && sizeof(TDadosAbastecimentoFId::Tempo) == 9);
static_assert(offsetof(TDadosAbastecimentoFId, Canal) == 41 && sizeof(TDadosAbastecimentoFId::Canal) == 3);
static_assert(offsetof(TDadosAbastecimentoFId, Data) == 44 && sizeof(TDadosAbastecimentoFId::Data) == 11);
static_assert(offsetof(TDadosAbastecimentoFId, Hora) == 55 && sizeof(TDadosAbastecimentoFId::Hora) == 6);
static_assert(offsetof(TDadosAbastecimentoFId, StringLeitura) == 61 && sizeof(TDadosAbastecimentoFId::StringLeitura) == 79);
static_assert(offsetof(TDadosAbastecimentoFId, Registro) == 140);
static_assert(offsetof(TDadosAbastecimentoFId, Encerrante) == 144);
static_assert(offsetof(TDadosAbastecimentoFId, Integridade) == 152);
static_assert(offsetof(TDadosAbastecimentoFId, Checksum) == 153);
static_assert(offsetof(TDadosAbastecimentoFId, Tag) == 154 && sizeof(TDadosAbastecimentoFId::Tag) == 22);

extern "C" {
// C linkage keeps C++ name mangling off these names. The port is a single byte, so callers have to
// narrow their number first.
COMPANYTEC_API void COMPANYTEC_CALL InicializaSerial(std::uint8_t APorta);
COMPANYTEC_API void COMPANYTEC_CALL InicializaSocket(const char* AEnderecoIP);
COMPANYTEC_API void COMPANYTEC_CALL FechaSerial();
COMPANYTEC_API void COMPANYTEC_CALL FechaSocket();
// Non-zero means connected.
COMPANYTEC_API std::uint8_t COMPANYTEC_CALL Connected();
// The three read calls return nothing: the caller supplies the storage, and whether a usable
// record came back is told by its Valor, Integridade and Checksum bytes.
COMPANYTEC_API void COMPANYTEC_CALL LeAbastecimento(TDadosAbastecimento* ADados);
COMPANYTEC_API void COMPANYTEC_CALL LeAbastecimentoPAF1(TDadosAbastecimentoPAF* ADados);
COMPANYTEC_API void COMPANYTEC_CALL LeAbastecimentoFid(TDadosAbastecimentoFId* ADados);
COMPANYTEC_API void COMPANYTEC_CALL Incrementa();
COMPANYTEC_API double COMPANYTEC_CALL LePPL(const char* ABico);
// 1 is success; TConcentrador::AlterarPreco turns 0 and 2 to 5 into error words.
COMPANYTEC_API std::uint8_t COMPANYTEC_CALL AlteraPreco(const char* ABico, double APreco, std::uint8_t ADecimais);
}
