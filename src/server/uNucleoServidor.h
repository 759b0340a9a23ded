// The command server's core, on its network thread: the listening socket, accepting, the
// bounds (global and per address), who may connect, and the price changes handed to the
// commands' thread.
#pragma once

#include "server/uAvisoLimitado.h"
#include "server/uClientesPermitidos.h"
#include "server/uComandoPreco.h"
#include "server/uConexaoCliente.h"
#include "server/uHistoricoPrecos.h"
#include "server/uListaConexoes.h"
#include "server/uSoqueteNativo.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class QSocketNotifier;
class QTcpServer;
// What the core needs of the server that made it: where history goes, who changes prices,
// and its notices (emitted on the core's threads).
class IServidorNucleo {
public:
    virtual THistoricoPrecos* Historico() const = 0;
    virtual IAlteracaoPreco* AlteracaoPreco() const = 0;
    virtual void Avisar(const QString& ATexto) = 0;
    virtual void AvisarRecusa(const QString& AEndereco, quint16 APorta) = 0;
    virtual void AvisarDivergencia(const QString& ATexto) = 0;

protected:
    ~IServidorNucleo() = default;
};

// Everything of the server that lives on its network thread.
class TNucleoServidor final : public QObject, public IDonoConexao {
public:
    TNucleoServidor(IServidorNucleo& AServidor, TListaConexoes& AConnections, int ALimite, int ALimitePorEndereco,
                    const TClientesPermitidos& APermitidos, QObject& AExecutor)
        : FServidor(AServidor), FConnections(AConnections), FLimite(ALimite), FLimitePorEndereco(ALimitePorEndereco),
          FPermitidos(APermitidos), FExecutor(AExecutor)
    {
    }
    ~TNucleoServidor() override { Encerrar(); }

    // On the network thread: listens; the error text, empty on success.
    QString Escutar(quint16 APorta, quint16& APortaEscuta);
    // On the network thread: stops listening and closes every client.
    void Encerrar();

    void NovaConexao(qintptr ADescritor);
    void Remover(TConexaoCliente* AConexao) override;
    TListaConexoes& Connections() override { return FConnections; }
    void Executar(TConexaoCliente& AConexao, const QString& ALinha, const QString& AIP, quint16 APorta,
                  const std::shared_ptr<std::atomic<bool>>& ACancelado) override;
    // On the network thread: the result of a price change for the client AId, if still there.
    void Concluir(std::uint64_t AId, const TResultadoComando& AResultado);
    void Avisar(const QString& ATexto) override { FServidor.Avisar(ATexto); }

private:
    void AceitarConexoes();
    bool AbrirLugar(const QString& AEndereco);
    void AvisarRecusa(const Soquete::TEnderecoRemoto& ARemoto);

public:
    IServidorNucleo& FServidor;

private:
    TListaConexoes& FConnections;
    int FLimite;
    int FLimitePorEndereco;
    TClientesPermitidos FPermitidos;
    QObject& FExecutor;
    QTcpServer* FEscuta = nullptr;
    // Accepting is done here, not by Qt: a failure must pause the socket for a while and be
    // logged, never spin (Qt retries a descriptor shortage at once, forever).
    QSocketNotifier* FAceite = nullptr;
    std::map<std::uint64_t, TConexaoCliente*> FClientes;
    std::uint64_t FProximoId = 1;
    // Each address's connections, in order of connection.
    QHash<QString, QList<TConexaoCliente*>> FPorEndereco;
    TAvisoLimitado FAvisoLimite;
    TAvisoLimitado FAvisoLugar;
    TAvisoLimitado FAvisoPorEndereco;
    TAvisoLimitado FAvisoPorEnderecoRecusa;
    TAvisoLimitado FAvisoAceite;
    QHash<QString, TAvisoLimitado> FAvisosRecusa;  // outside ClientesPermitidos, per address
    TAvisoLimitado FAvisoRecusaOutros;
};
