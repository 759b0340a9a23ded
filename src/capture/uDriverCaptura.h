// A headless harness for tests and benchmarks: the capture cycle wired to the concentrator
// over the vendor library, a database connection and recording stand-ins for the window's
// interfaces, run on a Qt event loop. Not part of the program.
#pragma once

#include "capture/uCicloCaptura.h"
#include "capture/uConexao.h"
#include "capture/uInterfaces.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

class TConcentrador;

// The four switches, set by the test.
class TOpcoesDriver final : public IOpcoesCaptura {
public:
    bool Leitura = true;
    bool Ident = false;
    bool Calcular = false;
    bool Mover = false;
    bool IniciarLeitura() const override { return Leitura; }
    bool IdentVend() const override { return Ident; }
    bool CalcularLitros() const override { return Calcular; }
    bool MoverPonteiro() const override { return Mover; }
};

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

// The program's one error handler, headless: an error that leaves an event handler or a tick
// goes to the error display set here (or to standard error when none is set).
class TAplicacaoDriver : public QCoreApplication {
public:
    TAplicacaoDriver(int& argc, char** argv) : QCoreApplication(argc, argv) {}
    bool notify(QObject* AReceptor, QEvent* AEvento) override;
    static void DefinirExibicao(IExibicaoErro* AExibicao);
};

class TDriverCaptura {
public:
    // ABanco: the database location as conn takes it (a local path opens the file embedded).
    // AFila: the local queue's file; empty = a fresh file in a temporary folder of its own.
    explicit TDriverCaptura(const QString& ABanco, const QString& AUsuario = QStringLiteral("SYSDBA"),
                            const QString& ASenha = QString(), const QString& AFila = QString());
    // Stops the cycle, closes the link and releases the concentrator object.
    ~TDriverCaptura();
    TDriverCaptura(const TDriverCaptura&) = delete;
    TDriverCaptura& operator=(const TDriverCaptura&) = delete;

    // Makes the program-wide concentrator object over the network link and connects it (the
    // stand-in library finds cbc-emulador's port in CBC_EMULADOR_PORTA). True when connected.
    bool ConectarConcentrador(const QString& AEndereco = QStringLiteral("127.0.0.1"));
    // What the window does when the operator closes the link: stop the cycle, close the link,
    // close conn. ALiberar also releases the concentrator object, as the program's end does.
    void DesconectarConcentrador(bool ALiberar = false);

    // Opens conn (as ConfiguraConexao does) and starts Timer1 with the given interval.
    void Iniciar(int AIntervaloMs = 1000);

    // Runs the event loop until ACondicao holds (true) or ATempoMs has passed (false).
    bool RodarAte(const std::function<bool()>& ACondicao, int ATempoMs = 10000);
    // Runs the event loop until ATicks more ticks have begun and the last one has ended.
    bool RodarTicks(int ATicks, int ATempoMs = 20000);

    TOpcoesDriver Opcoes;
    TLampadaGravada Lampada;
    TLampadaGravada LampadaBanco;
    TErrosGravados Erros;
    TConexao conn;
    std::unique_ptr<QTemporaryDir> PastaFila;
    std::unique_ptr<TFilaAbastecimentos> Fila;
    // Owned here; a test may destroy it early to play the window going away.
    std::unique_ptr<TCicloCaptura> Ciclo;
};
