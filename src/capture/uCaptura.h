// What the reader and the writer share: the four switches that steer capture, and the row of
// a fuelling read from the concentrator (the row itself lives in uLinhaAbastecimento).
#pragma once

#include "capture/uInterfaces.h"
#include "capture/uLinhaAbastecimento.h"

#include <QString>

#include <atomic>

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

// The column values of the two readers, before the ID. ACalcularLitros: the volume is the
// amount divided by the unit price (double precision); a zero price raises EErro.
TLinhaAbastecimento MapearAbastecimento(const IAbastecimento& AAbastecimento, bool ACalcularLitros,
                                        TDataHora AAgora = Agora());
TLinhaAbastecimento MapearAbastecimento(const IAbastecimentoPAF& AAbastecimento, bool ACalcularLitros,
                                        TDataHora AAgora = Agora());
