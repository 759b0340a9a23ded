// The command server's clients: who is connected now, readable from any thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>

class TConexaoCliente;

// One connected client. The server leaves Name and ThreadId as they are.
struct TClient {
    QString Name;
    std::uint32_t ThreadId = 0;
    TConexaoCliente* Connection = nullptr;
    QString IP;
    quint16 Porta = 0;  // the client's own port
};

// The clients now connected, in order of connection. Changed on the server's thread, read
// from any, so every access is made under the one lock.
class TListaConexoes {
public:
    void Adicionar(TClient* AClient);
    void Remover(TClient* AClient);
    qsizetype Quantidade() const;
    // The clients' addresses in order of connection.
    QStringList IPs() const;

private:
    mutable std::mutex FTrava;
    QList<TClient*> FItens;
};
