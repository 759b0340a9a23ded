// The capture cycle: once a second, one fuelling from the concentrator into the local queue,
// and the queue's pending records into TPOSABASTECIMENTO. While either still has records the
// next tick follows at once. The main window owns it and drives it (Iniciar when the link and
// the database are up, Parar when the link closes); the cycle reaches the window only through
// the small interfaces below and its signals.
#pragma once

#include "capture/uFilaAbastecimentos.h"
#include "capture/uGravacaoFila.h"
#include "capture/uInterfaces.h"
#include "capture/uTabelaAbastecimento.h"
#include "regional/TConfiguracaoRegional.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <memory>

class IAbastecimento;
class IAbastecimentoPAF;
class TConcentrador;
class TConexao;

// The four switches of the main window that steer the cycle. They are read again at every
// use, so a change made while a tick pumps messages counts from the next use on.
class IOpcoesCaptura {
public:
    virtual ~IOpcoesCaptura() = default;
    virtual bool IniciarLeitura() const = 0;  // chkIniciarLeitura
    virtual bool IdentVend() const = 0;       // chkIdentVend
    virtual bool CalcularLitros() const = 0;  // chkCalcularLitros
    virtual bool MoverPonteiro() const = 0;   // chkMoverPonteiro
};

// One row of TPOSABASTECIMENTO as the readers fill it; a field left empty is not set.
struct TLinhaAbastecimento {
    std::int32_t CodEmpresa = 1;
    double TotalDinheiro = 0;
    double TotalLitros = 0;
    double PrecoPorLitro = 0;
    QString TempoAbastec;
    TDataHora Data = 0;
    QString Hora;
    QString StringLeitura;
    std::int32_t Registro = 0;
    double Encerrante = 0;
    QString NrBico;
    TDataHora DataHoraSistema = 0;
    QString Status;
    bool ComIdentificacao = false;  // FRENTISTA and CLIENTE are set only when true
    QString Frentista;
    QString Cliente;
};

// "HH:MM:SS" (ASegundos) or "HH:MM" of the value's time of day, with the regional time
// separator; a duration of a day or more shows only what exceeds whole days.
QString FormatarHora(TDataHora AValor, bool ASegundos,
                     const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual());

// The column values of the two readers, before the ID. ACalcularLitros: the volume is the
// amount divided by the unit price (double precision); a zero price raises EErro.
TLinhaAbastecimento MapearAbastecimento(const IAbastecimento& AAbastecimento, bool ACalcularLitros,
                                        TDataHora AAgora = Agora());
TLinhaAbastecimento MapearAbastecimento(const IAbastecimentoPAF& AAbastecimento, bool ACalcularLitros,
                                        TDataHora AAgora = Agora());

class TCicloCaptura : public QObject {
    Q_OBJECT

public:
    // ALampada is shpRW; AExibicao receives every error of a tick (the window shows them after
    // the tick); AConexao is conn; AFila the local queue. All of them must outlive the cycle.
    // The cycle owns the fuelling table view cdsAbast over AConexao.
    TCicloCaptura(IOpcoesCaptura& AOpcoes, ILampada& ALampada, IExibicaoErro& AExibicao, TConexao& AConexao,
                  TFilaAbastecimentos& AFila, QObject* AParent = nullptr);
    ~TCicloCaptura() override;

    // Starts Timer1 (the link is open and the database answered). Parar stops it; a tick
    // that is pumping messages at that moment ends at its next step without going on.
    void Iniciar();
    void Parar();
    bool Ativo() const { return FAtivo; }
    // True while a tick is between its start and its end (it may be pumping messages).
    bool EmTick() const { return FTick != nullptr; }

    // The cycle's timer, 1000 ms. Read its state here; start and stop through Iniciar/Parar.
    QTimer& Timer1() { return FTimer1; }
    TTabelaAbastecimento& cdsAbast() { return FTabela; }
    // Ticks begun so far (tests, benchmarks).
    std::uint64_t Ticks() const { return FTicks; }

    TFilaAbastecimentos& Fila() { return FFila; }
    // Named points of a tick, for tests that stop the process there: "lido", "enfileirado",
    // "incrementado" and those of the store step. The program sets none.
    void DefinirPontoTeste(std::function<void(const char*)> APonto);
    // The wait before the store is tried again after the database could not be reached.
    void DefinirEsperaMaxima(int AMs) { FEsperaMaximaMs = AMs; }

    // One tick. Its errors go to the error display; none leaves it.
    void Timer1Timer();
    // The two readers; called by the tick. Each reads one record and queues a valid one;
    // true when a record was queued or recognised and moved past (more may follow).
    bool LerAbastecimento();
    bool LerAbastecimentoPAF();
    // Stores pending records from the queue for a short while; true when more are waiting.
    bool GravarFila();

signals:
    // A tick asked the concentrator whether it is connected.
    void EnlaceVerificado(bool AConectado);
    // The database could not be reached to store a record (once per outage), and when it is back.
    void GravacaoFalhou(const QString& AMotivo);
    void GravacaoRestabelecida();
    // A record was set aside: the sentence for the operator.
    void RegistroRetido(const QString& ATexto);

private:
    struct TContextoTick;

    void Bombear();
    // False when the tick must stop at once: the cycle was destroyed or stopped, or the
    // concentrator object was replaced or released, while messages were pumped.
    bool Continuar(const std::shared_ptr<bool>& AVivo) const;
    std::shared_ptr<TConcentrador> ConcentradorDoTick() const;
    bool Enfileirar(const TRegistroFila& ARegistro);
    void Ponto(const char* ANome) const
    {
        if (FPonto)
            FPonto(ANome);
    }
    void Exibir(const QString& AMensagem);

    IOpcoesCaptura& FOpcoes;
    ILampada& FLampada;
    IExibicaoErro& FExibicao;
    TConexao& FConexao;
    TFilaAbastecimentos& FFila;
    TTabelaAbastecimento FTabela;
    TGravacaoFila FGravacao;
    std::function<void(const char*)> FPonto;
    // Back-off of the store after the database could not be reached.
    QElapsedTimer FDesdeFalha;
    int FEsperaMs = 0;
    int FEsperaMaximaMs = 30000;
    bool FBancoFalhando = false;
    QTimer FTimer1;
    bool FAtivo = false;
    // Moves on every Parar, so a tick knows it was stopped even if started again meanwhile.
    std::uint64_t FGeracao = 0;
    // Cleared by the destructor; a tick holds a copy to find out it outlived its cycle.
    std::shared_ptr<bool> FVivo = std::make_shared<bool>(true);
    TContextoTick* FTick = nullptr;
    std::uint64_t FTicks = 0;
};
