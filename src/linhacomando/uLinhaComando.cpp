/*
 * Gives programs common answers to version, help and wrong-usage cases. Responder prints and
 * returns an exit code or nothing, leaving the caller to exit or carry on; the first recognised
 * argument wins.
 */
#include "linhacomando/uLinhaComando.h"

#include "ganvo_versao.h"

#include <cstdio>

namespace LinhaComando {

std::string TextoVersao(std::string_view ANome)
{
    return std::string(ANome) + ' ' + GANVO_VERSAO;
}

std::optional<int> Responder(std::string_view ANome, std::string_view AAjuda, int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--")
            break;
        if (a == "--version") {
            std::printf("%s\n", TextoVersao(ANome).c_str());
            std::fflush(stdout);
            return 0;
        }
        if (a == "--help" || a == "-h") {
            // Written by length, since a string_view need not end in a zero byte, and a percent
            // sign in the help stays literal.
            std::fwrite(AAjuda.data(), 1, AAjuda.size(), stdout);
            std::fflush(stdout);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> Responder(std::string_view ANome, std::string_view AAjuda, int argc, char** argv)
{
    // The cast selects the overload above; plain argv would match this one again and recurse
    // without end.
    return Responder(ANome, AAjuda, argc, const_cast<const char* const*>(argv));
}

int UsoErrado(std::string_view ANome, std::string_view AMotivo)
{
    // One line: the reason without its own full stop, then where the usage is.
    while (!AMotivo.empty() && (AMotivo.back() == '.' || AMotivo.back() == '\n'))
        AMotivo.remove_suffix(1);
    std::fprintf(stderr, "%.*s: %.*s (use --help)\n", int(ANome.size()), ANome.data(), int(AMotivo.size()),
                 AMotivo.data());
    std::fflush(stderr);
    return SaidaUsoErrado;
}

}  // namespace LinhaComando
