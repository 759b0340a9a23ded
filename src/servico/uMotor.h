// The engine: the station's machinery, without a single widget. It owns the reader (every call
// into the vendor library, on its thread), the writer (the business database, on its thread,
// with its own connection), the supervisor and the command server. The program makes it
// before the window and tears it down after it; the window only asks (queued, never waiting)
// and shows what the engine reports through its signals.
#pragma once

#include "capture/uCaptura.h"
#include "capture/uInterfaces.h"
#include "capture/uSupervisor.h"
#include "server/uServidorComando.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;
class TGravador;
class TLeitor;

class TMotor : public QObject, private ISupervisionado {
    Q_OBJECT

public:
    // APortaComando: the command server's port (0 lets the system choose).
    explicit TMotor(quint16 APortaComando = PortaComando, QObject* AParent = nullptr);
    // Encerrar, if not done yet.
    ~TMotor() override;

    // Set before Iniciar (tests and the test harness): the queue's file instead of the durable
    // default, the database instead of KZM.INI, the reader's tick, the store's longest wait,
    // named points where a test stops the process (called on the stages' threads).
    void DefinirArquivoFila(const QString& AArquivo) { FArquivoFila = AArquivo; }
    // The price history's file instead of GanvoCBC.precos beside config.ini.
    void DefinirArquivoHistorico(const QString& AArquivo) { FArquivoHistorico = AArquivo; }
    void DefinirBanco(const QString& ADatabase, const QString& AUsuario, const QString& ASenha);
    void DefinirIntervaloLeitura(int AMs) { FIntervaloLeituraMs = AMs; }
    void DefinirEsperaMaxima(int AMs) { FEsperaMaximaMs = AMs; }
    void DefinirTempoLimiteAbertura(int AMs) { FTempoLimiteAberturaMs = AMs; }
    void DefinirTempoLimiteComando(int AMs) { FTempoLimiteComandoMs = AMs; }
    // How often the writer tries set-aside records again by itself.
    void DefinirIntervaloReenvio(int AMs) { FIntervaloReenvioMs = AMs; }
    // How long the writer keeps its attachment unused before it lets it go.
    void DefinirConexaoOciosaMaxima(int AMs) { FConexaoOciosaMaximaMs = AMs; }
    // How long the queue may refuse a record the identified reader holds before it turns to
    // the alternative file.
    void DefinirEsperaFilaReserva(int AMs) { FEsperaFilaReservaMs = AMs; }
    // How long the concentrator's head may stay invalid before the operator is told.
    void DefinirLimiteCabecaDanificada(int AMs) { FLimiteCabecaDanificadaMs = AMs; }
    void DefinirPontoTeste(std::function<void(const char*)> APonto) { FPonto = std::move(APonto); }
    // Without the command server (the test harness).
    void DefinirSemServidor() { FComServidor = false; }

    // Starts the stages and supervision; then the command server (its error, when the port
    // cannot be opened, is raised after everything else is running).
    void Iniciar();
    // The program is about to end (the window's real close): supervision tries nothing more.
    void PrepararEncerramento();
    // The one shutdown order: supervision, the command server, then the reader (link closed,
    // concentrator object released) and the writer (database closed) at once. Waits 15 s in
    // all for what is stuck in a call that does not return, and leaves it behind: the queue
    // keeps what it held.
    void Encerrar();
    // Something was left behind by Encerrar: it may wake up later and use objects that the end
    // of main destroys, so the process must end without destroying them.
    bool EstagioAbandonado() const { return FAbandonado; }

    // --- what the window asks; all queued, none waits ----------------------------------
    TOpcoesCaptura& Opcoes() { return FOpcoes; }
    // The link's mode; a new concentrator object (an open link closes).
    void DefinirModo(bool ASerial);
    // Where supervision connects to (the address or the COM port number).
    void DefinirParametro(const QString& AParametro) { FParametro = AParametro; }
    // The operator's "Conectar" and "Desconectar"; Desconectar keeps supervision away until
    // the next Conectar.
    void Conectar(const QString& AParametro);
    void Desconectar();
    void ConsultarPreco(const QString& ABico);
    // A logged-in technician's skip of the damaged record at the concentrator's head (the
    // window has asked and confirmed): its reading goes to the queue, marked, and the
    // concentrator moves past it.
    void PularCabecaDanificada(const QString& ATecnico);

    // --- the state as last reported ---------------------------------------------------
    bool Conectado() const { return FConectado; }
    // A "Conectar" the operator asked for has not answered yet.
    bool ConectandoPeloOperador() const { return FConectandoOperador; }
    bool BancoFalhando() const { return FBancoFalhando; }
    QString ArquivoFila() const { return FArquivoFilaEmUso; }
    TSupervisor& Supervisor() { return FSupervisor; }
    TServidorComando& Servidor() { return FServidor; }
    TListaConexoes& Connections() { return FConnections; }
    // Records stored since the start (tests, benchmarks).
    std::uint64_t Gravados() const { return FGravados; }
    // Records waiting in the queue (pending and set aside) as last counted; when the last one
    // was stored since the start (invalid before the first).
    int EmEspera() const { return FEmEspera; }
    QDateTime UltimoGravado() const { return FUltimoGravado; }

signals:
    // A Conectar ended (connected or not); the link went away or came back under capture
    // (once each way, not at every look); the link was closed (Desconectar, a mode change).
    void ConexaoTentada(bool AConectado, const QString& AParametro, bool AOperador);
    void EnlaceMudou(bool AConectado);
    void Desconectado();
    void PrecoConsultado(double APreco);
    void LampadaCaptura(TCorLampada ACor);
    void LampadaBanco(TCorLampada ACor);
    // Whether the database answered when the link opened (or supervision asked again).
    void BancoVerificado(bool AAberto, const QString& AMotivo);
    void GravacaoFalhou(const QString& AMotivo);
    void GravacaoRestabelecida();
    void RegistroRetido(const QString& ATexto);
    // The concentrator's head has stayed invalid past the limit, and when it is gone.
    void CabecaDanificada(const QString& ATexto);
    void CabecaDanificadaResolvida();
    // A stored record whose totalizer does not continue its nozzle's (a gap, an overlap, a
    // counter that went back).
    void QuebraEncerrante(const QString& ATexto);
    // The queue could not take a record, or where it is when not the default (AArquivo
    // empty: none could be had).
    void FilaFalhou(const QString& AMotivo);
    void FilaRestabelecida();
    void FilaAberta(const QString& AArquivo, const QString& AAviso);
    // An error for the standard box; a line for the log from the command server.
    void Erro(const QString& AMensagem);
    // A price change the concentrator accepted reads back as another price (already logged).
    void PrecoDivergente(const QString& ATexto);
    void Gravado();
    // The queue as the writer last counted it, and the time of the last store: after every
    // store pass and every record queued.
    void EstadoFila(int AEmEspera, const QDateTime& AUltimoGravado);
    void Encerrado();

private:
    // The database user and password from the settings, to the writer (the settings belong
    // to this thread).
    void EnviarCredenciais();
    bool SupervisaoDesejada() const override;
    bool Capturando() const override;
    void Reconectar() override;

    TOpcoesCaptura FOpcoes;
    TListaConexoes FConnections;
    // The server's price changes, each run on the reader's thread; outlives the server.
    class TAlteracaoNoLeitor final : public IAlteracaoPreco {
    public:
        TRespostaAlteracao Alterar(const TAlteracaoPreco& AAlteracao) override;
        TLeitor* FLeitor = nullptr;
    };
    TAlteracaoNoLeitor FAlteracaoPreco;
    TServidorComando FServidor;
    TSupervisor FSupervisor;
    QThread* FThreadLeitor = nullptr;
    QThread* FThreadGravador = nullptr;
    TLeitor* FLeitor = nullptr;
    TGravador* FGravador = nullptr;

    QString FArquivoFila;
    QString FArquivoHistorico;
    QString FArquivoFilaEmUso;
    bool FBancoDefinido = false;
    QString FDatabase;
    QString FUsuario;
    QString FSenha;
    int FIntervaloLeituraMs = 1000;
    int FEsperaMaximaMs = 30000;
    int FTempoLimiteAberturaMs = 20000;
    int FTempoLimiteComandoMs = 0;
    int FIntervaloReenvioMs = 10 * 60 * 1000;
    int FConexaoOciosaMaximaMs = 10 * 60 * 1000;
    int FEsperaFilaReservaMs = 30 * 1000;
    int FLimiteCabecaDanificadaMs = 60 * 1000;
    std::function<void(const char*)> FPonto;
    bool FComServidor = true;

    QString FParametro;
    bool FIniciado = false;
    bool FEncerrado = false;
    bool FAbandonado = false;
    bool FConectado = false;
    bool FConectando = false;
    bool FConectandoOperador = false;
    bool FBancoFalhando = false;
    // The link went away under capture and has not come back yet (logged once each way).
    bool FEnlacePerdido = false;
    // The operator pressed "Desconectar": supervision leaves the program disconnected.
    bool FDesconectadoPeloOperador = false;
    std::uint64_t FGravados = 0;
    int FEmEspera = 0;
    QDateTime FUltimoGravado;
};
