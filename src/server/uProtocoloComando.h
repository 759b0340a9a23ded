// The command protocol without sockets: request lines cut out of a connection's bytes, what a
// line asks for, and the reply bytes. Nothing here touches a socket or the concentrator.
#pragma once

#include "regional/EErro.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// Longest request, not counting its LF (a CR before the LF counts).
constexpr qsizetype TamanhoMaximoLinha = 16384;

// A price the concentrator must not get (not finite, zero or negative, zero once rounded to its
// decimals, or beyond a double once they are applied), decimals outside what a price display
// shows, or a nozzle code no concentrator has. The connection ends as for an unreadable number,
// and it is logged.
class EErroPreco : public EErroConversao {
public:
    using EErroConversao::EErroConversao;
};

// One connection's incoming bytes cut into request lines as they arrive. A line ends at LF;
// one CR right before the LF is dropped, any other CR stays in the line. A line longer than
// TamanhoMaximoLinha ends the stream: it is reported as soon as that many bytes came without
// an LF, and nothing after it is ever given out.
class TLeitorLinhas {
public:
    enum class TResultado {
        Linha,        // ALinha holds the next line
        Incompleta,   // no whole line yet: more bytes are needed
        LongaDemais,  // a line over the limit; stays so
    };

    void Acrescentar(const char* ADados, qsizetype ATamanho);
    // Takes the next whole line, if there is one.
    TResultado Proxima(QByteArray& ALinha);
    // True when Proxima would give a line or LongaDemais, not Incompleta.
    bool Pronta() const;
    // Bytes received and not yet taken as lines.
    qsizetype Pendente() const { return FEntrada.size() - FInicio; }

private:
    QByteArray FEntrada;
    qsizetype FInicio = 0;  // where the next line begins in FEntrada
    bool FLongaDemais = false;
};

// Decimals of a price change: a pump's price display shows up to three, and the concentrator's
// records carry the unit price with four; more would be cut or misread at the pump.
constexpr int DecimaisMinimos = 0;
constexpr int DecimaisMaximos = 4;
// A nozzle code as the concentrator's records hold it: one or two characters.
constexpr qsizetype TamanhoMaximoBico = 2;

// True when APreco written with ADecimais decimals (rounded to nearest) is above zero: what the
// pump would show is at least one unit of its last decimal.
bool PrecoAcimaDeZero(double APreco, std::uint8_t ADecimais);
// One or two characters of printable ASCII (a blank included): a code the program could have
// read from the concentrator, and that reaches the library byte for byte.
bool CodigoDeBicoValido(const QString& ABico);

// What one request line asks for.
struct TPedido {
    enum class TTipo {
        Vazio,         // an empty line: no reply text, not a success
        Outro,         // some other command: no reply text, nothing done
        Incompleto,    // "AlterarPreco" with fewer than four fields: not executed
        AlterarPreco,  // a price change for the concentrator
    };
    TTipo Tipo = TTipo::Vazio;
    QString Comando;  // the first field as it came; the reply repeats its letter case
    QString Bico;     // passed on as it came
    double Preco = 0;
    std::uint8_t Decimais = 0;  // DecimaisMinimos to DecimaisMaximos
};

// Reads a request line. Raises EErroConversao for a price or decimals field that cannot be read
// and EErroPreco for a price refused as unsafe; the server ends the connection then.
TPedido LerPedido(const QString& ALinha);

// True when the line's command is "AlterarPreco" (any letter case): it goes to the concentrator.
bool ComandoAlterarPreco(const QString& ALinha);

// The reply text of a price change the concentrator took.
QString RespostaDeSucesso(const TPedido& APedido);

// The reply line's bytes: the text in 7-bit ASCII ('?' above 0x7F) followed by CR LF.
QByteArray LinhaDeResposta(const QString& AResposta);
// A request line's bytes as text: 0x80 and above become U+FFFD.
QString TextoDaLinha(const QByteArray& ALinha);
