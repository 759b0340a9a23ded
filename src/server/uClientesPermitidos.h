// Who may use the command port: the setting "ClientesPermitidos", a list of IPv4 addresses and
// a.b.c.d/n ranges. Only text here, no socket, so that the program and ganvo-config read the
// value the same way.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The setting's name, as the engine reads it and ganvo-config knows it.
inline constexpr char ChaveClientesPermitidos[] = "ClientesPermitidos";

class TClientesPermitidos {
public:
    // Everyone, as with an empty setting.
    TClientesPermitidos() = default;

    // Entries separated by commas, semicolons or blanks, in any mix: "a.b.c.d" or "a.b.c.d/n"
    // (n from 0 to 32). Parts are decimal, leading zeros included ("010" is ten); the bits of a
    // range below its mask are ignored. A text with no entry at all means everyone. Any entry
    // that cannot be read makes the whole list refuse everyone, with the reason in Erro().
    static TClientesPermitidos Ler(const QString& ATexto);
    // Refuses everyone; AMotivo says why (a setting that could not be read at all).
    static TClientesPermitidos Ninguem(const QString& AMotivo);

    // Everyone may connect (an empty list that was read).
    bool Todos() const { return FErro.isEmpty() && FFaixas.isEmpty(); }
    // Why the value was not read, naming the entry; empty when it was.
    const QString& Erro() const { return FErro; }

    // An IPv4 client; nullopt stands for an IPv6 one, outside any list but the empty one.
    bool Permite(std::optional<quint32> AIPv4) const;
    // A client's address as text: "a.b.c.d", "::ffff:a.b.c.d" (judged as its IPv4 address)
    // or any other IPv6 address.
    bool Permite(const QString& AEndereco) const;

    // The list as it is stored: each range at its network address, without leading zeros,
    // separated by ", ". Empty when the value was not read.
    QString Normalizado() const;

private:
    struct TFaixa {
        quint32 Rede = 0;
        int Prefixo = 32;
    };
    QList<TFaixa> FFaixas;
    QString FErro;
};

// "a.b.c.d" (one to three decimal digits per part) as a number; nullopt for anything else.
std::optional<quint32> LerEnderecoIPv4(const QString& ATexto);
// The IPv4 address of a client's address text: "a.b.c.d" or "::ffff:a.b.c.d"; nullopt for
// any other text, every other IPv6 address included.
std::optional<quint32> EnderecoIPv4DoCliente(const QString& AEndereco);
