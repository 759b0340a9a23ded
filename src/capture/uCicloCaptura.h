// The capture cycle: once a second, one fuelling from the concentrator into TPOSABASTECIMENTO.
// The main window owns it and drives it (Iniciar when the link and the database are up, Parar
// when the link closes); the cycle reaches the window only through the small interfaces below.
#pragma once

#include "capture/uInterfaces.h"
#include "capture/uTabelaAbastecimento.h"
#include "regional/TConfiguracaoRegional.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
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
    // ALampada is shpRW; AExibicao shows the database's message of a refused row (at once,
    // during the apply); AConexao is conn. All of them must outlive the cycle. The cycle owns
    // the fuelling table view cdsAbast over AConexao.
    TCicloCaptura(IOpcoesCaptura& AOpcoes, ILampada& ALampada, IExibicaoErro& AExibicao, TConexao& AConexao,
                  QObject* AParent = nullptr);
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

    // One tick. Errors leave it as EErro (Timer1 already running again) for the program's one
    // error handler, which shows the standard error box.
    void Timer1Timer();
    // The two readers; called by the tick.
    void LerAbastecimento();
    void LerAbastecimentoPAF();

private:
    struct TContextoTick;

    void Bombear();
    // False when the tick must stop at once: the cycle was destroyed or stopped, or the
    // concentrator object was replaced or released, while messages were pumped.
    bool Continuar(const std::shared_ptr<bool>& AVivo) const;
    std::shared_ptr<TConcentrador> ConcentradorDoTick() const;
    template <typename TRegistro>
    void Gravar(const TRegistro& AAbastecimento, const QString& APrefixoAbrir, bool ALogarPost);

    IOpcoesCaptura& FOpcoes;
    ILampada& FLampada;
    TConexao& FConexao;
    TTabelaAbastecimento FTabela;
    QTimer FTimer1;
    bool FAtivo = false;
    // Moves on every Parar, so a tick knows it was stopped even if started again meanwhile.
    std::uint64_t FGeracao = 0;
    // Cleared by the destructor; a tick holds a copy to find out it outlived its cycle.
    std::shared_ptr<bool> FVivo = std::make_shared<bool>(true);
    TContextoTick* FTick = nullptr;
    std::uint64_t FTicks = 0;
};
