// What the stand-in library and cbc-emulador share: the default ports and the
// helpers of their line protocol (see README.md). Plain C++, also built by MinGW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Protocolo {

constexpr std::uint16_t PortaRedePadrao = 17001;
constexpr std::uint16_t PortaControlePadrao = 17002;
constexpr int TempoLimitePadraoMs = 3000;
// Longest line either side accepts; a record in hex is well below it.
constexpr std::size_t LinhaMaxima = 4096;

inline std::string ParaHex(std::string_view ABytes)
{
    static const char Digitos[] = "0123456789ABCDEF";
    std::string Resultado;
    Resultado.reserve(ABytes.size() * 2);
    for (unsigned char C : ABytes) {
        Resultado.push_back(Digitos[C >> 4]);
        Resultado.push_back(Digitos[C & 0x0F]);
    }
    return Resultado;
}

inline int ValorHex(char AChar)
{
    if (AChar >= '0' && AChar <= '9') return AChar - '0';
    if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
    if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
    return -1;
}

// False on odd length or a character that is not a hex digit.
inline bool DeHex(std::string_view AHex, std::string& ABytes)
{
    if (AHex.size() % 2 != 0) return false;
    ABytes.clear();
    ABytes.reserve(AHex.size() / 2);
    for (std::size_t I = 0; I < AHex.size(); I += 2) {
        const int Alto = ValorHex(AHex[I]);
        const int Baixo = ValorHex(AHex[I + 1]);
        if (Alto < 0 || Baixo < 0) return false;
        ABytes.push_back(static_cast<char>(Alto * 16 + Baixo));
    }
    return true;
}

// A text token on the link: its bytes in hex, "-" for the empty text, "*" for a null pointer
// the library was given (read as the empty text, and counted by the emulator).
inline std::string TextoParaToken(std::string_view ATexto)
{
    return ATexto.empty() ? std::string("-") : ParaHex(ATexto);
}

inline constexpr std::string_view TokenNulo = "*";

inline bool TokenParaTexto(std::string_view AToken, std::string& ATexto)
{
    if (AToken == "-" || AToken == TokenNulo) {
        ATexto.clear();
        return true;
    }
    return !AToken.empty() && DeHex(AToken, ATexto);
}

}  // namespace Protocolo
