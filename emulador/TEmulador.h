// The concentrator's state inside cbc-emulador: the queue of fuellings, the prices and
// the answers to the control port and to the link. No I/O here; the main loop feeds it lines.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

enum class TAvanco { Manual, Leitura };
enum class TForma { Padrao, PAF, FId };

// What a control command asks of the I/O layer besides its answer.
enum class TAcaoControle { Nenhuma, Desconectar };

class TEmulador {
public:
    explicit TEmulador(TAvanco AAvanco);

    // One control line (without its line end) to one answer line ("OK ..." or "ERRO ...").
    std::string ExecutarControle(std::string_view ALinha, TAcaoControle& AAcao);
    // One link request line to one answer line. ADerrubar: drop the link instead of answering.
    std::string ResponderLink(std::string_view ALinha, bool& ADerrubar);
    std::string ResponderLink(std::string_view ALinha)
    {
        bool Derrubar = false;
        return ResponderLink(ALinha, Derrubar);
    }
    // A random valid fuelling, for the demo's --auto.
    void EnfileirarAleatorio(std::mt19937& AGerador);

    // Every nozzle's totalizer, one "BICO VALOR" line each (the nozzle in hex), for the state
    // file; and back. Carregar raises std::runtime_error on a line it cannot read, changing nothing.
    std::string TextoTotalizadores() const;
    void CarregarTotalizadores(std::string_view ATexto);

    int AtrasoMs() const { return FAtrasoMs; }
    void DefinirConectado(bool AConectado) { FConectado = AConectado; }

private:
    struct TItemFila {
        // A raw record holds only its own form; a fuelling holds all three.
        std::optional<std::string> Padrao, PAF, FId;
    };
    struct TUltimoAlteraPreco {
        std::string Bico;
        double Preco = 0;
        int Decimais = 0;
    };

    std::string Abastecimento(std::string_view AArgumentos);
    std::string Bruto(std::string_view AArgumentos);
    std::string Lacuna(std::string_view ABico, std::string_view ALitros);
    double Totalizador(const std::string& ABico) const;
    std::string Estado() const;
    std::string LerRegistro(TForma AForma);

    TAvanco FAvanco;
    std::deque<TItemFila> FFila;
    std::map<std::string, double> FPpl;
    std::uint8_t FCodigoAlteraPreco = 1;
    std::optional<TUltimoAlteraPreco> FUltimoAlteraPreco;
    // Nozzle texts the library got as a null pointer (LePPL, AlteraPreco).
    int FTextosNulos = 0;
    int FAtrasoMs = 0;
    // The next accepted AlteraPreco leaves the nozzle's price as it was (a pump that did not take it).
    bool FManterPreco = false;
    // The next so many INCREMENTA requests drop the link: before the record is dropped, or after.
    int FQuedasIncrementa = 0;
    bool FQuedaDepois = false;
    bool FConectado = false;
    std::uint64_t FIncrementos = 0;
    std::uint64_t FLeituras = 0;
    std::int32_t FProximoRegistro = 1;
    // One totalizer per nozzle, as on a pump: where its next fuelling starts.
    std::map<std::string, double> FTotalizadores;
};
