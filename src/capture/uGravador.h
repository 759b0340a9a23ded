// The writer stage: on a thread of its own with its own Firebird connection, it stores what the
// local queue holds into TPOSABASTECIMENTO whenever the database answers, whether or not the
// concentrator is connected. A failure that hits the next record too is the database's: every
// record stays pending and the store waits a little longer each time. Only a row that fails
// while others store is set aside ("retido"). Set-aside rows are tried again one at a time,
// where they are, after the pending ones: their failure never holds up the line nor counts as
// the database failing.
#pragma once

#include "capture/uCaptura.h"
#include "capture/uInterfaces.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class TConexao;
class TFilaAbastecimentos;
class TGravacaoFila;
class TTabelaAbastecimento;

class TGravador : public QObject {
    Q_OBJECT

public:
    // AOpcoes must outlive the writer.
    explicit TGravador(const IOpcoesCaptura& AOpcoes, QObject* AParent = nullptr);
    ~TGravador() override;

    // Set before the thread starts. Without DefinirBanco the location comes from KZM.INI and
    // the settings at every opening (ConfiguraConexao).
    void DefinirBanco(const QString& ADatabase, const QString& AUsuario, const QString& ASenha);
    void DefinirEsperaMaxima(int AMs) { FEsperaMaximaMs = AMs; }
    void DefinirTempoLimiteAbertura(int AMs) { FTempoLimiteAberturaMs = AMs; }
    // Every statement's time limit, lock waits included; 0 keeps the connection's default.
    void DefinirTempoLimiteComando(int AMs) { FTempoLimiteComandoMs = AMs; }
    void DefinirPontoTeste(std::function<void(const char*)> APonto) { FPonto = std::move(APonto); }
    // Set-aside records are tried again this often, and after the database recovers.
    void DefinirIntervaloReenvio(int AMs) { FIntervaloReenvioMs = AMs; }
    // The attachment is kept between stores, and let go only after this long unused.
    void DefinirConexaoOciosaMaxima(int AMs) { FConexaoOciosaMaximaMs = AMs; }

    // Everything below runs on the writer's thread (queued from the engine).
public slots:
    void Iniciar();
    void AbrirFila(const QString& AArquivo);
    // The database user and password, read from the settings on the window's thread.
    void DefinirCredenciais(const QString& AUsuario, const QString& ASenha);
    // Opens the database now to tell whether it answers; the attachment is kept for the stores.
    void Verificar();
    // Stores pending records for a short while; comes back by itself while more wait.
    void Trabalhar();
    // The reader queued a record: the count changed, even while the database is away.
    void NovoNaFila();
    void Encerrar();

signals:
    // shpRW: lime while storing.
    void Lampada(TCorLampada ACor);
    // shpDatabase: lime open, grey closed, red when it could not be opened.
    void LampadaBanco(TCorLampada ACor);
    void BancoVerificado(bool AAberto, const QString& AMotivo);
    // The database failed as a whole (once per outage), and when it is back (also after a
    // look that found it away).
    void GravacaoFalhou(const QString& AMotivo);
    void GravacaoRestabelecida();
    // A record was set aside: the sentence for the operator.
    void RegistroRetido(const QString& ATexto);
    // A stored record whose totalizer does not continue its nozzle's: the sentence for the
    // operator (the row is stored all the same).
    void QuebraEncerrante(const QString& ATexto);
    void Erro(const QString& AMensagem);
    void Gravado();
    // Records waiting in the queue (pending and set aside) and when this writer last stored
    // one (invalid before the first); sent when either changes.
    void EstadoFila(int AEmEspera, const QDateTime& AUltimoGravado);

private:
    class TLampadaBanco;
    // One pass of Trabalhar; may raise.
    void Passo();
    void ErroPasso(const QString& AMensagem);
    bool Abrir(QString& AMotivo);
    // Before a store on an attachment kept idle for long (ASempre: whatever its idle): drops
    // it when it no longer answers.
    void ProvarConexaoOciosa(bool ASempre = false);
    void FalhaBanco(const QString& AMotivo);
    void Restabelecido();
    void Reter(const TRegistroFila& ARegistro, const QString& AErro);
    // Starts a round of new tries of the set-aside records (when none is under way).
    void ReenviarRetidos(const QString& AMotivo);
    // The round's next set-aside records, within the pass's budget.
    void TentarRetidos(const QElapsedTimer& ARelogio);
    void Agendar(int AMs);
    void Podar();
    // Counts the queue when it may have changed, and says so when the state did.
    void InformarFila();
    void ProvarEncerrante(const TRegistroFila& ARegistro);

    const IOpcoesCaptura& FOpcoes;
    std::optional<QString> FDatabase;
    QString FUsuario = QStringLiteral("sysdba");
    QString FSenha;
    int FEsperaMaximaMs = 30000;
    int FTempoLimiteAberturaMs = 20000;
    int FTempoLimiteComandoMs = 0;
    int FIntervaloReenvioMs = 10 * 60 * 1000;
    int FConexaoOciosaMaximaMs = 10 * 60 * 1000;
    std::function<void(const char*)> FPonto;

    std::unique_ptr<TLampadaBanco> FLampadaBanco;
    std::unique_ptr<TConexao> FConexao;
    std::unique_ptr<TTabelaAbastecimento> FTabela;
    std::unique_ptr<TFilaAbastecimentos> FFila;
    std::unique_ptr<TGravacaoFila> FGravacao;
    QTimer* FTimer = nullptr;
    QTimer* FProximo = nullptr;
    // Back-off after a failure of the database (or of a lone row).
    QElapsedTimer FDesdeFalha;
    int FEsperaMs = 0;
    bool FBancoFalhando = false;
    // The last look (Verificar) found the database away.
    bool FVerificacaoFalhou = false;
    QElapsedTimer FDesdeReenvio;
    // Since the kept attachment was last used for a store.
    QElapsedTimer FDesdeUso;
    // A round of set-aside records is under way, and the last one it tried.
    bool FReenvioDevido = false;
    std::int64_t FReenvioDepois = 0;
    QElapsedTimer FDesdePoda;
    // The last lone row refusal shown, so a retry does not show it again.
    QString FUltimaRecusa;
    // What the last pass raised, so a pass that raises it again does not repeat it.
    QString FUltimoErroPasso;
    // The queue changed since it was last counted (records queued or stored).
    bool FContarFila = false;
    QDateTime FUltimoGravado;
    // What EstadoFila said last.
    int FEmEspera = -1;
    QDateTime FUltimoInformado;
};
