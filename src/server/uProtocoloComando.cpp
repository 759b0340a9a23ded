#include "server/uProtocoloComando.h"

#include "regional/TConfiguracaoRegional.h"
#include "regional/TextoParaLog.h"

#include <QStringList>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Folds only A to Z, so neither the locale nor Unicode case rules can change which commands match.
bool IgualSemCaixaAscii(QStringView ATexto, QStringView AEsperado)
{
    if (ATexto.size() != AEsperado.size())
        return false;
    for (qsizetype i = 0; i < ATexto.size(); ++i) {
        char16_t a = ATexto[i].unicode();
        char16_t b = AEsperado[i].unicode();
        if (a >= u'A' && a <= u'Z')
            a = static_cast<char16_t>(a + (u'a' - u'A'));
        if (b >= u'A' && b <= u'Z')
            b = static_cast<char16_t>(b + (u'a' - u'A'));
        if (a != b)
            return false;
    }
    return true;
}

// A decimal integer: an optional sign and digits, nothing else, within 32 bits.
std::optional<int> TextoParaInteiro(const QString& ATexto)
{
    qsizetype i = 0;
    bool negativo = false;
    if (i < ATexto.size() && (ATexto[i] == u'+' || ATexto[i] == u'-')) {
        negativo = ATexto[i] == u'-';
        ++i;
    }
    // Nothing left to read here means empty text or a lone sign, neither of which is a number.
    if (i == ATexto.size())
        return std::nullopt;
    qint64 valor = 0;
    for (; i < ATexto.size(); ++i) {
        const char16_t c = ATexto[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        valor = valor * 10 + (c - u'0');
        // Checked after each digit, so valor cannot overflow however long the text is. 2147483648
        // itself must pass, because "-2147483648" is valid; without the minus the range test after
        // the loop refuses it.
        if (valor > qint64(1) << 31)
            return std::nullopt;
    }
    if (negativo)
        valor = -valor;
    if (valor > std::numeric_limits<int>::max() || valor < std::numeric_limits<int>::min())
        return std::nullopt;
    return static_cast<int>(valor);
}

}  // namespace

// --- request lines ---------------------------------------------------------------------------

void TLeitorLinhas::Acrescentar(const char* ADados, qsizetype ATamanho)
{
    // Proxima emptied the buffer when it set the flag; dropping later bytes keeps it empty.
    if (FLongaDemais)
        return;
    // Lines already taken go first, so the buffer holds at most the part not yet taken.
    if (FInicio > 0) {
        FEntrada.remove(0, FInicio);
        FInicio = 0;
    }
    FEntrada.append(ADados, ATamanho);
}

TLeitorLinhas::TResultado TLeitorLinhas::Proxima(QByteArray& ALinha)
{
    if (FLongaDemais)
        return TResultado::LongaDemais;
    const qsizetype fim = FEntrada.indexOf('\n', FInicio);
    // Too long with or without its LF: without, there is no need to wait for the rest.
    if ((fim < 0 ? FEntrada.size() : fim) - FInicio > TamanhoMaximoLinha) {
        FLongaDemais = true;
        FEntrada.clear();
        FInicio = 0;
        return TResultado::LongaDemais;
    }
    if (fim < 0)
        return TResultado::Incompleta;
    qsizetype tamanho = fim - FInicio;
    // Without the length test, an empty line would look at the byte before its own start.
    if (tamanho > 0 && FEntrada.at(FInicio + tamanho - 1) == '\r')
        --tamanho;
    ALinha = FEntrada.mid(FInicio, tamanho);
    // Taking a line only moves the index; Acrescentar removes the used bytes later, in one go. For
    // "ab\r\ncd\n", the first call gives "ab" and leaves FInicio at 4, on the 'c'.
    FInicio = fim + 1;
    return TResultado::Linha;
}

// Repeats Proxima's conditions without taking anything, so a change to the limit or line ending
// there must be made here too.
bool TLeitorLinhas::Pronta() const
{
    return FLongaDemais || Pendente() > TamanhoMaximoLinha || FEntrada.indexOf('\n', FInicio) >= 0;
}

// --- what a line asks for --------------------------------------------------------------------

bool PrecoAcimaDeZero(double APreco, std::uint8_t ADecimais)
{
    // Written out at its decimals, from the exact value: no product of doubles to round twice.
    if (!(APreco > 0) || !std::isfinite(APreco))
        return false;
    const QString escrito = QString::number(APreco, 'f', ADecimais);
    for (const QChar c : escrito)
        if (c >= u'1' && c <= u'9')
            return true;
    return false;
}

bool CodigoDeBicoValido(const QString& ABico)
{
    if (ABico.isEmpty() || ABico.size() > TamanhoMaximoBico)
        return false;
    for (const QChar c : ABico)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

bool ComandoAlterarPreco(const QString& ALinha)
{
    const qsizetype barra = ALinha.indexOf(u'|');
    return IgualSemCaixaAscii(QStringView(ALinha).left(barra < 0 ? ALinha.size() : barra), u"AlterarPreco");
}

TPedido LerPedido(const QString& ALinha)
{
    TPedido pedido;
    if (ALinha.isEmpty())
        return pedido;
    const QStringList campos = ALinha.split(u'|', Qt::KeepEmptyParts);
    pedido.Comando = campos[0];
    if (!IgualSemCaixaAscii(campos[0], u"AlterarPreco")) {
        pedido.Tipo = TPedido::TTipo::Outro;
        return pedido;
    }
    if (campos.size() < 4) {
        pedido.Tipo = TPedido::TTipo::Incompleto;
        return pedido;
    }

    const std::optional<double> preco = TextoParaNumero(campos[2]);
    if (!preco)
        throw EErroConversao(QStringLiteral("'%1' não é um valor de ponto flutuante válido").arg(campos[2]));
    const std::optional<int> decimais = TextoParaInteiro(campos[3]);
    if (!decimais)
        throw EErroConversao(QStringLiteral("'%1' não é um valor inteiro válido").arg(campos[3]));
    const auto recusar = [&campos](auto ADecimais, const QString& AMotivo = QString()) {
        return EErroPreco(QStringLiteral("preço recusado para o bico '%1': '%2' com %3 decimais%4")
                              .arg(TextoParaLog(campos[1], 40), TextoParaLog(campos[2], 40))
                              .arg(ADecimais)
                              .arg(AMotivo));
    };
    // A pump must never get a price of zero, a negative one, or one that overflows once
    // written with its decimals.
    const std::uint8_t casasBaixas = static_cast<std::uint8_t>(*decimais & 0xFF);
    if (!(*preco > 0) || !std::isfinite(*preco * std::pow(10.0, casasBaixas)))
        throw recusar(casasBaixas);
    // More decimals than a price display shows would be cut or misread by the pump.
    if (*decimais < DecimaisMinimos || *decimais > DecimaisMaximos)
        throw recusar(*decimais, QStringLiteral(", fora de %1 a %2").arg(DecimaisMinimos).arg(DecimaisMaximos));
    const auto casas = static_cast<std::uint8_t>(*decimais);
    // What the pump holds is a whole number of units of its last decimal: under half of one
    // is zero there.
    if (!PrecoAcimaDeZero(*preco, casas))
        throw recusar(casas);
    if (!CodigoDeBicoValido(campos[1]))
        throw recusar(casas, QStringLiteral(", código de bico inválido"));
    pedido.Tipo = TPedido::TTipo::AlterarPreco;
    pedido.Bico = campos[1];
    pedido.Preco = *preco;
    pedido.Decimais = casas;
    return pedido;
}

// --- the reply -------------------------------------------------------------------------------

QString RespostaDeSucesso(const TPedido& APedido) { return APedido.Comando + QStringLiteral(":OK"); }

QByteArray LinhaDeResposta(const QString& AResposta)
{
    QByteArray linha;
    // Each UTF-16 unit gives at most one byte, so this is enough with the CR LF.
    linha.reserve(AResposta.size() + 2);
    for (qsizetype i = 0; i < AResposta.size(); ++i) {
        const QChar c = AResposta[i];
        if (c.unicode() <= 0x7F) {
            linha.append(static_cast<char>(c.unicode()));
        } else {
            linha.append('?');
            // A character outside the BMP is one character, so one '?'.
            if (c.isHighSurrogate() && i + 1 < AResposta.size() && AResposta[i + 1].isLowSurrogate())
                ++i;
        }
    }
    linha.append("\r\n", 2);
    return linha;
}

QString TextoDaLinha(const QByteArray& ALinha)
{
    QString texto(ALinha.size(), Qt::Uninitialized);
    QChar* destino = texto.data();
    // Plain char may be signed, which would make bytes from 0x80 up negative and let them pass as
    // ASCII; hence the cast. Each byte gives exactly one character, filling the uninitialized
    // string completely.
    for (const char b : ALinha)
        *destino++ = static_cast<unsigned char>(b) < 0x80 ? QChar(static_cast<char16_t>(b)) : QChar(0xFFFD);
    return texto;
}
