// Secrets at rest on POSIX: libsodium secretbox (XSalsa20-Poly1305) under a random key kept
// in an owner-only file. The text form is "sodium:" and the base64 of nonce + box.
#include "platform/platform.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Plataforma {

namespace {

// The prefix tells AbrirSegredo which scheme made the text, so changing it would make stored
// values unreadable.
constexpr std::string_view PrefixoSodium = "sodium:";
constexpr std::string_view PrefixoDpapi = "dpapi:";

// sodium_init returns 1 when the library is already initialised, so calling this before each
// operation is fine.
void IniciarSodium()
{
    if (sodium_init() < 0)
        throw EErroPlataforma("Não foi possível iniciar a biblioteca de criptografia (libsodium).");
}

// Holds the key just for one operation and wipes it on every way out, exceptions included. Pass it
// by reference: Bytes has no value until LerChave or CriarChave fills it.
struct TChave {
    unsigned char Bytes[crypto_secretbox_KEYBYTES];
    ~TChave() { sodium_memzero(Bytes, sizeof Bytes); }
};

std::string ErroChave(const std::string& AArquivo, const std::string& AMotivo)
{
    return "Arquivo de chave \"" + AArquivo + "\": " + AMotivo;
}

// False when the file does not exist.
bool LerChave(const std::string& AArquivo, TChave& AChave)
{
    const int fd = ::open(AArquivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        throw EErroPlataforma(ErroChave(AArquivo, std::strerror(errno)));
    }
    unsigned char extra;
    const ssize_t n = ::read(fd, AChave.Bytes, sizeof AChave.Bytes);
    // After a full key, one more byte is asked for to detect a longer file. With a 32-byte key, a
    // 33-byte file gives n = 32 and m = 1 and is refused; a 31-byte file fails on n alone.
    const ssize_t m = n == static_cast<ssize_t>(sizeof AChave.Bytes) ? ::read(fd, &extra, 1) : 0;
    // Saved before close, which may overwrite errno.
    const int erro = errno;
    ::close(fd);
    if (n < 0 || m < 0)
        throw EErroPlataforma(ErroChave(AArquivo, std::strerror(erro)));
    if (n != static_cast<ssize_t>(sizeof AChave.Bytes) || m != 0)
        throw EErroPlataforma(ErroChave(AArquivo, "tamanho inválido, não é uma chave."));
    return true;
}

// Writes a new key beside its final name and links it into place, so that a crash never
// leaves a partial key and two first uses at once end up sharing one key.
void CriarChave(const std::string& AArquivo, TChave& AChave)
{
    randombytes_buf(AChave.Bytes, sizeof AChave.Bytes);
    // The pid keeps two processes from sharing a temporary file. A leftover from an earlier
    // process with the same pid is removed first, since O_EXCL would fail on it.
    const std::string temp = AArquivo + "." + std::to_string(::getpid()) + ".tmp";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EErroPlataforma(ErroChave(AArquivo, std::string("não foi possível criar: ") + std::strerror(errno)));
    // fchmod sets the exact mode whatever the umask took away, and fsync puts the bytes on disk
    // before the final name can point at them.
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, AChave.Bytes, sizeof AChave.Bytes) == static_cast<ssize_t>(sizeof AChave.Bytes) &&
                    ::fsync(fd) == 0;
    const int erro = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        throw EErroPlataforma(ErroChave(AArquivo, std::string("não foi possível gravar: ") + std::strerror(erro)));
    }
    // Unlike rename, link fails when the name exists, so a key already protecting values is never
    // overwritten.
    const int ligado = ::link(temp.c_str(), AArquivo.c_str());
    const int erroLink = errno;
    ::unlink(temp.c_str());
    if (ligado != 0) {
        // Another process linked its key first: its bytes replace ours in AChave, so both go on
        // with the key that is on disk.
        if (erroLink == EEXIST && LerChave(AArquivo, AChave))
            return;
        throw EErroPlataforma(ErroChave(AArquivo, std::string("não foi possível criar: ") + std::strerror(erroLink)));
    }
}

}  // namespace

// The first use creates the key file; its folder must already exist. A 10-byte secret becomes 24
// bytes of nonce, 16 of authentication tag and 10 of ciphertext, and those 50 bytes give 68 base64
// characters after the prefix.
std::string ProtegerSegredo(const std::string& ASegredo, const std::string& AArquivoChave)
{
    IniciarSodium();
    TChave chave;
    if (!LerChave(AArquivoChave, chave))
        CriarChave(AArquivoChave, chave);

    std::string caixa(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + ASegredo.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(caixa.data());
    // A fresh nonce for each call: repeating one under the same key would break the encryption. It
    // is not secret and travels in front of the box, where AbrirSegredo finds it.
    randombytes_buf(p, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(p + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(ASegredo.data()),
                          ASegredo.size(), p, chave.Bytes);

    const int variante = sodium_base64_VARIANT_ORIGINAL;
    std::string texto(sodium_base64_ENCODED_LEN(caixa.size(), variante), '\0');
    sodium_bin2base64(texto.data(), texto.size(), p, caixa.size(), variante);
    // The encoded length counts the terminating zero, which must not stay in the string.
    texto.resize(std::strlen(texto.c_str()));
    return std::string(PrefixoSodium) + texto;
}

std::string AbrirSegredo(const std::string& AProtegido, const std::string& AArquivoChave)
{
    std::string_view texto(AProtegido);
    // substr shortens itself to what is there, so a text shorter than the prefix simply does not
    // match.
    if (texto.substr(0, PrefixoDpapi.size()) == PrefixoDpapi)
        throw EErroPlataforma("O valor foi protegido no Windows (DPAPI) e só pode ser aberto na máquina onde foi gravado.");
    if (texto.substr(0, PrefixoSodium.size()) != PrefixoSodium)
        throw EErroPlataforma("O valor protegido não está em um formato conhecido.");
    texto.remove_prefix(PrefixoSodium.size());

    IniciarSodium();
    // Decoded data is shorter than its base64, so the text's own size is room enough.
    std::string caixa(texto.size(), '\0');
    size_t tamanho = 0;
    // With no end pointer given, a character that is not base64 makes the decoding fail. The
    // minimum of 40 bytes is the box of an empty secret; anything less would make the subtraction
    // that sizes claro wrap around.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(caixa.data()), caixa.size(), texto.data(), texto.size(),
                          nullptr, &tamanho, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        tamanho < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        throw EErroPlataforma("O valor protegido está corrompido.");

    TChave chave;
    // A missing key is an error here and none is created, because a new key could not open an old
    // value.
    if (!LerChave(AArquivoChave, chave))
        throw EErroPlataforma(ErroChave(AArquivoChave, "não encontrado; o valor protegido não pode ser aberto."));

    const auto* p = reinterpret_cast<const unsigned char*>(caixa.data());
    std::string claro(tamanho - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The tag is checked before anything is decrypted. A wrong key and an altered value fail
    // alike, hence the two causes in the message.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(claro.data()), p + crypto_secretbox_NONCEBYTES,
                                   tamanho - crypto_secretbox_NONCEBYTES, p, chave.Bytes) != 0)
        throw EErroPlataforma("O valor protegido não pode ser aberto com a chave \"" + AArquivoChave +
                              "\" (chave de outra instalação ou valor alterado).");
    return claro;
}

}  // namespace Plataforma
