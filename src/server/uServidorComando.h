// The command server: one-line requests over TCP, one thread per client, and the only
// command, "AlterarPreco", executed on the current concentrator object.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class TConexaoCliente;
class TServidorComando;

constexpr quint16 PortaComando = 5577;
// Longest request, not counting its LF (a CR before the LF counts).
constexpr qsizetype TamanhoMaximoLinha = 16384;

// One connected client. The server leaves Name and ThreadId as they are.
struct TClient {
    QString Name;
    std::uint32_t ThreadId = 0;
    TConexaoCliente* Connection = nullptr;
    QString IP;
};

// The clients now connected, in order of connection. The client threads add and remove
// themselves, so every change is made under the one lock.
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

// Executes one request line and gives the reply text. True when the line had a field and
// was not a refused price change. Raises EErroConversao for a price or decimals field that
// cannot be read; the server ends the connection then.
bool ProcessarComando(const QString& ALinha, QString& AResposta);

// The reply line's bytes: the text in 7-bit ASCII ('?' above 0x7F) followed by CR LF.
QByteArray LinhaDeResposta(const QString& AResposta);
// A request line's bytes as text: 0x80 and above become U+FFFD.
QString TextoDaLinha(const QByteArray& ALinha);

// The connection of one client and the thread that serves it. The socket is created and
// used on that thread only; the main thread only asks it to stop and waits for it.
class TConexaoCliente final : public QThread {
public:
    TConexaoCliente(TServidorComando& AServidor, qintptr ADescritor);
    ~TConexaoCliente() override;

    // Safe from any thread; the thread notices within one wait step.
    void SolicitarParada() { FParar.store(true); }

    TClient* Cliente() const { return FCliente.get(); }
    QString EnderecoRemoto() const;

    // One request line without its LF and without a CR right before it. False when the
    // connection ended (client left, server stopping, or a line over the limit).
    bool LerLinha(QByteArray& ALinha);
    // False when the connection ended before the line was written.
    bool EscreverLinha(const QByteArray& ALinha);

protected:
    void run() override;

private:
    friend class TServidorComando;

    TServidorComando& FServidor;
    qintptr FDescritor;
    std::atomic<bool> FParar{false};
    class QTcpSocket* FSocket = nullptr;
    QByteArray FEntrada;  // bytes read past the last line
    qsizetype FInicio = 0;  // where the next line begins in FEntrada
    std::unique_ptr<TClient> FCliente;
};

// The main window's server component tcpServer.
class TServidorComando final : public QTcpServer {
    Q_OBJECT

public:
    // AConnections is the owner's client list; it must outlive the server's running time.
    // APorta 0 lets the system choose (see Porta).
    explicit TServidorComando(TListaConexoes& AConnections, quint16 APorta = PortaComando,
                              QObject* AParent = nullptr);
    ~TServidorComando() override;

    // Listens on every IPv4 and, where the system has IPv6, every IPv6 address.
    // Raises EErro with the socket's error text when the port cannot be opened.
    void Iniciar();
    // Closes the listening socket, disconnects every client and waits for their threads.
    // A command under way finishes first. Main thread only.
    void Parar();
    quint16 Porta() const;

protected:
    void incomingConnection(qintptr ADescritor) override;

private:
    friend class TConexaoCliente;

    // Handlers, run on the client's own thread.
    void tcpServerConnect(TConexaoCliente& AConexao);
    // One request served; false when the connection has ended.
    bool tcpServerExecute(TConexaoCliente& AConexao);
    void tcpServerDisconnect(TConexaoCliente& AConexao) noexcept;

    void ThreadTerminada(std::uint64_t AId);

    TListaConexoes& FConnections;
    quint16 FPorta;
    // Threads of the connected clients; touched on the main thread only.
    std::map<std::uint64_t, TConexaoCliente*> FThreads;
    std::uint64_t FProximoId = 1;
};
