/*
 * Turns the allowed-clients text into network ranges and judges client addresses against them, all
 * as 32-bit numbers with the first part in the top byte. Ler builds the list, Permite answers for
 * one client and Normalizado writes the list back as text. Two fields hold the state: a non-empty
 * FErro refuses everyone, and only without it does an empty FFaixas let everyone in, so the error
 * has to be tested first.
 */
#include "server/uClientesPermitidos.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// /24 gives 0xFFFFFF00. /0 is handled apart because shifting a 32-bit value by 32 is undefined in
// C++.
quint32 Mascara(int APrefixo) { return APrefixo == 0 ? 0u : ~quint32(0) << (32 - APrefixo); }

QString TextoIPv4(quint32 AEndereco)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(AEndereco >> 24)
        .arg((AEndereco >> 16) & 0xFF)
        .arg((AEndereco >> 8) & 0xFF)
        .arg(AEndereco & 0xFF);
}

}  // namespace

std::optional<quint32> LerEnderecoIPv4(const QString& ATexto)
{
    // ASCII digits only: \d would take other scripts' digits too.
    static const QRegularExpression padrao(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch m = padrao.match(ATexto);
    if (!m.hasMatch())
        return std::nullopt;
    quint32 endereco = 0;
    for (int i = 1; i <= 4; ++i) {
        const int parte = m.captured(i).toInt();
        if (parte > 255)
            return std::nullopt;
        endereco = (endereco << 8) | static_cast<quint32>(parte);
    }
    return endereco;
}

std::optional<quint32> EnderecoIPv4DoCliente(const QString& AEndereco)
{
    static const QString mapeado = QStringLiteral("::ffff:");
    if (AEndereco.startsWith(mapeado, Qt::CaseInsensitive))
        return LerEnderecoIPv4(AEndereco.mid(mapeado.size()));
    return LerEnderecoIPv4(AEndereco);
}

TClientesPermitidos TClientesPermitidos::Ler(const QString& ATexto)
{
    static const QRegularExpression separadores(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression prefixo(QStringLiteral("^[0-9]{1,2}$"));
    TClientesPermitidos lista;
    for (const QString& entrada : ATexto.split(separadores, Qt::SkipEmptyParts)) {
        const qsizetype barra = entrada.indexOf(u'/');
        const std::optional<quint32> endereco = LerEnderecoIPv4(barra < 0 ? entrada : entrada.left(barra));
        TFaixa faixa;
        bool valida = endereco.has_value();
        if (valida && barra >= 0) {
            const QString n = entrada.mid(barra + 1);
            // The pattern refuses an empty or signed prefix, such as "/" or "/+8", which toInt
            // alone would read as 0 or 8.
            valida = prefixo.match(n).hasMatch() && n.toInt() <= 32;
            if (valida)
                faixa.Prefixo = n.toInt();
        }
        if (!valida)
            return Ninguem(QStringLiteral("a entrada \"%1\" não é um endereço IPv4 (192.168.0.10) nem uma faixa "
                                          "(192.168.1.0/24, de /0 a /32)")
                               .arg(entrada));
        faixa.Rede = *endereco & Mascara(faixa.Prefixo);
        lista.FFaixas.append(faixa);
    }
    return lista;
}

TClientesPermitidos TClientesPermitidos::Ninguem(const QString& AMotivo)
{
    TClientesPermitidos lista;
    // An empty reason would leave FErro empty too, and the list would then admit everyone instead
    // of no one.
    lista.FErro = AMotivo.isEmpty() ? QStringLiteral("valor ilegível") : AMotivo;
    return lista;
}

bool TClientesPermitidos::Permite(std::optional<quint32> AIPv4) const
{
    if (!FErro.isEmpty())
        return false;
    if (FFaixas.isEmpty())
        return true;
    if (!AIPv4)
        return false;
    for (const TFaixa& faixa : FFaixas)
        if ((*AIPv4 & Mascara(faixa.Prefixo)) == faixa.Rede)
            return true;
    return false;
}

bool TClientesPermitidos::Permite(const QString& AEndereco) const
{
    return Permite(EnderecoIPv4DoCliente(AEndereco));
}

QString TClientesPermitidos::Normalizado() const
{
    if (!FErro.isEmpty())
        return {};
    QStringList entradas;
    for (const TFaixa& faixa : FFaixas)
        entradas.append(faixa.Prefixo == 32 ? TextoIPv4(faixa.Rede)
                                            : QStringLiteral("%1/%2").arg(TextoIPv4(faixa.Rede)).arg(faixa.Prefixo));
    return entradas.join(QStringLiteral(", "));
}
