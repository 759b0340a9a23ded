// The command port's bytes as the server reads them: cut into lines, each line read and
// answered with no concentrator behind it. Checks that every answer is one line ending CR LF
// and that a price change accepted for the concentrator is above zero at its decimals, with
// decimals and nozzle as the concentrator takes them.
#include "regional/TConfiguracaoRegional.h"
#include "server/uHistoricoPrecos.h"
#include "server/uProtocoloComando.h"
#include "server/uServidorComando.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// No owner of a concentrator: a price change finds none.
class TSemConcentrador final : public IAlteracaoPreco {
public:
    TRespostaAlteracao Alterar(const TAlteracaoPreco&) override { return {}; }
};

}  // namespace

namespace {

[[noreturn]] void Falha(const char* AMotivo, const QByteArray& ALinha)
{
    std::fprintf(stderr, "fuzz_linha_comando: %s; linha: %s\n", AMotivo, ALinha.toHex().constData());
    std::abort();
}

void ConferirResposta(const QString& AResposta, const QByteArray& ALinha)
{
    const QByteArray bytes = LinhaDeResposta(AResposta);
    if (!bytes.endsWith("\r\n"))
        Falha("resposta sem CR LF no fim", ALinha);
    const QByteArray corpo = bytes.chopped(2);
    if (corpo.contains('\r') || corpo.contains('\n'))
        Falha("resposta com mais de uma linha", ALinha);
    for (const char c : corpo)
        if (static_cast<unsigned char>(c) > 0x7F)
            Falha("resposta fora do ASCII de sete bits", ALinha);
}

void ConferirPedido(const TPedido& APedido, const QByteArray& ALinha)
{
    if (APedido.Tipo != TPedido::TTipo::AlterarPreco)
        return;
    if (APedido.Decimais < DecimaisMinimos || APedido.Decimais > DecimaisMaximos)
        Falha("decimais aceitos fora da faixa", ALinha);
    // Counted here another way than the reader does: in units of the last decimal, the price
    // is at least one half (with room for the product's own rounding).
    const double unidades = APedido.Preco * std::pow(10.0, APedido.Decimais);
    if (!std::isfinite(unidades) || !(unidades >= 0.5 * (1 - 1e-12)))
        Falha("preço aceito que é zero aos seus decimais", ALinha);
    if (APedido.Bico.isEmpty() || APedido.Bico.size() > TamanhoMaximoBico)
        Falha("bico aceito vazio ou longo", ALinha);
    for (const QChar c : APedido.Bico)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            Falha("bico aceito com caractere que não chega à biblioteca como veio", ALinha);
    ConferirResposta(RespostaDeSucesso(APedido), ALinha);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* ADados, std::size_t ATamanho)
{
    if (ATamanho == 0)
        return 0;
    // The first byte picks the regional settings and how the bytes arrive (pieces of 1 to 64).
    const std::uint8_t controle = ADados[0];
    static const TConfiguracaoRegional brasil = TConfiguracaoRegional::Brasil();
    static const TConfiguracaoRegional eua = TConfiguracaoRegional::EstadosUnidos();
    TConfiguracaoRegional::Definir((controle & 1) ? eua : brasil);
    const std::size_t pedaco = 1 + (controle >> 2);

    TLeitorLinhas leitor;
    const char* bytes = reinterpret_cast<const char*>(ADados + 1);
    const std::size_t total = ATamanho - 1;
    for (std::size_t i = 0; i <= total; i += pedaco) {
        const std::size_t n = std::min(pedaco, total - std::min(i, total));
        if (n > 0)
            leitor.Acrescentar(bytes + i, static_cast<qsizetype>(n));
        QByteArray linha;
        for (;;) {
            const TLeitorLinhas::TResultado r = leitor.Proxima(linha);
            if (r == TLeitorLinhas::TResultado::Incompleta)
                break;
            if (r == TLeitorLinhas::TResultado::LongaDemais)
                return 0;  // the connection ends: nothing after it is read
            if (linha.size() > TamanhoMaximoLinha || linha.contains('\n'))
                Falha("linha fora do limite ou com LF", linha);
            const QString texto = TextoDaLinha(linha);
            try {
                ConferirPedido(LerPedido(texto), linha);
            } catch (const EErroConversao&) {
                // Refused as unreadable or unsafe: the server ends the connection.
            }
            // The server's own path: no concentrator, so nothing reaches a library.
            QString resposta;
            TEntradaHistorico entrada;
            TSemConcentrador semConcentrador;
            try {
                ProcessarComando(texto, resposta, entrada, semConcentrador);
            } catch (const EErroConversao&) {
                if (entrada.Resultado != TResultadoHistorico::ValorInvalido &&
                    entrada.Resultado != TResultadoHistorico::PrecoRecusado)
                    Falha("recusa sem o resultado do histórico", linha);
                continue;
            }
            ConferirResposta(resposta, linha);
        }
        if (n == 0)
            break;
    }
    return 0;
}
