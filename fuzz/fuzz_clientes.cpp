// The allow-list "ClientesPermitidos": any text is read without harm, and what is read is
// stable: the stored form reads back as itself and judges clients the same way.
#include "server/uClientesPermitidos.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Falha(const char* AMotivo, const QString& ATexto)
{
    std::fprintf(stderr, "fuzz_clientes: %s; texto: %s\n", AMotivo, ATexto.toUtf8().toHex().constData());
    std::abort();
}

QString Endereco(quint32 AIp)
{
    return QStringLiteral("%1.%2.%3.%4").arg(AIp >> 24).arg((AIp >> 16) & 0xFF).arg((AIp >> 8) & 0xFF).arg(AIp & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* ADados, std::size_t ATamanho)
{
    // The last four bytes (when there are) are also a client to judge.
    quint32 cliente = 0x7F000001;
    if (ATamanho >= 4)
        std::memcpy(&cliente, ADados + ATamanho - 4, 4);
    const QString texto = QString::fromUtf8(reinterpret_cast<const char*>(ADados), static_cast<qsizetype>(ATamanho));

    const TClientesPermitidos lista = TClientesPermitidos::Ler(texto);
    const QString normalizado = lista.Normalizado();
    if (!lista.Erro().isEmpty()) {
        if (!normalizado.isEmpty() || lista.Todos() || lista.Permite(std::optional<quint32>(cliente)) ||
            lista.Permite(std::nullopt))
            Falha("lista ilegível que deixa alguém entrar", texto);
        return 0;
    }
    if (lista.Todos() != normalizado.isEmpty())
        Falha("lista vazia e forma guardada não concordam", texto);

    const TClientesPermitidos relida = TClientesPermitidos::Ler(normalizado);
    if (!relida.Erro().isEmpty() || relida.Normalizado() != normalizado)
        Falha("forma guardada que não se relê igual", texto);
    for (const quint32 ip : {cliente, ~cliente, 0u, 0xFFFFFFFFu, 0x7F000001u}) {
        const bool permite = lista.Permite(std::optional<quint32>(ip));
        if (relida.Permite(std::optional<quint32>(ip)) != permite)
            Falha("forma guardada que julga outro cliente", texto);
        // The address as the socket gives it, plain or mapped into IPv6.
        if (lista.Permite(Endereco(ip)) != permite ||
            lista.Permite(QStringLiteral("::ffff:") + Endereco(ip)) != permite)
            Falha("o texto do endereço julgado diferente do número", texto);
        if (LerEnderecoIPv4(Endereco(ip)) != std::optional<quint32>(ip))
            Falha("endereço que não se relê", texto);
    }
    if (lista.Permite(std::nullopt) != lista.Todos())
        Falha("IPv6 julgado fora da regra", texto);
    return 0;
}
