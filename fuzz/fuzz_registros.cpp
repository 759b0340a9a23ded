// The vendor's three records, any bytes, read with regional settings of any shape: nothing
// read past a text's room, amounts are the integers over 10000, and a date or time read is a
// value the program can write and read back the same.
#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void Falha(const char* AMotivo)
{
    std::fprintf(stderr, "fuzz_registros: %s\n", AMotivo);
    std::abort();
}

TConfiguracaoRegional Regional(const std::uint8_t* ADados, std::size_t ATamanho)
{
    const std::uint8_t forma = ATamanho > 0 ? ADados[0] : 0;
    if (forma % 3 == 0)
        return TConfiguracaoRegional::Brasil();
    if (forma % 3 == 1)
        return TConfiguracaoRegional::EstadosUnidos();
    // Separators and order of some other machine.
    static const char16_t separadores[] = u"/-. :,";
    const std::uint8_t b = ATamanho > 1 ? ADados[1] : 0;
    TConfiguracaoRegional r;
    r.OrdemData = static_cast<TOrdemData>((forma / 3) % 3);
    r.SeparadorData = QChar(separadores[b % 6]);
    r.SeparadorHora = QChar(separadores[(b / 6) % 6]);
    r.SeparadorDecimal = (b & 0x80) ? u'.' : u',';
    r.SeparadorMilhar = (b & 0x80) ? u',' : u'.';
    return r;
}

void ConferirTexto(const QString& ATexto, qsizetype ASala)
{
    if (ATexto.size() > ASala)
        Falha("texto maior que a sua sala no registro");
}

void ConferirValor(TDataHora AValor)
{
    if (!std::isfinite(AValor))
        Falha("data ou hora que não é um número");
}

// A date read in Brazil or the USA is written by the program and read back as the same day.
void ConferirData(const QString& ATexto, const TConfiguracaoRegional& ARegional, bool AFixo)
{
    const std::optional<TDataHora> data = TextoParaData(ATexto, ARegional);
    if (!data)
        return;
    ConferirValor(*data);
    if (!AFixo || !ValorParaData(*data).isValid() || ValorParaData(*data).year() < 1000)
        return;
    const std::optional<TDataHora> relida = TextoParaData(DataHoraParaTexto(std::floor(*data), ARegional), ARegional);
    if (!relida || *relida != std::floor(*data))
        Falha("data lida que o programa escreve e lê diferente");
}

template <typename T>
T Registro(const std::uint8_t* ADados, std::size_t ATamanho)
{
    T r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(&r, ADados, std::min(ATamanho, sizeof r));
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* ADados, std::size_t ATamanho)
{
    if (ATamanho < 2)
        return 0;
    const TConfiguracaoRegional regional = Regional(ADados, ATamanho);
    const bool fixo = ADados[0] % 3 != 2;
    const std::uint8_t* dados = ADados + 2;
    const std::size_t tamanho = ATamanho - 2;

    const auto padrao = Registro<TDadosAbastecimento>(dados, tamanho);
    const TAbastecimento a(padrao, regional);
    ConferirTexto(a.Canal(), 2);
    ConferirTexto(a.StringLeitura(), 58);
    if (a.TotalDinheiro() != static_cast<double>(padrao.TotalDinheiro) / 10000.0 ||
        a.PrecoUnitario() != static_cast<double>(padrao.PrecoUnitario) / 10000.0)
        Falha("valor que não é o inteiro sobre 10000");
    ConferirValor(a.Tempo());
    ConferirValor(a.DataHora());
    ConferirData(LerTextoCurto(padrao.Data), regional, fixo);

    const auto paf = Registro<TDadosAbastecimentoPAF>(dados, tamanho);
    try {
        const TAbastecimentoPAF p(paf, regional);
        ConferirTexto(p.CodBico(), 2);
        ConferirTexto(p.StringLeitura(), 125);
        ConferirTexto(p.Tag1(), 16);
        ConferirTexto(p.Tag2(), 20);
        ConferirValor(p.Data());
        ConferirValor(p.Hora());
        ConferirValor(p.Tempo());
    } catch (const EErroConversao&) {
        // An unreadable time: the record is refused, as the capture does.
    }
    ConferirData(LerTextoCurto(paf.Data), regional, fixo);

    const auto fid = Registro<TDadosAbastecimentoFId>(dados, tamanho);
    try {
        const TAbastecimentoFId f(fid, regional);
        ConferirTexto(f.Canal(), 2);
        ConferirTexto(f.StringLeitura(), 78);
        ConferirTexto(f.Tag(), 21);
        ConferirValor(f.Data());
        ConferirValor(f.Hora());
        ConferirValor(f.Tempo());
    } catch (const EErroConversao&) {
    }

    // The regional number reading on the reading text, as the price port uses it.
    if (const std::optional<double> numero = TextoParaNumero(a.StringLeitura(), regional); numero && !std::isfinite(*numero))
        Falha("número lido que não é finito");
    return 0;
}
