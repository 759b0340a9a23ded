#include "server/uServidorComando.h"

#include <QDeadlineTimer>

#include <algorithm>

// --- the server -------------------------------------------------------------------------

TServidorComando::TServidorComando(TListaConexoes& AConnections, quint16 APorta, QObject* AParent)
    : QObject(AParent), FConnections(AConnections), FPorta(APorta)
{
    FThreadRede.setObjectName(QStringLiteral("Servidor de comandos"));
    FThreadComandos.setObjectName(QStringLiteral("Comandos"));
}

TServidorComando::~TServidorComando()
{
    Parar();
    // Only after a stop that left a command behind: its thread must end before its object,
    // and what the command used goes only then.
    if (FComandoAbandonado) {
        FThreadComandos.wait();
        delete FNucleoAbandonado;
        delete FExecutorAbandonado;
        FHistoricoAbandonado.reset();
    }
}

void TServidorComando::DefinirLimiteClientes(int ALimite) { FLimite = std::max(ALimite, 1); }

void TServidorComando::DefinirLimitePorEndereco(int ALimite) { FLimitePorEndereco = std::max(ALimite, 1); }

quint16 TServidorComando::Porta() const { return FNucleo ? FPortaEscuta : FPorta; }

void TServidorComando::Iniciar()
{
    if (FNucleo)
        return;
    if (!FArquivoHistorico.isEmpty())
        FHistorico = std::make_unique<THistoricoPrecos>(FArquivoHistorico,
                                                        [this](const QString& ATexto) { emit Aviso(ATexto); });
    FExecutor = new QObject;
    FExecutor->moveToThread(&FThreadComandos);
    FNucleo = new TNucleoServidor(*this, FConnections, FLimite, FLimitePorEndereco, FPermitidos, *FExecutor);
    FNucleo->moveToThread(&FThreadRede);
    FThreadComandos.start();
    FThreadRede.start();

    QString erro;
    quint16 porta = 0;
    TNucleoServidor* nucleo = FNucleo;
    QMetaObject::invokeMethod(nucleo, [&erro, &porta, nucleo, this] { erro = nucleo->Escutar(FPorta, porta); },
                              Qt::BlockingQueuedConnection);
    if (!erro.isEmpty()) {
        Parar();
        throw EErro(erro);
    }
    FPortaEscuta = porta;
}

void TServidorComando::Parar()
{
    if (!FNucleo)
        return;
    TNucleoServidor* nucleo = FNucleo;
    // Nothing new comes in and every client is closed; commands not yet begun are cancelled.
    QMetaObject::invokeMethod(nucleo, [nucleo] { nucleo->Encerrar(); }, Qt::BlockingQueuedConnection);
    // A command under way finishes before its thread ends, but only for so long: a price
    // change waiting on a reader that does not answer would hold the program's end for good.
    FThreadComandos.quit();
    if (!FThreadComandos.wait(QDeadlineTimer(FEsperaParadaMs))) {
        // Left behind with what it uses (the core, its executor, the history), kept until the
        // command's thread ends; what the history holds so far is written now.
        FComandoAbandonado = true;
        FThreadRede.quit();
        FThreadRede.wait();
        emit Aviso(QStringLiteral("Servidor de comandos: uma alteração de preço em curso não terminou em %1 s; "
                                  "encerrado sem esperar por ela")
                       .arg(FEsperaParadaMs / 1000));
        if (FHistorico)
            FHistorico->Esvaziar(1000);
        FHistoricoAbandonado = std::move(FHistorico);
        FNucleoAbandonado = nucleo;
        FExecutorAbandonado = FExecutor;
        FNucleo = nullptr;
        FExecutor = nullptr;
        return;
    }
    FThreadRede.quit();
    FThreadRede.wait();
    delete nucleo;
    FNucleo = nullptr;
    delete FExecutor;
    FExecutor = nullptr;
    // Every command has ended: what it handed to the history is written before this returns.
    FHistorico.reset();
}
