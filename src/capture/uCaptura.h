// What the reader and the writer share: the four switches that steer capture, and how a
// fuelling read from the concentrator becomes a row of TPOSABASTECIMENTO.
#pragma once

#include "capture/uFilaAbastecimentos.h"
#include "capture/uInterfaces.h"
#include "regional/TConfiguracaoRegional.h"

#include <QString>

#include <atomic>
#include <cstdint>

class IAbastecimento;
class IAbastecimentoPAF;

// The four switches of the main window that steer capture. They are read again at every use.
class IOpcoesCaptura {
public:
    virtual ~IOpcoesCaptura() = default;
    virtual bool IniciarLeitura() const = 0;  // chkIniciarLeitura
    virtual bool IdentVend() const = 0;       // chkIdentVend
    virtual bool CalcularLitros() const = 0;  // chkCalcularLitros
    virtual bool MoverPonteiro() const = 0;   // chkMoverPonteiro
};

// The switches as the engine holds them: set from the window's thread, read from the reader's
// and the writer's.
class TOpcoesCaptura final : public IOpcoesCaptura {
public:
    bool IniciarLeitura() const override { return FIniciarLeitura.load(); }
    bool IdentVend() const override { return FIdentVend.load(); }
    bool CalcularLitros() const override { return FCalcularLitros.load(); }
    bool MoverPonteiro() const override { return FMoverPonteiro.load(); }
    void DefinirIniciarLeitura(bool A) { FIniciarLeitura = A; }
    void DefinirIdentVend(bool A) { FIdentVend = A; }
    void DefinirCalcularLitros(bool A) { FCalcularLitros = A; }
    void DefinirMoverPonteiro(bool A) { FMoverPonteiro = A; }

private:
    std::atomic<bool> FIniciarLeitura{false};
    std::atomic<bool> FIdentVend{false};
    std::atomic<bool> FCalcularLitros{false};
    std::atomic<bool> FMoverPonteiro{false};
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
