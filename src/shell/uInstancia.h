// The two single-instance checks of the start-up.
#pragma once

#include <string>
#include <vector>

// The name of the per-logon single-instance object.
inline constexpr const char* NomeInstanciaGanvo = "{A220BCFD-B143-49E9-9524-686B7B57210A}";

// Takes the single-instance object; true when another copy of this logon already holds it.
// A failure to take it for any other reason counts as no other copy.
bool JaEmExecucao();

// True when more than one running process has this program's executable file name
// (compared without regard to the case of ASCII letters). False when the list cannot be built.
bool EmExecucaoOutroUsuario();

// The count behind EmExecucaoOutroUsuario: the entries of ANomes equal to ANome.
int ContarProcessos(const std::vector<std::string>& ANomes, const std::string& ANome);

// Exit codes of "GanvoCBC --encerrar": 0 no copy runs any more (it ended, or there was none).
inline constexpr int SaidaAindaEmExecucao = 1;  // it still runs when the wait is over
inline constexpr int SaidaNaoAtende = 3;        // the running copy takes no end request

// Asks the copy running in this logon to end and waits up to ASegundos for its
// single-instance object to go; says what happened on standard output. The exit code.
int EncerrarEmExecucao(int ASegundos);
