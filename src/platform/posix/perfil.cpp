// Profile (INI) files read as Windows' GetPrivateProfileString reads them, so that the
// business system's KZM.INI gives the same values here as on a station.
#include "platform/platform.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Plataforma {

namespace {

bool EhBranco(char AChar)
{
    return AChar == ' ' || AChar == '\t' || AChar == '\v' || AChar == '\f';
}

std::string_view Aparar(std::string_view ATexto)
{
    while (!ATexto.empty() && EhBranco(ATexto.front()))
        ATexto.remove_prefix(1);
    while (!ATexto.empty() && EhBranco(ATexto.back()))
        ATexto.remove_suffix(1);
    return ATexto;
}

// Windows compares names without regard to case; the names in the file and the ones asked
// for are both UTF-8 here, so ASCII folding plus the Latin-1 letters of U+00C0..U+00DE is
// what the code page can hold.
std::string Dobrar(std::string_view ATexto)
{
    std::string Resultado(ATexto);
    for (size_t I = 0; I < Resultado.size(); ++I) {
        auto& C = Resultado[I];
        if (C >= 'a' && C <= 'z') {
            C = static_cast<char>(C - 'a' + 'A');
        } else if (static_cast<unsigned char>(C) == 0xC3 && I + 1 < Resultado.size()) {
            // U+00E0..U+00FE (except U+00F7) fold to U+00C0..U+00DE.
            auto& Segundo = Resultado[I + 1];
            const auto B = static_cast<unsigned char>(Segundo);
            if (B >= 0xA0 && B <= 0xBE && B != 0xB7)
                Segundo = static_cast<char>(B - 0x20);
            ++I;
        }
    }
    return Resultado;
}

bool MesmoNome(std::string_view AA, std::string_view AB)
{
    return Dobrar(AA) == Dobrar(AB);
}

// UTF-16LE (Windows' "Unicode" profile files) to UTF-8.
std::string Utf16ParaUtf8(std::string_view ABytes)
{
    iconv_t Cd = iconv_open("UTF-8", "UTF-16LE");
    if (Cd == reinterpret_cast<iconv_t>(-1))
        throw EErroPlataforma(std::string("iconv_open: ") + std::strerror(errno));
    std::string Saida(ABytes.size() * 2 + 4, '\0');
    char* Entrada = const_cast<char*>(ABytes.data());
    size_t Restante = ABytes.size() & ~size_t(1);
    char* Destino = Saida.data();
    size_t Livre = Saida.size();
    while (Restante > 0) {
        if (iconv(Cd, &Entrada, &Restante, &Destino, &Livre) != static_cast<size_t>(-1))
            break;
        // A unit that is no character (a lone surrogate): U+FFFD, as Windows does.
        if (Livre < 3)
            break;
        std::memcpy(Destino, "\xEF\xBF\xBD", 3);
        Destino += 3;
        Livre -= 3;
        Entrada += 2;
        Restante -= 2;
    }
    iconv_close(Cd);
    Saida.resize(static_cast<size_t>(Destino - Saida.data()));
    return Saida;
}

// The file's text in UTF-8: a UTF-16LE or UTF-8 byte-order mark says so, anything else is
// in the ANSI code page.
std::string TextoDoArquivo(const std::string& ABytes)
{
    if (ABytes.size() >= 2 && ABytes[0] == '\xFF' && ABytes[1] == '\xFE')
        return Utf16ParaUtf8(std::string_view(ABytes).substr(2));
    if (ABytes.size() >= 3 && ABytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return ABytes.substr(3);
    return AnsiParaUtf8(ABytes);
}

}  // namespace

std::optional<std::string> LerValorPerfil(const std::string& AArquivo, const std::string& ASecao,
                                          const std::string& AChave)
{
    std::ifstream Arquivo(AArquivo, std::ios::binary);
    if (!Arquivo)
        return std::nullopt;
    const std::string Bytes((std::istreambuf_iterator<char>(Arquivo)), std::istreambuf_iterator<char>());
    if (Arquivo.bad())
        return std::nullopt;
    const std::string Texto = TextoDoArquivo(Bytes);

    const std::string_view SecaoProcurada = Aparar(ASecao);
    const std::string_view ChaveProcurada = Aparar(AChave);
    // Only the first section of a name is searched, as Windows does with a repeated one.
    enum { Antes, Dentro, Depois } Estado = Antes;

    size_t Inicio = 0;
    while (Inicio <= Texto.size() && Estado != Depois) {
        size_t Fim = Texto.find_first_of("\r\n", Inicio);
        if (Fim == std::string::npos)
            Fim = Texto.size();
        const std::string_view Linha = Aparar(std::string_view(Texto).substr(Inicio, Fim - Inicio));
        Inicio = Fim + 1;

        if (!Linha.empty() && Linha.front() == '[') {
            const size_t Fecha = Linha.rfind(']');
            if (Fecha == std::string_view::npos)
                continue;  // not a section header; Windows skips it too
            const bool Igual = MesmoNome(Aparar(Linha.substr(1, Fecha - 1)), SecaoProcurada);
            if (Estado == Dentro)
                Estado = Depois;
            else if (Igual)
                Estado = Dentro;
            continue;
        }
        if (Estado != Dentro)
            continue;
        const size_t Igual = Linha.find('=');
        if (Igual == std::string_view::npos)
            continue;  // a key without "=" has no value
        if (!MesmoNome(Aparar(Linha.substr(0, Igual)), ChaveProcurada))
            continue;
        std::string_view Valor = Aparar(Linha.substr(Igual + 1));
        // Matching quotes around the value are dropped.
        if (Valor.size() >= 2 && (Valor.front() == '"' || Valor.front() == '\'') && Valor.back() == Valor.front())
            Valor = Valor.substr(1, Valor.size() - 2);
        return std::string(Valor);  // the first of duplicate keys wins
    }
    return std::nullopt;
}

}  // namespace Plataforma
