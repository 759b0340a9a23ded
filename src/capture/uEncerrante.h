// The totalizer's proof: a nozzle's totalizer reading (ENCERRANTE) only grows by what it
// pumps, so every fuelling of a nozzle starts where the one before it ended. A record is seen
// as the stretch of the totalizer it covers; a stretch that does not start where the previous
// one ended is a fuelling missed (a gap), one counted twice (an overlap), or a counter that
// went back (reset, pump replaced).
#pragma once

#include <QString>

struct TRegistroFila;

struct TTrechoEncerrante {
    double Inicial = 0;
    double Final = 0;
    double Litros = 0;
};

// The standard form carries the reading after the fuelling; the identified one is stored with
// the reading before it.
TTrechoEncerrante TrechoAte(double AEncerranteFinal, double ALitros);
TTrechoEncerrante TrechoDesde(double AEncerranteInicial, double ALitros);

enum class TQuebraEncerrante { Nenhuma, Lacuna, Sobreposicao, Recuo };

struct TConferenciaEncerrante {
    TQuebraEncerrante Quebra = TQuebraEncerrante::Nenhuma;
    double Esperado = 0;    // where the previous fuelling ended
    double Encontrado = 0;  // where this one starts
    double Litros = 0;      // missing (gap) or repeated (overlap)
};

// The readings and the litres are rounded by the concentrator to their last digit: each of
// the two readings may be off by half a unit of it, the litres by half a unit of theirs.
double ToleranciaEncerrante(const TTrechoEncerrante& AAnterior, const TTrechoEncerrante& AAtual);
TConferenciaEncerrante ConferirEncerrante(const TTrechoEncerrante& AAnterior, const TTrechoEncerrante& AAtual);

// "12,500": litres and readings with a decimal comma and three decimals.
QString FormatarEncerrante(double AValor);
// The sentence for the log and the tray, e.g. "Lacuna no encerrante do bico 01: esperado
// 10020,000, encontrado 10032,500; faltam 12,500 L (abastecimento não recebido)". Empty when
// there is no break.
QString TextoQuebraEncerrante(const QString& ABico, const TConferenciaEncerrante& AConferencia);

// A queued record's stretch, by its form.
TTrechoEncerrante TrechoDoRegistro(const TRegistroFila& ARegistro);
// The nozzle's previous record against the one just stored: the sentence with ", registro N"
// appended, or empty when the totalizer continues.
QString TextoQuebraEntreRegistros(const TRegistroFila& AAnterior, const TRegistroFila& AAtual);
