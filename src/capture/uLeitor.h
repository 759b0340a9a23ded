// The reader stage: on a thread of its own, every call into the vendor library. It reads the
// concentrator once a second (at once again while records keep coming), commits each valid
// fuelling to the local queue before anything else happens to it, and only then moves the
// concentrator past it. It never touches the business database. The price changes of the
// command server and the window's price query run here too, between reads.
#pragma once

#include "capture/uCaptura.h"
#include "capture/uFilaAbastecimentos.h"
#include "capture/uInterfaces.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class IAbastecimentoPAF;
class TConcentrador;

class TLeitor : public QObject {
    Q_OBJECT

public:
    // AOpcoes must outlive the reader. AArquivoFila: the queue's file; empty = the durable
    // default (beside the program, else the machine's data folder).
    explicit TLeitor(const IOpcoesCaptura& AOpcoes, const QString& AArquivoFila = QString(), QObject* AParent = nullptr);
    ~TLeitor() override;

    // Set before the thread starts (tests).
    void DefinirIntervalo(int AMs) { FIntervaloMs = AMs; }
    void DefinirPontoTeste(std::function<void(const char*)> APonto) { FPonto = std::move(APonto); }
    // How long the queue may refuse a held identified record before the alternative file is used.
    void DefinirEsperaFilaReserva(int AMs) { FEsperaFilaReservaMs = AMs; }
    // How long the head may stay invalid (the same reading) before the operator is told.
    void DefinirLimiteCabecaDanificada(int AMs) { FLimiteCabecaDanificadaMs = AMs; }

    // Everything below runs on the reader's thread (queued from the engine).
public slots:
    // Opens the queue (or keeps trying) and starts the timer.
    void Iniciar();
    // Stops reading, closes the link, releases the concentrator object and the queue.
    void Encerrar();
    // A new concentrator object for the mode; an open link is closed first.
    void DefinirModo(bool ASerial);
    // One attempt at the link; AOperador: asked by the operator rather than supervision.
    void Conectar(const QString& AParametro, bool AOperador);
    void Desconectar();
    void ConsultarPreco(const QString& ABico);
    // One tick: reads while records come, within a budget.
    void Ler();
    // A technician's skip of the damaged head told (CabecaDanificada): only the same reading
    // is skipped, kept in the queue with a mark before the concentrator moves past it.
    void PularCabecaDanificada(const QString& ATecnico);

signals:
    // The queue in use (AAviso says why it is not the default one); AArquivo empty: no
    // durable queue could be had, and nothing is read until there is one.
    void FilaAberta(const QString& AArquivo, const QString& AAviso);
    // The result of Conectar; the link as a tick found it (changed); Desconectar done.
    void ConexaoTentada(bool AConectado, const QString& AParametro, bool AOperador);
    void EnlaceVerificado(bool AConectado);
    void Desconectado();
    void PrecoConsultado(double APreco);
    // shpRW: yellow while reading, grey when done.
    void Lampada(TCorLampada ACor);
    // A record was committed to the queue: the writer has work.
    void Enfileirado();
    // The queue could not take a record (reading stops until it can), and when it can again.
    void FilaFalhou(const QString& AMotivo);
    void FilaRestabelecida();
    // An error for the operator's box.
    void Erro(const QString& AMensagem);
    // The head stayed invalid past the limit (said once), and when it is gone.
    void CabecaDanificada(const QString& ATexto);
    void CabecaDanificadaResolvida();

private:
    bool LerAbastecimento(TConcentrador& AConcentrador);
    bool LerAbastecimentoPAF(TConcentrador& AConcentrador);
    // Commits the record; false when the queue could not take it (said once per outage).
    bool Enfileirar(const TRegistroFila& ARegistro, bool& ANovo);
    bool AbrirFila();
    // An invalid head read (its raw reading), or a valid record (empty): tells the operator
    // when the same invalid reading stays past the limit, and when it is gone.
    void VerCabeca(const QString& ALeituraInvalida);
    // Where a held record goes when the queue in use keeps refusing it: the machine's
    // alternative file with the durable queue, a file beside a given one.
    QString ArquivoReserva() const;
    // Commits the held record to the alternative file and reads on from there. False when
    // that file cannot take it either.
    bool UsarReserva(const TRegistroFila& ARegistro, const QString& AMotivo);
    void Ponto(const char* ANome) const
    {
        if (FPonto)
            FPonto(ANome);
    }

    const IOpcoesCaptura& FOpcoes;
    QString FArquivoFila;
    std::unique_ptr<TFilaAbastecimentos> FFila;
    QTimer* FTimer = nullptr;
    int FIntervaloMs = 1000;
    std::function<void(const char*)> FPonto;
    // The link is wanted open (a successful Conectar, no Desconectar since).
    bool FCapturando = false;
    bool FEnlaceNoTick = false;
    // An identified record that the queue could not take: the concentrator has already
    // dropped it, so it is held here and nothing else is read until the queue takes it (or the
    // alternative file, after a while and at the end).
    std::optional<TRegistroFila> FNaoEnfileirado;
    bool FFilaFalhando = false;
    // A record read past one whose time could not be read (the concentrator let that one go),
    // taken by the next read.
    std::shared_ptr<IAbastecimentoPAF> FLidoAFrente;
    QString FIlegivelAFrente;
    // The invalid head's reading, since when it is there, and whether it was told.
    QString FCabecaLeitura;
    QElapsedTimer FCabecaDesde;
    bool FCabecaAvisada = false;
    int FLimiteCabecaDanificadaMs = 60 * 1000;
    QElapsedTimer FDesdeFalhaFila;
    int FEsperaFilaReservaMs = 30 * 1000;
    int FTicksSemFila = 0;
    bool FLendo = false;
};
