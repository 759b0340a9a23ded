/*
 * Turns control lines and link request lines into answer lines, and keeps the fuelling queue,
 * prices and totalizers that both act on. Control commands put records at the back of the queue
 * and set prices, delays and planned failures; link requests read the front record, drop it, and
 * ask or change prices. The helpers below split, decode and check text, and throw EEntrada on bad
 * input, which both line handlers turn into an error answer. Values are checked before they are
 * stored, so a refused line leaves the state as it was. Nothing here takes a lock, so calls on one
 * TEmulador must not overlap.
 */
#include "TEmulador.h"

#include "concentrator/dllcompanytec.h"
#include "protocolo.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

// A bad control line; its message becomes the "ERRO" answer.
class EEntrada : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The views returned point into ALinha's own buffer, so they last only as long as that buffer.
// ExecutarControle relies on this to find where the first word ends. Only blanks and tabs separate
// words.
std::vector<std::string_view> Separar(std::string_view ALinha)
{
    std::vector<std::string_view> Partes;
    std::size_t I = 0;
    while (I < ALinha.size()) {
        while (I < ALinha.size() && (ALinha[I] == ' ' || ALinha[I] == '\t')) ++I;
        std::size_t Inicio = I;
        while (I < ALinha.size() && ALinha[I] != ' ' && ALinha[I] != '\t') ++I;
        if (I > Inicio) Partes.push_back(ALinha.substr(Inicio, I - Inicio));
    }
    return Partes;
}

// "%XX" stands for the byte XX, so "%20" is a blank.
std::string Decodificar(std::string_view AValor)
{
    std::string Resultado;
    for (std::size_t I = 0; I < AValor.size(); ++I) {
        if (AValor[I] != '%') {
            Resultado.push_back(AValor[I]);
            continue;
        }
        // Both digits must lie inside the text: in "A%2" the sign is at 1 and 1 + 2 reaches the
        // size 3, so it is refused; "%20" passes, as 0 + 2 is below 3.
        if (I + 2 >= AValor.size())
            throw EEntrada("sequencia % incompleta em '" + std::string(AValor) + "'");
        const int Alto = Protocolo::ValorHex(AValor[I + 1]);
        const int Baixo = Protocolo::ValorHex(AValor[I + 2]);
        if (Alto < 0 || Baixo < 0)
            throw EEntrada("sequencia % invalida em '" + std::string(AValor) + "'");
        Resultado.push_back(static_cast<char>(Alto * 16 + Baixo));
        I += 2;
    }
    return Resultado;
}

// Reads into a long long and checks the range before narrowing, so "300" for a std::uint8_t is
// refused instead of wrapping to 44. The whole text must be used: "12x", an empty text, a leading
// blank or a leading '+' all fail.
template <typename T>
T LerInteiro(std::string_view ANome, std::string_view AValor, T AMinimo, T AMaximo)
{
    long long Valor = 0;
    auto [Fim, Erro] = std::from_chars(AValor.data(), AValor.data() + AValor.size(), Valor);
    if (Erro != std::errc() || Fim != AValor.data() + AValor.size() || Valor < AMinimo || Valor > AMaximo)
        throw EEntrada(std::string(ANome) + ": numero inteiro invalido '" + std::string(AValor) + "'");
    return static_cast<T>(Valor);
}

// Reads with '.' whatever the locale, exponents included. std::from_chars also accepts "inf" and
// "nan", which is why the result must be finite.
double LerReal(std::string_view ANome, std::string_view AValor)
{
    double Valor = 0;
    auto [Fim, Erro] = std::from_chars(AValor.data(), AValor.data() + AValor.size(), Valor);
    if (Erro != std::errc() || Fim != AValor.data() + AValor.size() || !std::isfinite(Valor))
        throw EEntrada(std::string(ANome) + ": numero invalido '" + std::string(AValor) + "'");
    return Valor;
}

// A decimal with '.' as an integer with four implied decimals, rounded half away from zero.
// Parsed digit by digit so that "0.00005" does not depend on binary rounding.
std::int64_t LerQuatroDecimais(std::string_view ANome, std::string_view AValor)
{
    auto Invalido = [&] {
        return EEntrada(std::string(ANome) + ": valor decimal invalido '" + std::string(AValor) + "'");
    };
    std::size_t I = 0;
    bool Negativo = false;
    // The index moves on only when there is a sign; without one the first character is left for
    // the digit loop.
    if (I < AValor.size() && (AValor[I] == '-' || AValor[I] == '+')) Negativo = AValor[I++] == '-';
    std::int64_t Inteiro = 0;
    std::size_t Digitos = 0;
    for (; I < AValor.size() && AValor[I] >= '0' && AValor[I] <= '9'; ++I, ++Digitos) {
        if (Inteiro > 99'999'999'999'999LL) throw Invalido();
        Inteiro = Inteiro * 10 + (AValor[I] - '0');
    }
    std::int64_t Fracao = 0;
    int CasasLidas = 0;
    bool Arredondar = false;
    if (I < AValor.size() && AValor[I] == '.') {
        ++I;
        for (; I < AValor.size() && AValor[I] >= '0' && AValor[I] <= '9'; ++I, ++Digitos) {
            // Four decimals are kept and the fifth decides the rounding. Later ones only have to
            // be digits: "0.00005" leaves Fracao at 0 and sets Arredondar, giving 1.
            if (CasasLidas < 4) {
                Fracao = Fracao * 10 + (AValor[I] - '0');
                ++CasasLidas;
            } else if (CasasLidas == 4) {
                Arredondar = AValor[I] >= '5';
                ++CasasLidas;
            }
        }
    }
    // Digitos counts both sides of the point, so "5." and ".5" are accepted while "." or a lone
    // sign is not.
    if (I != AValor.size() || Digitos == 0) throw Invalido();
    // Fills up missing decimals: "5.9" read one, so 9 becomes 9000 and the result is 59000.
    for (int C = std::min(CasasLidas, 4); C < 4; ++C) Fracao *= 10;
    std::int64_t Valor = Inteiro * 10000 + Fracao + (Arredondar ? 1 : 0);
    // The sign comes last, after rounding the magnitude, which is what takes halves away from zero
    // on both sides.
    return Negativo ? -Valor : Valor;
}

// Copies the struct's memory as it lies, so TRegistro must be plain data without pointers, and its
// layout is what the link's reader receives.
template <typename TRegistro>
std::string Bytes(const TRegistro& ARegistro)
{
    return std::string(reinterpret_cast<const char*>(&ARegistro), sizeof(ARegistro));
}

// Bruto holds incoming records to this size, which is what lets RegistroValido index them by fixed
// offsets.
std::size_t TamanhoForma(TForma AForma)
{
    switch (AForma) {
    case TForma::Padrao: return sizeof(TDadosAbastecimento);
    case TForma::PAF: return sizeof(TDadosAbastecimentoPAF);
    case TForma::FId: return sizeof(TDadosAbastecimentoFId);
    }
    return 0;
}

// A record counts as valid when its first byte and the two bytes starting at Integridade are all
// non-zero; any non-zero value will do. There is no bounds check, so ABytes must have the full
// size of AForma.
bool RegistroValido(TForma AForma, const std::string& ABytes)
{
    std::size_t Integridade = 0;
    switch (AForma) {
    case TForma::Padrao: Integridade = offsetof(TDadosAbastecimento, Integridade); break;
    case TForma::PAF: Integridade = offsetof(TDadosAbastecimentoPAF, Integridade); break;
    case TForma::FId: Integridade = offsetof(TDadosAbastecimentoFId, Integridade); break;
    }
    return ABytes[0] != 0 && ABytes[Integridade] != 0 && ABytes[Integridade + 1] != 0;
}

struct TDataHora {
    std::string Data;  // DD/MM/AAAA
    std::string Hora;  // HH:MM
};

// Both texts come from a single reading of the clock, so the date and the time cannot fall on
// different sides of midnight.
TDataHora Agora()
{
    const std::time_t Instante = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Instante, &Local);
    char Data[16], Hora[8];
    std::strftime(Data, sizeof Data, "%d/%m/%Y", &Local);
    std::strftime(Hora, sizeof Hora, "%H:%M", &Local);
    return {Data, Hora};
}

// "No fuelling here": flags false, but date and times readable, so that a reader that
// insists on readable times does not fail on every empty answer.
template <typename TRegistro>
std::string Vazio(const TDataHora& AMomento)
{
    TRegistro R{};
    R.Tempo.Definir("00:00:00");
    R.Data.Definir(AMomento.Data);
    R.Hora.Definir(AMomento.Hora);
    return Bytes(R);
}

// The date and time are taken anew on each call, so an empty answer carries the moment of the
// read.
std::string RegistroVazio(TForma AForma)
{
    const TDataHora Momento = Agora();
    switch (AForma) {
    case TForma::Padrao: return Vazio<TDadosAbastecimento>(Momento);
    case TForma::PAF: return Vazio<TDadosAbastecimentoPAF>(Momento);
    case TForma::FId: return Vazio<TDadosAbastecimentoFId>(Momento);
    }
    return {};
}

// Gives the shortest text that reads back as exactly the same double, so totalizers survive the
// state file unchanged. Large round values may come out with an exponent: 100000 gives "1e+05",
// which LerReal accepts.
std::string FormatarReal(double AValor)
{
    char Texto[64];
    auto [Fim, Erro] = std::to_chars(Texto, Texto + sizeof Texto, AValor);
    return Erro == std::errc() ? std::string(Texto, Fim) : std::string("0");
}

// Decimals beyond ACasas are cut, not rounded. 59900 with three places splits into 5 and 9900 and
// gives "5.990".
std::string FormatarDecimal(std::int64_t AValor, int ACasas)
{
    // AValor has four implied decimals; ACasas (<= 4) of them are shown.
    const bool Negativo = AValor < 0;
    // Negating as unsigned keeps even the lowest std::int64_t defined, where a plain minus would
    // overflow.
    std::uint64_t Absoluto = Negativo ? 0 - static_cast<std::uint64_t>(AValor) : static_cast<std::uint64_t>(AValor);
    std::string Fracao = std::to_string(Absoluto % 10000);
    // Puts back the leading zeros that std::to_string drops: 50 becomes "0050", so the value reads
    // 0.0050 and not 0.50.
    Fracao.insert(0, 4 - Fracao.size(), '0');
    return (Negativo ? "-" : "") + std::to_string(Absoluto / 10000) + "." + Fracao.substr(0, ACasas);
}

std::string TextoJson(std::string_view ATexto)
{
    std::string Resultado = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
    // print as longer escapes.
    for (unsigned char C : ATexto) {
        if (C == '"' || C == '\\') {
            Resultado += '\\';
            Resultado += static_cast<char>(C);
        } else if (C < 0x20 || C >= 0x7F) {
            char Escape[8];
            std::snprintf(Escape, sizeof Escape, "\\u%04x", C);
            Resultado += Escape;
        } else {
            Resultado += static_cast<char>(C);
        }
    }
    return Resultado + "\"";
}

// A pump's totalizer counts to the millilitre: sums of litres carry no binary dust.
double Milimetros(double ALitros) { return std::round(ALitros * 1000.0) / 1000.0; }

// Where a nozzle starts while FTotalizadores has no entry for it.
constexpr double TotalizadorInicial = 10000.0;

// Guards std::stoi in Abastecimento. An empty text is refused too, since std::stoi would throw on
// it.
bool SoDigitos(std::string_view ATexto)
{
    if (ATexto.empty()) return false;
    for (char C : ATexto)
        if (C < '0' || C > '9') return false;
    return true;
}

}  // namespace

TEmulador::TEmulador(TAvanco AAvanco) : FAvanco(AAvanco) {}

// Catches only EEntrada; other exceptions pass through to the caller. AAcao is reset first, so a
// value left from an earlier call cannot ask for a disconnection again.
std::string TEmulador::ExecutarControle(std::string_view ALinha, TAcaoControle& AAcao)
{
    AAcao = TAcaoControle::Nenhuma;
    try {
        const auto Partes = Separar(ALinha);
        if (Partes.empty()) throw EEntrada("linha vazia");
        const std::string_view Comando = Partes[0];
        // Everything after the command word, found by pointer distance so that leading blanks do
        // no harm: in "  bruto paf AB" the word ends at offset 7 and Resto is " paf AB".
        const std::string_view Resto = ALinha.substr(Partes[0].data() + Partes[0].size() - ALinha.data());

        if (Comando == "abastecimento") return Abastecimento(Resto);
        if (Comando == "bruto") return Bruto(Resto);
        if (Comando == "estado") {
            if (Partes.size() != 1) throw EEntrada("uso: estado");
            return "OK " + Estado();
        }
        if (Comando == "ppl") {
            if (Partes.size() != 3) throw EEntrada("uso: ppl BICO VALOR");
            const std::string Bico = Decodificar(Partes[1]);
            // The right side is evaluated first, so a bad VALOR throws before the map gains an
            // entry for the nozzle. The value is in thousandths: 5990 stands for 5.990.
            FPpl[Bico] = LerReal("ppl", Partes[2]);
            return "OK";
        }
        if (Comando == "alterapreco") {
            if (Partes.size() != 2) throw EEntrada("uso: alterapreco CODIGO");
            FCodigoAlteraPreco = LerInteiro<std::uint8_t>("alterapreco", Partes[1], 0, 255);
            return "OK";
        }
        if (Comando == "manter-preco") {
            if (Partes.size() != 1) throw EEntrada("uso: manter-preco");
            FManterPreco = true;
            return "OK";
        }
        if (Comando == "atraso") {
            if (Partes.size() != 2) throw EEntrada("uso: atraso MS");
            FAtrasoMs = LerInteiro<int>("atraso", Partes[1], 0, 600000);
            return "OK";
        }
        if (Comando == "avanco") {
            if (Partes.size() == 2 && Partes[1] == "manual") FAvanco = TAvanco::Manual;
            else if (Partes.size() == 2 && Partes[1] == "leitura") FAvanco = TAvanco::Leitura;
            else throw EEntrada("uso: avanco manual|leitura");
            return "OK";
        }
        if (Comando == "queda-incrementa") {
            if ((Partes.size() != 2 && Partes.size() != 3) || (Partes[1] != "antes" && Partes[1] != "depois"))
                throw EEntrada("uso: queda-incrementa antes|depois [VEZES]");
            // Replaces any count still pending rather than adding to it; 0 cancels the planned
            // drops.
            FQuedasIncrementa = Partes.size() == 3 ? LerInteiro<int>("vezes", Partes[2], 0, 1000000) : 1;
            FQuedaDepois = Partes[1] == "depois";
            return "OK";
        }
        if (Comando == "desconectar") {
            if (Partes.size() != 1) throw EEntrada("uso: desconectar");
            // Only asks for the disconnection. FConectado stays as it is until the caller reports
            // through DefinirConectado.
            AAcao = TAcaoControle::Desconectar;
            return "OK";
        }
        if (Comando == "lacuna") {
            if (Partes.size() != 3) throw EEntrada("uso: lacuna BICO LITROS");
            return Lacuna(Partes[1], Partes[2]);
        }
        if (Comando == "limpar") {
            if (Partes.size() != 1) throw EEntrada("uso: limpar");
            // Only the queue goes; prices, totalizers and the next record number stay.
            FFila.clear();
            return "OK";
        }
        throw EEntrada("comando desconhecido '" + std::string(Comando) + "'");
    } catch (const EEntrada& E) {
        return std::string("ERRO ") + E.what();
    }
}

// Builds one fuelling from CHAVE=VALOR pairs, with a default for each key left out. All reading
// and checking comes before the first change to the members, so keep any new check above the push
// into the queue.
std::string TEmulador::Abastecimento(std::string_view AArgumentos)
{
    static const char* const Chaves[] = {
        "bico", "total", "preco", "litros", "tempo", "data", "hora", "registro", "encerrante",
        "encerrante_inicial", "encerrante_final", "leitura", "tag", "tag1", "tag2", "numbico",
        "tanque", "voltanque", "combustivel", "serie", "tipo", "valido", "integridade", "checksum"};
    // The transparent std::less<> lets the lambdas below look keys up by const char* without
    // building a string.
    std::map<std::string, std::string, std::less<>> Valores;
    for (std::string_view Parte : Separar(AArgumentos)) {
        // Splits at the first '=', so a value may hold further ones. An empty value is accepted,
        // an empty key is not.
        const std::size_t Igual = Parte.find('=');
        if (Igual == std::string_view::npos || Igual == 0)
            throw EEntrada("esperado CHAVE=VALOR em '" + std::string(Parte) + "'");
        const std::string_view Chave = Parte.substr(0, Igual);
        // An unknown key is an error, since a misspelt one would otherwise quietly leave its
        // default in place.
        bool Conhecida = false;
        for (const char* C : Chaves) Conhecida = Conhecida || Chave == C;
        if (!Conhecida) throw EEntrada("chave desconhecida '" + std::string(Chave) + "'");
        // A repeated key overwrites the earlier value, so the last one counts.
        Valores[std::string(Chave)] = Decodificar(Parte.substr(Igual + 1));
    }
    auto Tem = [&](const char* AChave) { return Valores.count(AChave) != 0; };
    auto Texto = [&](const char* AChave, std::size_t ASala, std::string APadrao) {
        auto Item = Valores.find(AChave);
        if (Item == Valores.end()) return APadrao;
        // The limit is in bytes after decoding, so "%20" takes one place, not three.
        if (Item->second.size() > ASala)
            throw EEntrada(std::string(AChave) + ": mais de " + std::to_string(ASala) + " caracteres");
        return Item->second;
    };
    auto Inteiro = [&](const char* AChave, std::int32_t APadrao) {
        return Tem(AChave) ? LerInteiro<std::int32_t>(AChave, Valores[AChave], INT32_MIN, INT32_MAX) : APadrao;
    };
    auto Bandeira = [&](const char* AChave) {
        // A flag left out is 1. With 0 the record is still queued but RegistroValido refuses it,
        // so reading alone does not remove it.
        return Tem(AChave) ? LerInteiro<std::uint8_t>(AChave, Valores[AChave], 0, 255) : std::uint8_t{1};
    };

    const std::string Bico = Texto("bico", 2, "01");
    // Prices and totals here have four implied decimals: 59900 is 5.99, and the default total of
    // 500000 is 50.00.
    std::int64_t Preco = 59900;
    // A price in the line wins over the nozzle's stored one, which wins over the default. FPpl
    // holds thousandths, hence the factor 10: 5990 becomes 59900.
    if (Tem("preco")) Preco = LerQuatroDecimais("preco", Valores["preco"]);
    else if (auto Item = FPpl.find(Bico); Item != FPpl.end()) Preco = std::llround(Item->second * 10.0);

    std::int64_t Total = 500000;
    double Litros = 0;
    if (Tem("total")) Total = LerQuatroDecimais("total", Valores["total"]);
    // When both litros and total are given they are kept as they are, even if they disagree with
    // the price; only a missing one is worked out.
    if (Tem("litros")) {
        Litros = LerReal("litros", Valores["litros"]);
        // Rounds to whole cents by dropping two of the four decimals: 1.234 litres at 59900 give
        // 73916.6, then 739, then 73900, which is 7.39.
        if (!Tem("total")) Total = std::llround(Litros * static_cast<double>(Preco) / 100.0) * 100;
    } else if (Preco > 0) {
        // Rounds to the millilitre: 500000 / 59900 gives 8.347. With a price of zero or below
        // there is no division and Litros stays 0.
        Litros = std::round(static_cast<double>(Total) / static_cast<double>(Preco) * 1000.0) / 1000.0;
    }

    const TDataHora Momento = Agora();
    const std::string Tempo = Texto("tempo", 8, "00:01:00");
    const std::string Data = Texto("data", 10, Momento.Data);
    const std::string Hora = Texto("hora", 5, Momento.Hora);
    const std::int32_t Registro = Inteiro("registro", FProximoRegistro);

    // The nozzle's totalizer goes on from its last fuelling; readings given by hand describe
    // a jump, and the nozzle goes on from there.
    const double Anterior = Totalizador(Bico);
    // encerrante_inicial alone does not count as a jump: it changes the start shown in the record,
    // not where the nozzle goes on from.
    const bool Continua = !Tem("encerrante") && !Tem("encerrante_final");
    double Encerrante = Milimetros(Anterior + Litros);
    if (Tem("encerrante")) Encerrante = LerReal("encerrante", Valores["encerrante"]);
    const double EncerranteF = Tem("encerrante_final") ? LerReal("encerrante_final", Valores["encerrante_final"]) : Encerrante;
    // After a jump the start is worked back from the end: a final reading of 20000 with 10 litres
    // starts at 19990.
    double EncerranteI = Continua ? Anterior : EncerranteF - Litros;
    if (Tem("encerrante_inicial")) EncerranteI = LerReal("encerrante_inicial", Valores["encerrante_inicial"]);

    // With the defaults this reads "01 50.00 5.990 8.347" followed by the date and time.
    const std::string Leitura = Texto("leitura", 125,
        Bico + " " + FormatarDecimal(Total, 2) + " " + FormatarDecimal(Preco, 3) + " " + FormatarReal(Litros) + " " +
            Data + " " + Hora);
    const std::string Tag = Texto("tag", 21, "");
    const std::string Tag1 = Texto("tag1", 16, "");
    const std::string Tag2 = Texto("tag2", 20, "");
    // Bico has at most two characters, so the conversion cannot overflow. "01" gives 1, and a
    // nozzle such as "A1" gives 0.
    const std::int32_t NumBico = Inteiro("numbico", SoDigitos(Bico) ? std::stoi(Bico) : 0);
    const std::int32_t Tanque = Inteiro("tanque", 1);
    const std::int32_t VolTanque = Inteiro("voltanque", 0);
    const std::int32_t Combustivel = Inteiro("combustivel", 1);
    const std::int32_t Serie = Inteiro("serie", 0);
    const std::string Tipo = Texto("tipo", 1, "C");
    // Texto already refuses more than one character; this catches "tipo=", whose empty value has
    // no character to store.
    if (Tipo.size() != 1) throw EEntrada("tipo: esperado um caractere");
    const std::uint8_t Valido = Bandeira("valido");
    const std::uint8_t Integridade = Bandeira("integridade");
    const std::uint8_t Checksum = Bandeira("checksum");

    // The fields the three forms share, under the same names.
    auto Comum = [&](auto& R) {
        R.Valor = Valido;
        R.TotalDinheiro = Total;
        R.TotalLitros = Litros;
        R.PrecoUnitario = Preco;
        R.Tempo.Definir(Tempo);
        R.Data.Definir(Data);
        R.Hora.Definir(Hora);
        R.StringLeitura.Definir(Leitura);
        R.Registro = Registro;
        R.Integridade = Integridade;
        R.Checksum = Checksum;
    };

    // All three forms are built from the same values and share one queue entry, so dropping it
    // removes the fuelling whichever form was read.
    TItemFila Item;
    {
        TDadosAbastecimento R{};
        Comum(R);
        R.Canal.Definir(Bico);
        R.Encerrante = Encerrante;
        Item.Padrao = Bytes(R);
    }
    {
        TDadosAbastecimentoPAF R{};
        Comum(R);
        R.CodBico.Definir(Bico);
        R.NumBico = NumBico;
        R.NumTanque = Tanque;
        R.VolTanque = VolTanque;
        R.CodCombustivel = Combustivel;
        R.SerieCBC = Serie;
        R.TipoCBC = static_cast<std::uint8_t>(Tipo[0]);
        R.EncerranteI = EncerranteI;
        R.EncerranteF = EncerranteF;
        R.Tag1.Definir(Tag1);
        R.Tag2.Definir(Tag2);
        Item.PAF = Bytes(R);
    }
    {
        TDadosAbastecimentoFId R{};
        Comum(R);
        R.Canal.Definir(Bico);
        R.Encerrante = Encerrante;
        R.Tag.Definir(Tag);
        Item.FId = Bytes(R);
    }
    // Only an accepted line moves the counters.
    FFila.push_back(std::move(Item));
    // A record number given by hand moves the sequence: registro=500 makes the next one 501. After
    // the highest value it starts again at 1 instead of overflowing.
    FProximoRegistro = Registro == INT32_MAX ? 1 : Registro + 1;
    FTotalizadores[Bico] = EncerranteF;
    return "OK registro=" + std::to_string(Registro) + " fila=" + std::to_string(FFila.size());
}

// Looks up with find, not [], so asking about a nozzle does not add it to the map and so to Estado
// and the state file.
double TEmulador::Totalizador(const std::string& ABico) const
{
    const auto Item = FTotalizadores.find(ABico);
    return Item == FTotalizadores.end() ? TotalizadorInicial : Item->second;
}

// A fuelling the concentrator never reports: its litres still turn the nozzle's totalizer,
// and its record number is spent.
std::string TEmulador::Lacuna(std::string_view ABico, std::string_view ALitros)
{
    const std::string Bico = Decodificar(ABico);
    // The same limit as in Abastecimento and CarregarTotalizadores; a longer name would make the
    // saved totalizers unreadable on the next load.
    if (Bico.size() > 2) throw EEntrada("bico: mais de 2 caracteres");
    const double Litros = LerReal("litros", ALitros);
    if (Litros <= 0) throw EEntrada("litros: deve ser maior que zero");
    const double Encerrante = Milimetros(Totalizador(Bico) + Litros);
    // From here nothing is refused, so the totalizer and the record number move together. The
    // queue is not touched.
    FTotalizadores[Bico] = Encerrante;
    FProximoRegistro = FProximoRegistro == INT32_MAX ? 1 : FProximoRegistro + 1;
    return "OK encerrante=" + FormatarReal(Encerrante);
}

std::string TEmulador::TextoTotalizadores() const
{
    std::string Texto;
    for (const auto& [Bico, Valor] : FTotalizadores)
        Texto += Protocolo::TextoParaToken(Bico) + " " + FormatarReal(Valor) + "\n";
    return Texto;
}

void TEmulador::CarregarTotalizadores(std::string_view ATexto)
{
    // Lines are gathered here and replace the member only at the end, which is how a bad line
    // leaves the old totalizers whole.
    std::map<std::string, double> Lidos;
    std::size_t Inicio = 0;
    int Numero = 0;
    while (Inicio < ATexto.size()) {
        std::size_t Fim = ATexto.find('\n', Inicio);
        // The last line may lack its line end.
        if (Fim == std::string_view::npos) Fim = ATexto.size();
        const std::string_view Linha = ATexto.substr(Inicio, Fim - Inicio);
        Inicio = Fim + 1;
        // Counted before blank lines are skipped, so the number in the message matches the text's
        // own lines.
        ++Numero;
        const auto Partes = Separar(Linha);
        if (Partes.empty()) continue;
        std::string Bico;
        double Valor = 0;
        try {
            if (Partes.size() != 2 || !Protocolo::TokenParaTexto(Partes[0], Bico) || Bico.size() > 2)
                throw EEntrada("esperado BICO VALOR");
            Valor = LerReal("encerrante", Partes[1]);
        } catch (const EEntrada& E) {
            // EEntrada is private to this source, so callers get a std::runtime_error carrying the
            // line number.
            throw std::runtime_error("linha " + std::to_string(Numero) + ": " + E.what());
        }
        Lidos[Bico] = Valor;
    }
    // Replaces the whole map: a nozzle not in the text goes back to TotalizadorInicial.
    FTotalizadores = std::move(Lidos);
}

// Queues a record byte for byte, checking only its form and size. The other two forms stay unset,
// and neither the totalizers nor the record number move.
std::string TEmulador::Bruto(std::string_view AArgumentos)
{
    const auto Partes = Separar(AArgumentos);
    if (Partes.size() != 2) throw EEntrada("uso: bruto padrao|paf|fid HEX");
    TForma Forma;
    if (Partes[0] == "padrao") Forma = TForma::Padrao;
    else if (Partes[0] == "paf") Forma = TForma::PAF;
    else if (Partes[0] == "fid") Forma = TForma::FId;
    else throw EEntrada("forma desconhecida '" + std::string(Partes[0]) + "'");
    std::string Registro;
    if (!Protocolo::DeHex(Partes[1], Registro)) throw EEntrada("hexadecimal invalido");
    if (Registro.size() != TamanhoForma(Forma))
        throw EEntrada("registro " + std::string(Partes[0]) + " tem " + std::to_string(TamanhoForma(Forma)) +
                       " bytes, recebidos " + std::to_string(Registro.size()));
    TItemFila Item;
    switch (Forma) {
    case TForma::Padrao: Item.Padrao = std::move(Registro); break;
    case TForma::PAF: Item.PAF = std::move(Registro); break;
    case TForma::FId: Item.FId = std::move(Registro); break;
    }
    FFila.push_back(std::move(Item));
    return "OK fila=" + std::to_string(FFila.size());
}

std::string TEmulador::Estado() const
{
    std::string Json = "{\"conectado\":" + std::string(FConectado ? "true" : "false") +
                       ",\"fila\":" + std::to_string(FFila.size()) +
                       ",\"incrementos\":" + std::to_string(FIncrementos) +
                       ",\"leituras\":" + std::to_string(FLeituras) +
                       ",\"avanco\":\"" + (FAvanco == TAvanco::Manual ? "manual" : "leitura") + "\"" +
                       ",\"atraso\":" + std::to_string(FAtrasoMs) +
                       ",\"alterapreco\":" + std::to_string(FCodigoAlteraPreco) +
                       ",\"textos_nulos\":" + std::to_string(FTextosNulos) + ",\"totalizadores\":{";
    for (auto Item = FTotalizadores.begin(); Item != FTotalizadores.end(); ++Item)
        Json += (Item == FTotalizadores.begin() ? "" : ",") + TextoJson(Item->first) + ":" + FormatarReal(Item->second);
    Json += "},\"ultimo_alterapreco\":";
    // Stays null until the first well-formed PRECO request, including one answered with a refusing
    // code.
    if (FUltimoAlteraPreco)
        Json += "{\"bico\":" + TextoJson(FUltimoAlteraPreco->Bico) + ",\"preco\":" +
                FormatarReal(FUltimoAlteraPreco->Preco) + ",\"decimais\":" +
                std::to_string(FUltimoAlteraPreco->Decimais) + "}";
    else
        Json += "null";
    return Json + "}";
}

std::string TEmulador::LerRegistro(TForma AForma)
{
    // Counts each read, also those answered with an empty record.
    ++FLeituras;
    if (FFila.empty()) return RegistroVazio(AForma);
    TItemFila& Item = FFila.front();
    const std::optional<std::string>& Forma =
        AForma == TForma::Padrao ? Item.Padrao : AForma == TForma::PAF ? Item.PAF : Item.FId;
    // A raw record of another form answers as empty and stays at the front, holding back what is
    // behind it until it is read in its own form or dropped by INCREMENTA.
    if (!Forma) return RegistroVazio(AForma);
    // Copied before the pop, because Forma refers into the entry that pop_front destroys.
    std::string Registro = *Forma;
    // In Leitura mode a valid read consumes the record; in Manual mode it comes again on each read
    // until INCREMENTA.
    if (FAvanco == TAvanco::Leitura && RegistroValido(AForma, Registro)) FFila.pop_front();
    return Registro;
}

// Each answer starts with the request's own first word so that the other side can match them. The
// caller must look at ADerrubar before sending: a planned drop may come with an empty answer or
// with a normal "OK".
std::string TEmulador::ResponderLink(std::string_view ALinha, bool& ADerrubar)
{
    ADerrubar = false;
    const auto Partes = Separar(ALinha);
    if (Partes.empty()) return "0 ERRO";
    const std::string Id(Partes[0]);
    const std::string Erro = Id + " ERRO";
    if (Partes.size() < 2) return Erro;
    const std::string_view Comando = Partes[1];

    if (Comando == "PING" && Partes.size() == 2) return Id + " PONG";
    if (Comando == "LE" && Partes.size() == 3) {
        TForma Forma;
        if (Partes[2] == "PADRAO") Forma = TForma::Padrao;
        else if (Partes[2] == "PAF") Forma = TForma::PAF;
        else if (Partes[2] == "FID") Forma = TForma::FId;
        else return Erro;
        return Id + " REG " + Protocolo::ParaHex(LerRegistro(Forma));
    }
    if (Comando == "INCREMENTA" && Partes.size() == 2) {
        if (FQuedasIncrementa > 0) {
            --FQuedasIncrementa;
            ADerrubar = true;
            // Dropped before: the record stays in front and FIncrementos does not move, so a
            // repeated request still finds it. Dropped after: the code below removes it, and a
            // repeat would remove the next one.
            if (!FQuedaDepois) return {};
        }
        // Counts requests, so it also rises when the queue is empty.
        ++FIncrementos;
        if (!FFila.empty()) FFila.pop_front();
        return Id + " OK";
    }
    if (Comando == "PPL" && Partes.size() == 3) {
        std::string Bico;
        if (!Protocolo::TokenParaTexto(Partes[2], Bico)) return Erro;
        if (Partes[2] == Protocolo::TokenNulo) ++FTextosNulos;
        auto Item = FPpl.find(Bico);
        // A nozzle without a price answers 0 and gets no entry in FPpl.
        return Id + " PPL " + FormatarReal(Item == FPpl.end() ? 0.0 : Item->second);
    }
    if (Comando == "PRECO" && Partes.size() == 5) {
        TUltimoAlteraPreco Pedido;
        if (!Protocolo::TokenParaTexto(Partes[2], Pedido.Bico)) return Erro;
        if (Partes[2] == Protocolo::TokenNulo) ++FTextosNulos;
        // There is no outer catch here as in ExecutarControle, so bad numbers must be turned into
        // the answer on the spot.
        try {
            Pedido.Preco = LerReal("preco", Partes[3]);
            Pedido.Decimais = LerInteiro<int>("decimais", Partes[4], 0, 255);
        } catch (const EEntrada&) {
            return Erro;
        }
        // Kept whatever code is answered, so Estado shows refused changes too.
        FUltimoAlteraPreco = Pedido;
        // Only code 1 changes a price, and only then is FManterPreco used up. The price arrives in
        // whole units and is stored in thousandths: 5.99 becomes 5990. Decimais is recorded but
        // does not affect it.
        if (FCodigoAlteraPreco == 1) {
            if (FManterPreco) FManterPreco = false;
            else FPpl[Pedido.Bico] = Pedido.Preco * 1000.0;
        }
        return Id + " COD " + std::to_string(FCodigoAlteraPreco);
    }
    return Erro;
}

// Writes a control-style line and sends it through Abastecimento, so it gets the same defaults and
// totalizer steps as one typed by hand. There is no catch here, so the line must stay valid. No
// price is given, so the nozzle's stored one applies.
void TEmulador::EnfileirarAleatorio(std::mt19937& AGerador)
{
    std::uniform_int_distribution<int> Bico(1, 8);
    std::uniform_int_distribution<int> Centavos(1000, 20000);
    std::uniform_int_distribution<int> Segundos(20, 240);
    char Linha[160];
    // Only one draw is left inside the snprintf call, so the order of draws does not depend on how
    // arguments are evaluated, and a seed gives the same sequence.
    const int S = Segundos(AGerador);
    const int Total = Centavos(AGerador);
    // Total is in cents and S in seconds: 5432 and 200 give "total=54.32 tempo=00:03:20".
    std::snprintf(Linha, sizeof Linha, "bico=%02d total=%d.%02d tempo=00:%02d:%02d", Bico(AGerador), Total / 100,
                  Total % 100, S / 60, S % 60);
    Abastecimento(Linha);
}
