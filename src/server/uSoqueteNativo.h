// The thin layer over the system's sockets under the command server's connections:
// non-blocking descriptors, accepting, reading, writing and the peer's address, the same on
// Winsock and POSIX.
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace Soquete {

struct TErroAceite {
    int Codigo = 0;
    bool Fim = false;     // nothing more waiting
    bool SoEsta = false;  // only that connection failed
};

// What the last failed call on this thread met: nothing to move now, or a signal.
bool TentarDeNovo();
bool Interrompido();
void FecharDescritor(qintptr ADescritor);
bool DefinirNaoBloqueante(qintptr ADescritor);
// As the system's calls answer: the bytes moved, 0 for the peer's end of stream on a read,
// -1 when nothing could be moved now or on an error.
qint64 Receber(qintptr ADescritor, char* ADestino, qsizetype ATamanho);
qint64 Enviar(qintptr ADescritor, const char* AOrigem, qsizetype ATamanho);
void EncerrarEnvio(qintptr ADescritor);
// The next waiting connection's descriptor, or -1 with AErro saying why.
qintptr Aceitar(qintptr AEscuta, TErroAceite& AErro);
QString TextoErroSistema(int ACodigo);

// Where a client connects from.
struct TEnderecoRemoto {
    QString Texto;                // "a.b.c.d" for IPv4 clients, mapped ones included; empty if unknown
    quint16 Porta = 0;
    std::optional<quint32> IPv4;  // nullopt for IPv6 (and unknown) clients
};

TEnderecoRemoto EnderecoRemoto(qintptr ADescritor);

}  // namespace Soquete
