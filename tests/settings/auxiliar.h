// Helpers shared by the settings tests: files built by hand (UTF-16LE and zlib without
// going through the classes under test), raw file access and a notice that records.
#pragma once

#include "settings/IAvisoConfig.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <string>

// Builds settings files from plain text, moves raw bytes to and from disk, and collects the
// notices a test provokes. Text becomes a file image through Utf16LE and then Zlib; TextoDoArquivo
// goes the opposite way, from disk to text, with zlib called directly, so an error in the classes
// under test cannot hide in both sides of a comparison.
inline void PrintTo(const QString& ATexto, std::ostream* AS) { *AS << '"' << ATexto.toStdString() << '"'; }

// UTF-16LE code units of a text written as a u16 literal.
inline QByteArray Utf16LE(std::u16string_view ATexto)
{
    QByteArray r;
    for (char16_t c : ATexto) {
        // The low byte goes first: the euro sign, 0x20AC, becomes AC 20.
        r.append(static_cast<char>(c & 0xFF));
        r.append(static_cast<char>(c >> 8));
    }
    return r;
}

// One zlib stream of ABytes.
inline QByteArray Zlib(const QByteArray& ABytes, int ANivel = Z_DEFAULT_COMPRESSION, int ABitsJanela = 15,
                       const QByteArray& ADicionario = {})
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, ANivel, Z_DEFLATED, ABitsJanela, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // A preset dictionary has to be given before the first deflate call. It sets a flag in the
    // stream header, and a reader without the dictionary cannot inflate the data.
    if (!ADicionario.isEmpty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(ADicionario.constData()),
                             static_cast<uInt>(ADicionario.size()));
    // deflateBound gives an upper limit for the output, so the single Z_FINISH call below can end
    // the stream without a loop.
    QByteArray saida(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(ABytes.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ABytes.constData()));
    z.avail_in = static_cast<uInt>(ABytes.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    saida.resize(static_cast<qsizetype>(z.total_out));
    deflateEnd(&z);
    return saida;
}

inline QByteArray Arquivo(std::u16string_view ATexto) { return Zlib(Utf16LE(ATexto)); }

inline QByteArray LerBytes(const QString& ACaminho)
{
    QFile f(ACaminho);
    // A file that cannot be opened and an empty file both give an empty array; tests that care
    // about the difference check existence apart.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void GravarBytes(const QString& ACaminho, const QByteArray& ABytes)
{
    QFile f(ACaminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(ABytes), ABytes.size());
}

// The decompressed text of a settings file, read independently of the class.
inline QString TextoDoArquivo(const QString& ACaminho)
{
    const QByteArray z = LerBytes(ACaminho);
    QByteArray bruto(1 << 20, '\0');
    uLongf tamanho = static_cast<uLongf>(bruto.size());
    // The output buffer holds 1 MB. A longer text, like damaged data, makes uncompress fail and
    // gives the marker text instead.
    if (uncompress(reinterpret_cast<Bytef*>(bruto.data()), &tamanho, reinterpret_cast<const Bytef*>(z.constData()),
                   static_cast<uLong>(z.size())) != Z_OK)
        return QStringLiteral("<inválido>");
    QString t;
    // Stopping at i + 1 leaves out an odd last byte, which is half a code unit.
    for (uLongf i = 0; i + 1 < tamanho; i += 2)
        t.append(QChar(static_cast<char16_t>(static_cast<unsigned char>(bruto[i]) |
                                             (static_cast<unsigned char>(bruto[i + 1]) << 8))));
    return t;
}

class TAvisoRegistro : public IAvisoConfig {
public:
    void MostrarErro(const QString& AMensagem) override { Mensagens.append(AMensagem); }
    QStringList Mensagens;
};

inline const QString MensagemInvalido = QStringLiteral("Arquivo de configuração invalído, necessário reconfigurar!");
