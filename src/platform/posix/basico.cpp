#include "platform/platform.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace Plataforma {

std::string CaminhoExecutavel()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            throw EErroPlataforma(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

// The stations' business system writes Windows-1252; the program does the same here.
unsigned PaginaCodigoAnsi() { return 1252; }

namespace {

// One conversion through iconv; the source is valid text, so EILSEQ only means "no such
// character in the target" and the character is replaced.
std::string Converter(std::string_view ATexto, const char* ADe, const char* APara, std::string_view ASubstituto,
                      size_t ATamanhoCaractereOrigem)
{
    iconv_t cd = iconv_open(APara, ADe);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EErroPlataforma(std::string("iconv_open: ") + std::strerror(errno));
    std::string saida;
    saida.reserve(ATexto.size() * 2);
    char* entrada = const_cast<char*>(ATexto.data());
    size_t restante = ATexto.size();
    char bloco[256];
    while (restante > 0) {
        char* destino = bloco;
        size_t livre = sizeof(bloco);
        const size_t r = iconv(cd, &entrada, &restante, &destino, &livre);
        saida.append(bloco, static_cast<size_t>(destino - bloco));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one source character and put the substitute in its place.
            size_t pular = ATamanhoCaractereOrigem;
            if (ATamanhoCaractereOrigem == 0) {  // UTF-8: length of the sequence
                const auto c = static_cast<unsigned char>(*entrada);
                pular = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                // A broken sequence: skip only the lead byte.
                for (size_t i = 1; i < pular; ++i)
                    if (i >= restante || (static_cast<unsigned char>(entrada[i]) & 0xC0) != 0x80) {
                        pular = 1;
                        break;
                    }
            }
            if (pular > restante)
                pular = restante;
            entrada += pular;
            restante -= pular;
            saida.append(ASubstituto);
        }
    }
    iconv_close(cd);
    return saida;
}

}  // namespace

std::string Utf8ParaAnsi(std::string_view AUtf8)
{
    return Converter(AUtf8, "UTF-8", "WINDOWS-1252", "?", 0);
}

std::string AnsiParaUtf8(std::string_view AAnsi)
{
    return Converter(AAnsi, "WINDOWS-1252", "UTF-8", "\xEF\xBF\xBD", 1);
}

}  // namespace Plataforma
