// One fuelling as a row of TPOSABASTECIMENTO: the values the writer stores for a queued
// record. Pure: no database, no concentrator.
#pragma once

#include "capture/uFilaAbastecimentos.h"
#include "regional/TConfiguracaoRegional.h"

#include <QString>

#include <cstdint>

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

// The row's values for a queued record. ACalcularLitros: the volume is the amount divided by
// the unit price (double precision); a zero price or an unreadable time raises EErro.
TLinhaAbastecimento MapearRegistroFila(const TRegistroFila& ARegistro, bool ACalcularLitros);
