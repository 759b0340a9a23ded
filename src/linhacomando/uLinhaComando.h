// What every Ganvo program answers on its command line, in one place: "--version" (the
// project's version), "--help" and "-h" (the program's help, on standard output, exit 0),
// and wrong usage as one line on standard error with exit 2.
//
// Help texts share one layout: a "Uso:" line, then sections headed by a word and a colon
// ("Comandos:", "Opções:", "Chaves:") at the start of a line, their entries indented.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace LinhaComando {

inline constexpr int SaidaUsoErrado = 2;

// The two lines every help text ends its "Opções:" section with.
inline constexpr const char* OpcoesComuns =
    "  -h, --help              mostra esta ajuda\n"
    "  --version               mostra a versão\n";

// "ganvo-diag 1.1.0"
std::string TextoVersao(std::string_view ANome);

// Looks at the arguments after the program's name, up to a "--": "--version" prints the
// version and "--help" or "-h" prints AAjuda, both on standard output. Returns the exit code
// (0) when one of them was there, nothing otherwise.
std::optional<int> Responder(std::string_view ANome, std::string_view AAjuda, int argc, const char* const* argv);
std::optional<int> Responder(std::string_view ANome, std::string_view AAjuda, int argc, char** argv);

// Wrong usage: "ANome: AMotivo (use --help)" on standard error. Returns the exit code, 2.
int UsoErrado(std::string_view ANome, std::string_view AMotivo);

}  // namespace LinhaComando
