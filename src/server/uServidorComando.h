// The command server: one-line requests over TCP and the only command, "AlterarPreco",
// handed to the owner of the concentrator (IAlteracaoPreco). The protocol itself is in
// uProtocoloComando, the command in uComandoPreco, one client in uConexaoCliente, the network
// thread's core in uNucleoServidor; here are the server's threads and its start and stop.
//
// It runs on two threads of its own, apart from the main thread: one accepts and serves
// every client, event-driven (an idle client costs a descriptor and a few bytes, never a
// wake-up); the other runs the price changes, one at a time, so a slow concentrator holds
// up only the commands behind it, never the other clients' lines or new connections.
//
// Who may connect (ClientesPermitidos) is judged as a connection is accepted, before anything
// is read; so are the bounds, global and per client address, so that no one program can keep
// the others out.
#pragma once

#include "regional/EErro.h"
#include "server/uAlteracaoPreco.h"
#include "server/uClientesPermitidos.h"
#include "server/uComandoPreco.h"
#include "server/uHistoricoPrecos.h"
#include "server/uListaConexoes.h"
#include "server/uNucleoServidor.h"
#include "server/uProtocoloComando.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

constexpr quint16 PortaComando = 5577;
// Clients served at once unless the setting "LimiteClientes" says otherwise: a station's POS
// count many times over.
constexpr int LimiteClientesPadrao = 256;
// Connections one client address holds at once unless "LimiteClientesPorEndereco" says
// otherwise: a POS program needs one or two, so one program gone wrong cannot take them all.
constexpr int LimiteClientesPorEnderecoPadrao = 32;

// The command server on port 5577. Its public operations belong to the thread that made it
// (the engine's: the main thread).
class TServidorComando final : public QObject, private IServidorNucleo {
    Q_OBJECT

public:
    // AConnections is the owner's client list; it must outlive the server's running time.
    // APorta 0 lets the system choose (see Porta).
    explicit TServidorComando(TListaConexoes& AConnections, quint16 APorta = PortaComando,
                              QObject* AParent = nullptr);
    ~TServidorComando() override;

    // Clients served at once. One more from an address that holds fewer than another takes
    // the place of that other's longest-idle connection; otherwise it is closed as soon as it
    // is accepted. Takes effect at the next Iniciar.
    void DefinirLimiteClientes(int ALimite);
    int LimiteClientes() const { return FLimite; }
    // Connections one client address holds at once. One more from an address at its bound
    // closes that address's longest-idle connection (one with no price change under way), or
    // is refused when none can be closed. Takes effect at the next Iniciar.
    void DefinirLimitePorEndereco(int ALimite);
    int LimitePorEndereco() const { return FLimitePorEndereco; }
    // Who may connect; everyone by default. A client outside is closed as soon as it is
    // accepted, nothing read or answered. Takes effect at the next Iniciar.
    void DefinirClientesPermitidos(const TClientesPermitidos& APermitidos) { FPermitidos = APermitidos; }

    // Listens on every IPv4 and, where the system has IPv6, every IPv6 address.
    // Raises EErro with the socket's error text when the port cannot be opened.
    void Iniciar();
    // Closes the listening socket and every client, and waits for the server's threads. A
    // command under way finishes first, waited for at most the stop's limit (4 s; then it is
    // left behind, said in Aviso, and ComandoAbandonado holds); one not yet begun does not run.
    void Parar();
    void DefinirEsperaParada(int AMs) { FEsperaParadaMs = AMs; }
    bool ComandoAbandonado() const { return FComandoAbandonado; }
    bool Escutando() const { return FNucleo != nullptr; }

    // Who makes the price changes, called from the server's commands thread one at a time;
    // it must outlive the server's running time. The engine runs them on the reader's
    // thread. Unset, a price change finds no concentrator. Set before Iniciar.
    void DefinirAlteracaoPreco(IAlteracaoPreco* AAlteracao) { FAlteracaoPreco = AAlteracao; }
    IAlteracaoPreco* AlteracaoPreco() const override { return FAlteracaoPreco; }
    quint16 Porta() const;

    // Every price change asked is kept in this file, with the price read back after an
    // accepted one (see THistoricoPrecos); empty, none is kept nor read back. Set before Iniciar.
    void DefinirArquivoHistorico(const QString& AArquivo) { FArquivoHistorico = AArquivo; }
    // While running with a history file: where entries go (also those of refused clients).
    THistoricoPrecos* Historico() const override { return FHistorico.get(); }

signals:
    // A line for the activity log (a refused price, clients over the limit, an accept error).
    // Emitted on the server's threads (also as it stops): connect it directly to the log.
    void Aviso(const QString& ATexto);
    // A client outside ClientesPermitidos was closed. Once per address per minute, as its log
    // line; emitted on the server's thread.
    void ClienteRecusado(const QString& AEndereco, quint16 APorta);
    // The concentrator gives back another price than the one it accepted: the operator's
    // text. Emitted on the server's thread, after the log line (Aviso).
    void PrecoDivergente(const QString& ATexto);

private:
    void Avisar(const QString& ATexto) override { emit Aviso(ATexto); }
    void AvisarRecusa(const QString& AEndereco, quint16 APorta) override { emit ClienteRecusado(AEndereco, APorta); }
    void AvisarDivergencia(const QString& ATexto) override { emit PrecoDivergente(ATexto); }

    TListaConexoes& FConnections;
    quint16 FPorta;
    quint16 FPortaEscuta = 0;
    int FLimite = LimiteClientesPadrao;
    int FLimitePorEndereco = LimiteClientesPorEnderecoPadrao;
    TClientesPermitidos FPermitidos;
    QThread FThreadRede;
    QThread FThreadComandos;
    TNucleoServidor* FNucleo = nullptr;
    QObject* FExecutor = nullptr;  // lives on FThreadComandos; price changes run there
    IAlteracaoPreco* FAlteracaoPreco = nullptr;
    QString FArquivoHistorico;
    std::unique_ptr<THistoricoPrecos> FHistorico;
    int FEsperaParadaMs = 4000;
    bool FComandoAbandonado = false;
    // What a command left behind by Parar still uses; freed once its thread has ended.
    TNucleoServidor* FNucleoAbandonado = nullptr;
    QObject* FExecutorAbandonado = nullptr;
    std::unique_ptr<THistoricoPrecos> FHistoricoAbandonado;
};
