// Operating-system facilities, free of Qt. One header; the implementations live in
// posix/ and windows/. Texts crossing this interface are UTF-8 unless named ANSI.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Plataforma {

// An operating-system call failed; the message says which and why.
class EErroPlataforma : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file is held by another program right now (locked or opened without sharing); trying
// again a moment later may succeed.
class EArquivoOcupado : public EErroPlataforma {
public:
    using EErroPlataforma::EErroPlataforma;
};

// --- executable and text ---------------------------------------------------

// Full path of the running executable.
std::string CaminhoExecutavel();

// Code page of single-byte text at the program's boundaries (vendor library, log, database):
// GetACP() on Windows, 1252 elsewhere.
unsigned PaginaCodigoAnsi();

// UTF-8 to the ANSI code page; characters it cannot hold become '?'.
std::string Utf8ParaAnsi(std::string_view AUtf8);
// ANSI code page to UTF-8; bytes without a character become U+FFFD.
std::string AnsiParaUtf8(std::string_view AAnsi);

// --- folders and files -------------------------------------------------------

// The user's roaming application-data folder (Windows: CSIDL_APPDATA; elsewhere
// $XDG_CONFIG_HOME, else ~/.config). Empty when the system cannot tell.
std::string PastaDadosAplicativo();

// True when the path names an existing folder (a link to one counts).
bool PastaExiste(const std::string& ACaminho);

// Creates the folder and any missing parents; false when that fails.
bool CriarPastas(const std::string& ACaminho);

// Replaces ADestino with AOrigem in one step (rename over the old file). EArquivoOcupado when
// another program holds ADestino open (Windows).
void SubstituirArquivo(const std::string& AOrigem, const std::string& ADestino);

// Reads the whole file, holding it exclusively while it is open. nullopt when there is no
// such file; throws EErroPlataforma, naming the file, when it exists but cannot be read
// (EArquivoOcupado while another program holds it).
std::optional<std::string> LerArquivoExclusivo(const std::string& ACaminho);

// Creates or replaces the file with ABytes, holding it exclusively while it is open, and
// flushes it to disk before closing. Throws EErroPlataforma, naming the file, on failure.
void GravarArquivoExclusivo(const std::string& ACaminho, std::string_view ABytes);

// Reads a value from a profile (INI) file as Windows' GetPrivateProfileString does:
// sections and keys without regard to case, blanks around names and values ignored,
// the first of duplicate keys wins. nullopt when the file, section or key is missing.
std::optional<std::string> LerValorPerfil(const std::string& AArquivo, const std::string& ASecao,
                                          const std::string& AChave);

// --- single instance -----------------------------------------------------------

// Takes the per-logon single-instance object named ANome and keeps it for the process's
// life. True when another process of this logon already holds it.
bool JaExisteInstancia(const std::string& ANome);

// True when a process of this logon holds the single-instance object ANome. Takes nothing.
bool InstanciaExiste(const std::string& ANome);

// What became of a request to end the holder of a single-instance object.
enum class TPedidoEncerramento {
    SemInstancia,  // no process of this logon holds it
    Enviado,       // the holder was asked to end
    NaoAtende      // it is held by a process that takes no such request (an older copy)
};

// Asks the holder of ANome to end (Windows: sets the event "ANome-Encerrar"; POSIX: SIGTERM
// to the pid the holder wrote in its lock file). Send it once: on POSIX a second signal ends
// the holder on the spot.
TPedidoEncerramento PedirEncerramento(const std::string& ANome);

// Windows: creates the event "ANome-Encerrar" that PedirEncerramento sets, for the holder
// of ANome to wait on; the handle, or nullptr. Elsewhere nullptr: the holder's pid is in its
// lock file already and the request comes as SIGTERM.
void* CriarPedidoEncerramento(const std::string& ANome);

// Fills ANomes with the executable file name (no folder) of every running process of
// every user. False when the list cannot be built.
bool ListarProcessos(std::vector<std::string>& ANomes);

// --- secrets at rest -------------------------------------------------------------

// Protects a secret for this machine (Windows: DPAPI; elsewhere a libsodium secretbox
// whose key file, owner-only, sits at AArquivoChave and is created on first use).
// The result is printable text.
std::string ProtegerSegredo(const std::string& ASegredo, const std::string& AArquivoChave);

// Opens a text made by ProtegerSegredo; throws EErroPlataforma when it cannot.
std::string AbrirSegredo(const std::string& AProtegido, const std::string& AArquivoChave);

// --- process limits ---------------------------------------------------------------

// POSIX: raises the soft limit of open files to the hard one (many clients and the database
// each take descriptors). Returns the soft limit now in force, 0 where there is none to raise
// (Windows). Never fails: a limit that cannot be raised stays as it was.
std::uint64_t ElevarLimiteArquivos();

// --- start at logon --------------------------------------------------------------

// Windows: the unnamed value of HKLM\...\Run set to AComando (empty text when removing).
// Elsewhere: the autostart entry in AFolderAutostart (default /etc/xdg/autostart),
// written enabled or kept but disabled. Throws EErroPlataforma on failure.
void GravarInicializacaoAutomatica(bool AAtivar, const std::string& ACaminhoExecutavel,
                                   const std::string& APastaAutostart = {});

}  // namespace Plataforma
