// A headless harness for tests and benchmarks: the program's own engine (reader and writer on
// their threads) over the vendor library, a given database and queue file, with recording
// stand-ins for the window's lamps and error box, run on a Qt event loop. Not part of the program.
#pragma once

#include "capture/uFilaAbastecimentos.h"
#include "capture/uInterfaces.h"
#include "servico/uMotor.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

// A lamp that remembers every colour painted; AoPintar lets a test act at a given colour.
class TLampadaGravada final : public ILampada {
public:
    void Pintar(TCorLampada ACor) override;
    TCorLampada Atual() const { return Cores.empty() ? TCorLampada::Cinza : Cores.back(); }
    std::vector<TCorLampada> Cores;
    std::function<void(TCorLampada)> AoPintar;
};

// The standard error box, headless: the messages in the order they would have been shown.
class TErrosGravados final : public IExibicaoErro {
public:
    void ExibirErro(const QString& AMensagem) override { Mensagens << AMensagem; }
    QStringList Mensagens;
};

// The program's one error handler, headless: an error that leaves an event handler goes to
// the error display set here (or to standard error when none is set).
class TAplicacaoDriver : public QCoreApplication {
public:
    TAplicacaoDriver(int& argc, char** argv) : QCoreApplication(argc, argv) {}
    bool notify(QObject* AReceptor, QEvent* AEvento) override;
    static void DefinirExibicao(IExibicaoErro* AExibicao);
};

class TDriverCaptura {
public:
    // ABanco: the database location as a connection takes it (a local path opens the file
    // embedded). AFila: the local queue's file; empty = a fresh file in a temporary folder.
    explicit TDriverCaptura(const QString& ABanco, const QString& AUsuario = QStringLiteral("SYSDBA"),
                            const QString& ASenha = QString(), const QString& AFila = QString());
    // The engine's own shutdown.
    ~TDriverCaptura();
    TDriverCaptura(const TDriverCaptura&) = delete;
    TDriverCaptura& operator=(const TDriverCaptura&) = delete;

    // Starts the engine with the reader's tick (set the switches and Motor's test settings first).
    void Iniciar(int AIntervaloMs = 1000);
    // Makes a network-link concentrator object and connects it (the stand-in library finds
    // cbc-emulador's port in CBC_EMULADOR_PORTA); waits for the outcome. True when connected.
    bool ConectarConcentrador(const QString& AEndereco = QStringLiteral("127.0.0.1"));
    // The operator's "Desconectar"; waits until the link is closed.
    void DesconectarConcentrador();

    // Runs the event loop until ACondicao holds (true) or ATempoMs has passed (false).
    bool RodarAte(const std::function<bool()>& ACondicao, int ATempoMs = 10000);

    TOpcoesCaptura& Opcoes() { return Motor.Opcoes(); }

    TLampadaGravada Lampada;
    TLampadaGravada LampadaBanco;
    TErrosGravados Erros;
    std::unique_ptr<QTemporaryDir> PastaFila;
    QString ArquivoFila;
    TMotor Motor;
    // The queue as a test looks at it (a connection of its own, on the test's thread).
    std::unique_ptr<TFilaAbastecimentos> Fila;
};
