// One client's connection to the command server, on the server's network thread.
#pragma once

#include "server/uComandoPreco.h"
#include "server/uProtocoloComando.h"
#include "server/uListaConexoes.h"
#include "server/uSoqueteNativo.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

class QSocketNotifier;
class TConexaoCliente;

// What a connection needs of the server's core that holds it.
class IDonoConexao {
public:
    virtual TListaConexoes& Connections() = 0;
    // Drops a closed connection once its handlers have returned.
    virtual void Remover(TConexaoCliente* AConexao) = 0;
    // Runs one price change on the commands' thread; its result comes back to AConexao.
    virtual void Executar(TConexaoCliente& AConexao, const QString& ALinha, const QString& AIP, quint16 APorta,
                          const std::shared_ptr<std::atomic<bool>>& ACancelado) = 0;
    virtual void Avisar(const QString& ATexto) = 0;

protected:
    ~IDonoConexao() = default;
};

// A monotonic clock for the connections' idle times: a reading per event, no timer.
qint64 RelogioMonotonico();

// One client, on the server's network thread: its socket, what it sent that is not served
// yet and the replies not yet sent. Lines are served in order, one at a time; a price change
// goes to the commands' thread and the next line waits for its reply.
class TConexaoCliente final : public QObject {
public:
    TConexaoCliente(IDonoConexao& ADono, QObject& APai, qintptr ADescritor, std::uint64_t AId, const Soquete::TEnderecoRemoto& ARemoto);
    ~TConexaoCliente() override;

    std::uint64_t Id() const { return FId; }
    const QString& Endereco() const { return FEndereco; }
    // When a byte last came in or went out (RelogioMonotonico()); the connection is idle since.
    qint64 UltimaAtividade() const { return FUltimaAtividade; }
    // It may be closed to make room for another: no price change of it is under way.
    bool PodeCederLugar() const { return !FFechada && !FComandoEmCurso; }
    // The reply (or the end) of the price change this connection is waiting for.
    void ComandoConcluido(const TResultadoComando& AResultado);
    // Closes at once, nothing more sent; the server drops the object afterwards.
    void Fechar();

private:
    void LerSocket();
    void Servir();
    void Escrever();
    void AtualizarNotificadores();
    bool Concluida() const;

    IDonoConexao& FNucleo;
    qintptr FDescritor;
    std::uint64_t FId;
    QString FEndereco;
    qint64 FUltimaAtividade = RelogioMonotonico();
    QSocketNotifier* FLeitura = nullptr;
    QSocketNotifier* FEscrita = nullptr;
    TLeitorLinhas FLinhas;  // bytes received and not yet served
    QByteArray FSaida;      // reply bytes not yet sent
    bool FFimEntrada = false;      // the client will send nothing more (it closed its side)
    bool FComandoEmCurso = false;  // a price change of this client is on the commands' thread
    bool FEncerrando = false;      // serve no more lines; end once the replies are out
    bool FFechada = false;
    // Set when the connection closes, so that a command not yet begun is not run.
    std::shared_ptr<std::atomic<bool>> FCancelado = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<TClient> FCliente;
};
