// The command protocol on its own: request lines cut out of a byte stream however it arrives,
// what a line asks for, and the reply bytes. No socket, no concentrator, no event loop.
#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"
#include "server/uClientesPermitidos.h"
#include "server/uProtocoloComando.h"

#include <QtTest/QtTest>

// Feeds table rows to the line splitter, the request parser, the reply encoder and the client
// list, and compares what comes out. Qt Test runs a slot once for each row its _data partner adds,
// and QFETCH reads the columns by name, in the type addColumn gave them; hence the metatype
// declarations for the enums. The regional settings are state shared by the whole process and the
// parser reads them, so init() puts the Brazilian ones back before each row. Ler() joins the
// reader's calls into one result, which lets a single table check many ways of cutting the same
// bytes.
Q_DECLARE_METATYPE(TLeitorLinhas::TResultado)
Q_DECLARE_METATYPE(TPedido::TTipo)

namespace {

using TResultado = TLeitorLinhas::TResultado;

// What Ler() got out of one reader. It is compared field by field, so a wrong line, a wrong ending
// and bytes left behind show up separately.
struct TLido {
    QByteArrayList Linhas;
    // Starts as Incompleta because Ler() never asks the reader when there are no pieces; the row
    // "nada" counts on it.
    TResultado Fim = TResultado::Incompleta;
    qsizetype Pendente = 0;
    QString Erro;  // an inconsistency seen on the way
};

// Feeds the pieces one by one and takes every line there is after each, as the server does.
TLido Ler(const QByteArrayList& APedacos)
{
    // One reader serves all the pieces: it has to carry an unfinished line from one Acrescentar to
    // the next.
    TLeitorLinhas leitor;
    TLido lido;
    for (const QByteArray& pedaco : APedacos) {
        leitor.Acrescentar(pedaco.constData(), pedaco.size());
        // Takes lines until the reader has none to give. LongaDemais leaves only this inner loop,
        // so later pieces are still fed and the table can check that nothing more comes out of
        // them.
        for (;;) {
            // Asked before Proxima, which may take a line away and so change the answer.
            const bool pronta = leitor.Pronta();
            // Filled beforehand so that an empty line has to be written by Proxima: were it left
            // untouched, "lixo" would turn up among the lines.
            QByteArray linha("lixo");
            lido.Fim = leitor.Proxima(linha);
            // Pronta() must be true exactly when Proxima has something to tell, a line or
            // LongaDemais. Only the first disagreement is kept, with the count of lines taken
            // before it.
            if (pronta != (lido.Fim != TResultado::Incompleta) && lido.Erro.isEmpty())
                lido.Erro = QStringLiteral("Pronta() said %1 before line %2").arg(pronta).arg(lido.Linhas.size());
            if (lido.Fim != TResultado::Linha)
                break;
            lido.Linhas.append(linha);
        }
    }
    // Read after the last piece, so it counts the tail that is still waiting for its LF.
    lido.Pendente = leitor.Pendente();
    return lido;
}

QByteArray Juntos(const QByteArrayList& APedacos) { return APedacos.join(); }

QByteArrayList ByteAByte(const QByteArray& ADados)
{
    // QByteArray(1, b) is the count-and-fill constructor, so a zero byte still makes a piece of
    // size one.
    QByteArrayList pedacos;
    for (const char b : ADados)
        pedacos.append(QByteArray(1, b));
    return pedacos;
}

// Blocks of a fixed size, the last one shorter.
QByteArrayList EmBlocos(const QByteArray& ADados, qsizetype ATamanho)
{
    QByteArrayList pedacos;
    // mid() stops at the end of the data: 16385 bytes in blocks of 1024 give 16 full blocks and
    // one of a single byte. Empty data gives no block at all. ATamanho must be above zero or i
    // would not advance.
    for (qsizetype i = 0; i < ADados.size(); i += ATamanho)
        pedacos.append(ADados.mid(i, ATamanho));
    return pedacos;
}

// The outcome a row of pedidos_data() expects from LerPedido: no exception, EErroConversao for a
// number that cannot be read, or EErroPreco for a request that reads well but is refused.
enum class TErro { Nenhum, Conversao, Preco };

}  // namespace

// Stands outside the unnamed namespace because the macro specializes a Qt template, which has to
// be done at global scope, and after the enum it names.
Q_DECLARE_METATYPE(TErro)

class TestesProtocolo : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before each test and each row of a table; it is not a
    // test itself.
    void init();

    void linhasDoFluxo_data();
    void linhasDoFluxo();
    void linhaLongaDemaisEncerraOFluxo();
    void pedidos_data();
    void pedidos();
    void respostas_data();
    void respostas();
    void cadaByteDoPedidoAteAResposta();
    void clientesPermitidos_data();
    void clientesPermitidos();
    void clientesPermitidosIlegiveis_data();
    void clientesPermitidosIlegiveis();
};

// Without this the two rows of pedidos_data() that switch to the American settings would leave '.'
// as the decimal separator for whatever runs after them.
void TestesProtocolo::init() { TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil()); }

// --- cutting the stream into lines -----------------------------------------------------------

void TestesProtocolo::linhasDoFluxo_data()
{
    QTest::addColumn<QByteArrayList>("pedacos");  // as the bytes arrive
    QTest::addColumn<QByteArrayList>("linhas");
    QTest::addColumn<TResultado>("fim");           // what is left after the last line
    QTest::addColumn<qsizetype>("pendente");       // bytes received and not taken

    const auto incompleta = TResultado::Incompleta;
    const auto longa = TResultado::LongaDemais;
    // Exactly one line at the limit. The row names and the left(16383) below assume that
    // TamanhoMaximoLinha is 16384; if the limit changes, they have to change with it.
    const QByteArray x16384(TamanhoMaximoLinha, 'x');

    QTest::newRow("nada") << QByteArrayList{} << QByteArrayList{} << incompleta << qsizetype(0);
    QTest::newRow("LF") << QByteArrayList{"AlterarPreco|01|4,599|3\n"} << QByteArrayList{"AlterarPreco|01|4,599|3"}
                        << incompleta << qsizetype(0);
    QTest::newRow("CR LF") << QByteArrayList{"Outro\r\n"} << QByteArrayList{"Outro"} << incompleta << qsizetype(0);
    // The CR arrives before anyone knows that an LF follows. It has to be held and still dropped
    // when the LF comes with the next piece.
    QTest::newRow("CR e LF em pedacos diferentes") << QByteArrayList{"Outro\r", "\n"} << QByteArrayList{"Outro"}
                                                   << incompleta << qsizetype(0);
    QTest::newRow("linha em tres pedacos") << QByteArrayList{"Alter", "arPreco|01|4,5", "99|3\r\n"}
                                           << QByteArrayList{"AlterarPreco|01|4,599|3"} << incompleta
                                           << qsizetype(0);
    QTest::newRow("varias linhas num pedaco") << QByteArrayList{"a|1\nb|2\r\nc|3\n"}
                                              << QByteArrayList{"a|1", "b|2", "c|3"} << incompleta << qsizetype(0);
    QTest::newRow("LF no comeco do pedaco seguinte") << QByteArrayList{"a", "\nb", "\n"}
                                                     << QByteArrayList{"a", "b"} << incompleta << qsizetype(0);
    // Three LFs, three lines: the second is "\r\n" and is empty once its CR is gone. Empty lines
    // are handed out, not skipped.
    QTest::newRow("linhas vazias LF e CR LF") << QByteArrayList{"\n\r\n\n"} << QByteArrayList{"", "", ""}
                                              << incompleta << qsizetype(0);
    // A CR alone ends nothing. It stays as one pending byte, because it may yet prove to be part
    // of the line.
    QTest::newRow("so um CR") << QByteArrayList{"\r"} << QByteArrayList{} << incompleta << qsizetype(1);
    QTest::newRow("CR no meio nao termina a linha") << QByteArrayList{"Outro\rAlterarPreco|01|4|4\n"}
                                                    << QByteArrayList{"Outro\rAlterarPreco|01|4|4"} << incompleta
                                                    << qsizetype(0);
    // One CR at most is taken off the end. The other stays in the line, and pedidos_data() shows
    // what becomes of it: the decimals read as "3\r" and are refused.
    QTest::newRow("so o ultimo CR sai") << QByteArrayList{"AlterarPreco|01|4,5|3\r\r\n"}
                                        << QByteArrayList{"AlterarPreco|01|4,5|3\r"} << incompleta << qsizetype(0);
    QTest::newRow("CR depois do LF fica na linha seguinte") << QByteArrayList{"a\n\rb\n"}
                                                            << QByteArrayList{"a", "\rb"} << incompleta
                                                            << qsizetype(0);
    // Pending are the 19 bytes of "AlterarPreco|05|1|1"; the "a" and its LF are already taken and
    // no longer count.
    QTest::newRow("resto sem LF espera") << QByteArrayList{"a\nAlterarPreco|05|1|1"} << QByteArrayList{"a"}
                                         << incompleta << qsizetype(19);
    // The sizes are given because the literal has a zero byte inside and would otherwise end
    // there: 12 bytes with CR LF, 10 without.
    QTest::newRow("bytes altos e zero passam como vieram")
        << QByteArrayList{QByteArray("0\xC3\xA9|\x80\xFF|a\0b\r\n", 12)}
        << QByteArrayList{QByteArray("0\xC3\xA9|\x80\xFF|a\0b", 10)} << incompleta << qsizetype(0);

    // The limit: 16384 bytes before the LF, a CR among them.
    QTest::newRow("16384 bytes") << QByteArrayList{x16384 + "\n"} << QByteArrayList{x16384} << incompleta
                                 << qsizetype(0);
    // The CR counts towards the limit but not in the line: 16383 + 1 = 16384 bytes before the LF
    // is just allowed, and 16383 come out.
    QTest::newRow("16383 bytes e CR") << QByteArrayList{x16384.left(16383) + "\r\n"}
                                      << QByteArrayList{x16384.left(16383)} << incompleta << qsizetype(0);
    // A full line without its LF is not yet too long, since the next byte may be that LF. All
    // 16384 bytes stay pending.
    QTest::newRow("16384 bytes sem LF espera") << QByteArrayList{x16384} << QByteArrayList{} << incompleta
                                               << TamanhoMaximoLinha;
    QTest::newRow("16385 bytes") << QByteArrayList{x16384 + "x\n"} << QByteArrayList{} << longa << qsizetype(0);
    // The counterpart of the CR row above: 16384 + 1 = 16385 bytes before the LF is too long, even
    // though the line without its CR would fit.
    QTest::newRow("16384 bytes e CR") << QByteArrayList{x16384 + "\r\n"} << QByteArrayList{} << longa
                                      << qsizetype(0);
    // The verdict does not wait for an LF: the 16385th byte without one is enough. The bytes held
    // so far are dropped, hence zero pending.
    QTest::newRow("16385 bytes sem LF") << QByteArrayList{x16384 + "x"} << QByteArrayList{} << longa
                                        << qsizetype(0);
    // Sixteen blocks add up to exactly 16384 and still wait; the single byte of the seventeenth
    // tips it over.
    QTest::newRow("16385 bytes em pedacos de 1024 sem LF") << EmBlocos(x16384 + "x", 1024) << QByteArrayList{}
                                                           << longa << qsizetype(0);
    // Lines completed before the long one are still delivered, even when they came in the same
    // piece. The "c" after it is not.
    QTest::newRow("linhas boas antes da longa") << QByteArrayList{"a\nb\r\n" + x16384 + "x", "\nc\n"}
                                                << QByteArrayList{"a", "b"} << longa << qsizetype(0);
    QTest::newRow("nada depois da longa") << QByteArrayList{x16384 + "xx\nOutro\n", "\nOutro\n"}
                                          << QByteArrayList{} << longa << qsizetype(0);
    // The count starts again after each LF. The three lines here make more than 48000 bytes in one
    // piece and none is over the limit.
    QTest::newRow("o limite vale por linha")
        << QByteArrayList{x16384 + "\n" + x16384.left(16383) + "\r\n" + x16384 + "\n"}
        << QByteArrayList{x16384, x16384.left(16383), x16384} << incompleta << qsizetype(0);
}

// However the stream is cut, the same lines and the same end come out.
void TestesProtocolo::linhasDoFluxo()
{
    QFETCH(QByteArrayList, pedacos);
    QFETCH(QByteArrayList, linhas);
    QFETCH(TResultado, fim);
    QFETCH(qsizetype, pendente);

    // The expected values of a row belong to its bytes, not to its pieces, so the joined stream
    // can be cut again at will.
    const QByteArray tudo = Juntos(pedacos);
    // Byte by byte puts a cut between CR and LF wherever they meet; blocks of 7 make cuts fall at
    // odd places inside fields. A 16 KiB block is as long as the longest line, so a line at the
    // limit arrives whole with its LF alone in the next block. An empty stream is given as no
    // pieces.
    const struct {
        const char* nome;
        QByteArrayList pedacos;
    } cortes[] = {
        {"como na tabela", pedacos},
        {"de uma vez", tudo.isEmpty() ? QByteArrayList{} : QByteArrayList{tudo}},
        {"byte a byte", ByteAByte(tudo)},
        {"em blocos de 7", EmBlocos(tudo, 7)},
        {"em blocos de 16 KiB", EmBlocos(tudo, 16 * 1024)},
    };
    for (const auto& corte : cortes) {
        const TLido lido = Ler(corte.pedacos);
        // Checked first: if Pronta() and Proxima() disagree, that explains more than any
        // difference in the lines.
        QVERIFY2(lido.Erro.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(corte.nome, lido.Erro)));
        // Put together before the checks so that each failure names the cut it happened in; the
        // row name alone would not tell.
        const QString onde = QStringLiteral("%1: %2 lines, end %3, %4 pending")
                                 .arg(QString::fromLatin1(corte.nome))
                                 .arg(lido.Linhas.size())
                                 .arg(int(lido.Fim))
                                 .arg(lido.Pendente);
        QVERIFY2(lido.Linhas == linhas, qPrintable(onde));
        QVERIFY2(lido.Fim == fim, qPrintable(onde));
        QVERIFY2(lido.Pendente == pendente, qPrintable(onde));
    }
}

// Once a line is over the limit the stream is over: what comes after it is never a line.
void TestesProtocolo::linhaLongaDemaisEncerraOFluxo()
{
    TLeitorLinhas leitor;
    // One byte over the limit and no LF, the shortest input that ends the stream.
    const QByteArray longa(TamanhoMaximoLinha + 1, 'x');
    leitor.Acrescentar(longa.constData(), longa.size());
    QByteArray linha;
    QCOMPARE(leitor.Proxima(linha), TResultado::LongaDemais);
    // Each of these would give at least one line to a fresh reader, so a reader that started over
    // after the long line would be caught.
    for (const QByteArray& depois : {QByteArray("\n"), QByteArray("Outro\n"), QByteArray("\r\n")}) {
        leitor.Acrescentar(depois.constData(), depois.size());
        // True although no line will ever come: the verdict itself is something to take, and it is
        // given again at each call.
        QVERIFY(leitor.Pronta());
        QCOMPARE(leitor.Proxima(linha), TResultado::LongaDemais);
        // What arrives after the end is discarded, so the reader does not grow however much more
        // is fed to it.
        QCOMPARE(leitor.Pendente(), qsizetype(0));
    }
}

// --- what a line asks for --------------------------------------------------------------------

void TestesProtocolo::pedidos_data()
{
    // The rows stream their values in the order of these columns and in exactly these types. The
    // three lambdas below keep to that order, so a new column has to be added to each of them and
    // to the two rows written out at the end.
    QTest::addColumn<bool>("americano");  // regional settings with '.' as decimal separator
    QTest::addColumn<QByteArray>("linha");  // the bytes of the line, without its end
    QTest::addColumn<bool>("alterar");      // ComandoAlterarPreco: it goes to the concentrator
    QTest::addColumn<TErro>("erro");
    QTest::addColumn<QString>("mensagem");  // of the error
    QTest::addColumn<TPedido::TTipo>("tipo");
    QTest::addColumn<QString>("bico");
    QTest::addColumn<double>("preco");
    QTest::addColumn<int>("decimais");
    QTest::addColumn<QString>("resposta");  // the reply when the concentrator takes it

    using T = TPedido::TTipo;
    const auto ok = [](const char* ANome, const QByteArray& ALinha, const QString& ABico, double APreco,
                       int ADecimais, const QString& AResposta = QStringLiteral("AlterarPreco:OK")) {
        QTest::newRow(ANome) << false << ALinha << true << TErro::Nenhum << QString() << T::AlterarPreco << ABico
                             << APreco << ADecimais << AResposta;
    };
    // For lines that raise no error but carry no usable request. pedidos() stops after comparing
    // the type, so nozzle, price, decimals and reply are only fillers here.
    const auto nada = [](const char* ANome, const QByteArray& ALinha, bool AAlterar, T ATipo) {
        QTest::newRow(ANome) << false << ALinha << AAlterar << TErro::Nenhum << QString() << ATipo << QString()
                             << 0.0 << 0 << QString();
    };
    // For lines that make LerPedido throw. AAlterar is not a parameter because the command was
    // recognized in each of them; the error comes from the fields after it.
    const auto erro = [](const char* ANome, const QByteArray& ALinha, TErro AErro, const QString& AMensagem) {
        QTest::newRow(ANome) << false << ALinha << true << AErro << AMensagem << T::AlterarPreco << QString() << 0.0
                             << 0 << QString();
    };

    ok("sucesso", "AlterarPreco|01|4,599|3", "01", 4.599, 3);
    // The command is matched without regard to case, and the reply repeats it as the client
    // spelled it.
    ok("caixa mantida na resposta", "alterarPRECO|02|5,1|2", "02", 5.1, 2, "alterarPRECO:OK");
    ok("maiusculas", "ALTERARPRECO|03|6|0", "03", 6, 0, "ALTERARPRECO:OK");
    // Blanks are forgiven around the price only. A nozzle keeps them as part of its code, and
    // decimals with a blank are refused further down.
    ok("brancos em volta do preco", "AlterarPreco|01| 4,5 |3", "01", 4.5, 3);
    ok("expoente no preco", "AlterarPreco|01|1,5e1|2", "01", 15, 2);
    ok("so a fracao", "AlterarPreco|01|,5|2", "01", 0.5, 2);
    ok("bico de um caractere", "AlterarPreco|7|1|2", "7", 1, 2);
    ok("bico com branco passa como veio", "AlterarPreco| 7|1|2", " 7", 1, 2);
    ok("campos depois do quarto ignorados", "AlterarPreco|01|2,5|3|x|y", "01", 2.5, 3);
    ok("decimais com sinal", "AlterarPreco|01|4,5|+3", "01", 4.5, 3);
    ok("o menor preco positivo", "AlterarPreco|01|0,001|3", "01", 0.001, 3);
    // Still fits when scaled by its decimals: 1e300 * 1000 = 1e303. Compare the row with 1e308,
    // where the same step goes past the range of a double.
    ok("1e300 com 3 decimais", "AlterarPreco|01|1e300|3", "01", 1e300, 3);
    ok("quatro decimais", "AlterarPreco|01|4,5999|4", "01", 4.5999, 4);
    // 0,005 with 2 decimals is half a cent and rounds up to 1, so it is a price. 0,004 rounds to 0
    // and is refused below.
    ok("meio centavo arredonda para um", "AlterarPreco|01|0,005|2", "01", 0.005, 2);

    nada("linha vazia", "", false, T::Vazio);
    // Not the same as an empty line: there is an empty command before the bar, so it is some other
    // command.
    nada("so a barra", "|", false, T::Outro);
    nada("outro comando", "LerPreco|01", false, T::Outro);
    nada("brancos antes do comando", " AlterarPreco|01|4,5|3", false, T::Outro);
    nada("brancos depois do comando", "AlterarPreco |01|4,5|3", false, T::Outro);
    nada("byte alto no comando", "AlterarPre\xE7o|01|4,5|3", false, T::Outro);
    // A CR inside a line separates nothing, so the command is the whole "Outro\rAlterarPreco" and
    // matches nothing.
    nada("CR no comando", "Outro\rAlterarPreco|01|4|4", false, T::Outro);
    nada("so o comando", "AlterarPreco", true, T::Incompleto);
    nada("tres campos", "AlterarPreco|01|4,5", true, T::Incompleto);
    // The fields are counted before they are read: with only three, "abc" is never converted and
    // the line is Incompleto rather than an error.
    nada("tres campos sem conversao", "AlterarPreco|01|abc", true, T::Incompleto);

    // The message quotes the field exactly as it came, blanks and control characters included, so
    // an empty field shows as ''.
    const auto flutuante = [](const char* ATexto) {
        return QStringLiteral("'%1' não é um valor de ponto flutuante válido").arg(QString::fromUtf8(ATexto));
    };
    const auto inteiro = [](const char* ATexto) {
        return QStringLiteral("'%1' não é um valor inteiro válido").arg(QString::fromUtf8(ATexto));
    };
    erro("ponto no Brasil", "AlterarPreco|01|4.599|3", TErro::Conversao, flutuante("4.599"));
    // Thousands separators are not accepted either, not even the right one for the country.
    erro("milhar no Brasil", "AlterarPreco|01|1.234,5|3", TErro::Conversao, flutuante("1.234,5"));
    erro("preco vazio", "AlterarPreco|01||3", TErro::Conversao, flutuante(""));
    erro("preco so com a virgula", "AlterarPreco|01|,|3", TErro::Conversao, flutuante(","));
    // Too large for a double is a failure to read the number. 1e308 can be read, and is refused
    // later as a price.
    erro("preco alem de um double", "AlterarPreco|01|1e400|3", TErro::Conversao, flutuante("1e400"));
    // Both fields are bad, and the message names the price: it is converted first.
    erro("preco ilegivel vem antes dos decimais", "AlterarPreco|01|x|y", TErro::Conversao, flutuante("x"));
    erro("decimais vazios", "AlterarPreco|01|4,5|", TErro::Conversao, inteiro(""));
    erro("decimais so com o sinal", "AlterarPreco|01|4,5|-", TErro::Conversao, inteiro("-"));
    erro("decimais nao inteiro", "AlterarPreco|01|4,5|3,0", TErro::Conversao, inteiro("3,0"));
    erro("decimais com branco", "AlterarPreco|01|4,5| 3", TErro::Conversao, inteiro(" 3"));
    erro("CR a mais vai para os decimais", "AlterarPreco|01|4,5|3\r", TErro::Conversao, inteiro("3\r"));
    // One more than the largest 32-bit integer. The next row uses 2^32 + 2, which would pass as 2
    // if the upper bits were merely cut off.
    erro("decimais logo alem de 32 bits", "AlterarPreco|01|4,5|2147483648", TErro::Conversao, inteiro("2147483648"));
    erro("decimais muito alem de 32 bits", "AlterarPreco|01|4,5|4294967298", TErro::Conversao,
         inteiro("4294967298"));
    erro("negativo", "AlterarPreco|01|-5,99|3", TErro::Preco,
         QStringLiteral("preço recusado para o bico '01': '-5,99' com 3 decimais"));
    erro("zero", "AlterarPreco|01|0|3", TErro::Preco,
         QStringLiteral("preço recusado para o bico '01': '0' com 3 decimais"));
    erro("zero negativo", "AlterarPreco|01|-0|3", TErro::Preco,
         QStringLiteral("preço recusado para o bico '01': '-0' com 3 decimais"));
    // 1e308 is a valid double, but 1e308 * 1000 is beyond the largest one, about 1.8e308.
    erro("estoura com os decimais", "AlterarPreco|01|1e308|3", TErro::Preco,
         QStringLiteral("preço recusado para o bico '01': '1e308' com 3 decimais"));
    erro("decimais do aviso modulo 256", "AlterarPreco|01|0|259", TErro::Preco,
         QStringLiteral("preço recusado para o bico '01': '0' com 3 decimais"));
    // The refusal is logged: the client's text cannot forge or flood log lines.
    erro("controles no bico do aviso", "AlterarPreco|0\t1\x7F|-1|3", TErro::Preco,
         QStringLiteral("preço recusado para o bico '0?1?': '-1' com 3 decimais"));
    // Fifty characters are cut to forty and "...". The message does not complain about the nozzle
    // code, long as it is: the price is judged before the code.
    erro("bico longo cortado no aviso", "AlterarPreco|" + QByteArray(50, 'b') + "|0|3", TErro::Preco,
         QStringLiteral("preço recusado para o bico '%1...': '0' com 3 decimais").arg(QString(40, u'b')));

    // Zero once rounded to its decimals is zero at the pump.
    const auto recusado = [](const char* ABico, const char* APreco, int ADecimais, const char* AMotivo = "") {
        // Builds the expected refusal. AMotivo stays empty when the price itself is the reason;
        // the decimals are printed as given, with their sign.
        return QStringLiteral("preço recusado para o bico '%1': '%2' com %3 decimais%4")
            .arg(QString::fromUtf8(ABico), QString::fromUtf8(APreco))
            .arg(ADecimais)
            .arg(QString::fromUtf8(AMotivo));
    };
    erro("zero aos seus decimais", "AlterarPreco|01|0,0001|2", TErro::Preco, recusado("01", "0,0001", 2));
    // 0,004 * 100 = 0,4, which rounds to 0. The next two rows land on the same 0,4 with four
    // decimals and with none.
    erro("arredonda para zero", "AlterarPreco|01|0,004|2", TErro::Preco, recusado("01", "0,004", 2));
    erro("abaixo de meio da quarta casa", "AlterarPreco|01|0,00004|4", TErro::Preco, recusado("01", "0,00004", 4));
    erro("zero com zero decimais", "AlterarPreco|01|0,4|0", TErro::Preco, recusado("01", "0,4", 0));
    // Decimals are what a price display shows, 0 to 4; nothing is taken modulo 256.
    const char* const foraDaFaixa = ", fora de 0 a 4";
    // -253 + 256 = 3, so a value squeezed into one byte would look like a valid count. In the same
    // way 256 would become 0 and 258 would become 2.
    erro("decimais negativos", "AlterarPreco|01|4,599|-253", TErro::Preco, recusado("01", "4,599", -253, foraDaFaixa));
    erro("cinco decimais", "AlterarPreco|01|4,599|5", TErro::Preco, recusado("01", "4,599", 5, foraDaFaixa));
    erro("256 decimais", "AlterarPreco|01|4,5|256", TErro::Preco, recusado("01", "4,5", 256, foraDaFaixa));
    erro("258 decimais", "AlterarPreco|01|4,5|258", TErro::Preco, recusado("01", "4,5", 258, foraDaFaixa));
    erro("-1 decimais", "AlterarPreco|01|4,5|-1", TErro::Preco, recusado("01", "4,5", -1, foraDaFaixa));
    // The largest value that still converts: it gets past the integer check and is stopped by the
    // range, unlike 2147483648 above, which cannot be read at all.
    erro("o maior inteiro de 32 bits", "AlterarPreco|01|4,5|2147483647", TErro::Preco,
         recusado("01", "4,5", 2147483647, foraDaFaixa));
    erro("o menor inteiro de 32 bits", "AlterarPreco|01|4,5|-2147483648", TErro::Preco,
         QStringLiteral("preço recusado para o bico '01': '4,5' com -2147483648 decimais, fora de 0 a 4"));
    erro("1e308 com 256 decimais", "AlterarPreco|01|1e308|256", TErro::Preco,
         recusado("01", "1e308", 256, foraDaFaixa));
    // A nozzle code is one or two characters of printable ASCII, as the concentrator's
    // records hold it.
    const char* const bicoInvalido = ", código de bico inválido";
    // These rows carry a good price and good decimals, so that the nozzle code is the only thing
    // left to refuse.
    erro("bico vazio", "AlterarPreco||4,599|3", TErro::Preco, recusado("", "4,599", 3, bicoInvalido));
    erro("bico vazio com preco inteiro", "AlterarPreco||1|2", TErro::Preco, recusado("", "1", 2, bicoInvalido));
    erro("bico de tres caracteres", "AlterarPreco|001|4,599|3", TErro::Preco, recusado("001", "4,599", 3, bicoInvalido));
    // Blanks count: " 7 " is three characters and refused, while " 7" above is two and passes as
    // it came.
    erro("bico com brancos em volta", "AlterarPreco| 7 |1|2", TErro::Preco, recusado(" 7 ", "1", 2, bicoInvalido));
    // Request bytes are not decoded as UTF-8: each byte above 0x7F becomes a U+FFFD of its own,
    // written here as EF BF BD. The two bytes of one accented letter therefore give two of them.
    erro("bytes altos no bico", "AlterarPreco|0\xC3\xA9|4,5|3", TErro::Preco,
         recusado("0\xEF\xBF\xBD\xEF\xBF\xBD", "4,5", 3, bicoInvalido));
    // The length is fine, one character, but it is not printable ASCII.
    erro("byte alto sozinho no bico", "AlterarPreco|\xC9|4,5|3", TErro::Preco,
         recusado("\xEF\xBF\xBD", "4,5", 3, bicoInvalido));
    // The size, 21, keeps the literal from ending at its zero byte; cut there, the line would have
    // two fields and count as incomplete. The message shows the NUL as '?'.
    erro("NUL no bico", QByteArray("AlterarPreco|0\0|4,5|3", 21), TErro::Preco, recusado("0?", "4,5", 3, bicoInvalido));
    erro("TAB no bico", "AlterarPreco|\t1|4,5|3", TErro::Preco, recusado("?1", "4,5", 3, bicoInvalido));

    // The same number in the other notation. These two rows are written out in full because the
    // lambdas fix the first column to false.
    QTest::newRow("ponto nos EUA") << true << QByteArray("AlterarPreco|01|4.599|3") << true << TErro::Nenhum
                                   << QString() << T::AlterarPreco << QStringLiteral("01") << 4.599 << 3
                                   << QStringLiteral("AlterarPreco:OK");
    QTest::newRow("virgula nos EUA") << true << QByteArray("AlterarPreco|01|4,599|3") << true << TErro::Conversao
                                     << flutuante("4,599") << T::AlterarPreco << QString() << 0.0 << 0 << QString();
}

void TestesProtocolo::pedidos()
{
    QFETCH(bool, americano);
    QFETCH(QByteArray, linha);
    QFETCH(bool, alterar);
    QFETCH(TErro, erro);
    QFETCH(QString, mensagem);
    QFETCH(TPedido::TTipo, tipo);
    QFETCH(QString, bico);
    QFETCH(double, preco);
    QFETCH(int, decimais);
    QFETCH(QString, resposta);

    // Has to come before LerPedido, which reads the decimal separator from these settings. init()
    // undoes it before the next row.
    if (americano)
        TConfiguracaoRegional::Definir(TConfiguracaoRegional::EstadosUnidos());
    const QString texto = TextoDaLinha(linha);
    // Tells by the command alone whether the line is a price change, so it is also true for lines
    // that LerPedido then finds incomplete or refuses.
    QCOMPARE(ComandoAlterarPreco(texto), alterar);

    // Both error cases return, so the code after the switch runs only for rows that expect a
    // request.
    switch (erro) {
    case TErro::Nenhum:
        break;
    case TErro::Conversao:
        // EErroPreco is caught ahead of EErroConversao so that a refused price cannot pass for a
        // number that failed to convert.
        try {
            LerPedido(texto);
            QFAIL("no error");
        } catch (const EErroPreco& e) {
            QFAIL(qPrintable(QStringLiteral("refused as a price: ") + e.Mensagem()));
        } catch (const EErroConversao& e) {
            QCOMPARE(e.Mensagem(), mensagem);
        }
        return;
    case TErro::Preco:
        try {
            LerPedido(texto);
            QFAIL("no error");
        } catch (const EErroPreco& e) {
            // The whole text is compared, so changing the wording of a refusal means changing the
            // table too.
            QCOMPARE(e.Mensagem(), mensagem);
        }
        return;
    }

    const TPedido pedido = LerPedido(texto);
    QCOMPARE(pedido.Tipo, tipo);
    // The other types have no nozzle, price or decimals to compare, only the fillers of the table.
    if (tipo != TPedido::TTipo::AlterarPreco)
        return;
    QCOMPARE(pedido.Bico, bico);
    // QCOMPARE compares doubles with a small relative tolerance, so 4,599 read from text need not
    // match the literal to the last bit.
    QCOMPARE(pedido.Preco, preco);
    // Converted because QCOMPARE wants both sides of the same type, and the column is an int.
    QCOMPARE(int(pedido.Decimais), decimais);
    QCOMPARE(RespostaDeSucesso(pedido), resposta);
}

// --- the reply -------------------------------------------------------------------------------

void TestesProtocolo::respostas_data()
{
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QByteArray>("bytes");

    // Even an empty reply is sent as a line of its own, just CR LF.
    QTest::newRow("vazia") << QString() << QByteArray("\r\n");
    QTest::newRow("sucesso") << QStringLiteral("AlterarPreco:OK") << QByteArray("AlterarPreco:OK\r\n");
    QTest::newRow("erro do concentrador") << QStringLiteral("ErroCodBico") << QByteArray("ErroCodBico\r\n");
    // Control characters go out untouched here; turning them into '?' is done for the refusal
    // messages, not for replies.
    QTest::newRow("controles passam") << QStringLiteral("a\tb\x7F") << QByteArray("a\tb\x7F\r\n");
    // The limit is 7-bit ASCII, not Latin-1: U+0080 and U+00FF are replaced as well.
    QTest::newRow("acima de 0x7F vira ?") << QStringLiteral("Preço\u00FF\u0080") << QByteArray("Pre?o??\r\n");
    QTest::newRow("U+FFFD vira ?") << QStringLiteral("\uFFFDx") << QByteArray("?x\r\n");
    // A surrogate pair is one character and gives one '?'. The "b" is a literal of its own because
    // the escape \x80 would otherwise swallow it as another hexadecimal digit.
    QTest::newRow("fora do BMP e um so ?") << QString::fromUtf8("a\xF0\x9F\x98\x80" "b") << QByteArray("a?b\r\n");
    // A high surrogate without its partner is replaced alone; the "b" after it must not be
    // consumed as if it were the second half.
    QTest::newRow("substituto alto sozinho") << QString(QChar(0xD83D)) + u'b' << QByteArray("?b\r\n");
    QTest::newRow("substituto alto no fim") << QStringLiteral("a") + QChar(0xD83D) << QByteArray("a?\r\n");
    QTest::newRow("substituto baixo sozinho") << QString(QChar(0xDE00)) + u'b' << QByteArray("?b\r\n");
    // The first high surrogate has no partner and gives one '?'; the second pairs with the low one
    // and gives another. Two in all, not three and not one.
    QTest::newRow("dois altos seguidos") << QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00)
                                         << QByteArray("??\r\n");
    QTest::newRow("CR e LF do texto vao como estao") << QStringLiteral("a\r\nb") << QByteArray("a\r\nb\r\n");
}

void TestesProtocolo::respostas()
{
    QFETCH(QString, texto);
    QFETCH(QByteArray, bytes);
    QCOMPARE(LinhaDeResposta(texto), bytes);
}

// Every byte of a request, read as text and written back as a reply: 7-bit ASCII comes out as
// it went in, anything above is one '?'.
void TestesProtocolo::cadaByteDoPedidoAteAResposta()
{
    // An int counter, since a byte-sized one could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const QByteArray pedido(1, static_cast<char>(b));
        const QString texto = TextoDaLinha(pedido);
        // One byte, one character, for each of the 256 values. 'A' leaves as "A\r\n"; 0xE7 becomes
        // U+FFFD and leaves as "?\r\n".
        QCOMPARE(texto.size(), 1);
        QCOMPARE(texto[0], b < 0x80 ? QChar(char16_t(b)) : QChar(0xFFFD));
        QCOMPARE(LinhaDeResposta(texto), (b < 0x80 ? pedido : QByteArray("?")) + "\r\n");
    }
}

// --- who may use the port ----------------------------------------------------------------------

void TestesProtocolo::clientesPermitidos_data()
{
    // The raw setting, its stored form, and the addresses that must pass and must not. An empty
    // stored form is what marks a list that lets everyone in.
    QTest::addColumn<QString>("valor");
    QTest::addColumn<QString>("normalizado");  // as ganvo-config stores it
    QTest::addColumn<QStringList>("permitidos");
    QTest::addColumn<QStringList>("recusados");

    const QStringList ipv6 = {QStringLiteral("::1"), QStringLiteral("fe80::1"), QStringLiteral("2001:db8::a00:1")};
    const QStringList nada;

    // Without entries nothing is compared, so even an empty text, which is no address, is let in.
    QTest::newRow("vazio: todos") << QString() << QString()
                                  << QStringList{"1.2.3.4", "0.0.0.0", "255.255.255.255", "::1", "fe80::1", ""} << nada;
    QTest::newRow("so separadores: todos") << QStringLiteral(" ,; \t,") << QString()
                                           << QStringList{"192.168.0.10", "::1"} << nada;
    // The ::ffff: form is the same IPv4 address written as IPv6 and counts as such, in either
    // case. Once there is an entry, text that is no address is refused.
    QTest::newRow("um endereco") << QStringLiteral("192.168.0.10") << QStringLiteral("192.168.0.10")
                                 << QStringList{"192.168.0.10", "::ffff:192.168.0.10", "::FFFF:192.168.0.10"}
                                 << QStringList{"192.168.0.11", "192.168.0.9", "10.192.168.0", "::ffff:192.168.0.11",
                                                "", "192.168.0.10.1"} + ipv6;
    QTest::newRow("/24 e suas bordas") << QStringLiteral("192.168.1.0/24") << QStringLiteral("192.168.1.0/24")
                                       << QStringList{"192.168.1.0", "192.168.1.1", "192.168.1.255"}
                                       << QStringList{"192.168.0.255", "192.168.2.0", "192.169.1.1"} + ipv6;
    // The host bits are cleared when the entry is read: .77 under /24 is stored as .0 and covers
    // .0 to .255, not just from .77 on.
    QTest::newRow("/24 com bits de host") << QStringLiteral("192.168.1.77/24") << QStringLiteral("192.168.1.0/24")
                                          << QStringList{"192.168.1.0", "192.168.1.255"}
                                          << QStringList{"192.168.0.77", "192.168.2.77"};
    // Not the same as an empty list: it has an entry, so IPv6 clients stay out.
    QTest::newRow("/0: todo IPv4, nenhum IPv6") << QStringLiteral("0.0.0.0/0") << QStringLiteral("0.0.0.0/0")
                                                << QStringList{"0.0.0.0", "8.8.8.8", "255.255.255.255", "::ffff:8.8.8.8"}
                                                << ipv6;
    // A mask of 32 bits covers a single address, and the stored form drops it.
    QTest::newRow("/32 igual ao endereco") << QStringLiteral("10.0.0.1/32") << QStringLiteral("10.0.0.1")
                                           << QStringList{"10.0.0.1"} << QStringList{"10.0.0.0", "10.0.0.2"};
    QTest::newRow("/31") << QStringLiteral("10.0.0.2/31") << QStringLiteral("10.0.0.2/31")
                         << QStringList{"10.0.0.2", "10.0.0.3"} << QStringList{"10.0.0.1", "10.0.0.4"};
    QTest::newRow("/1") << QStringLiteral("128.0.0.0/1") << QStringLiteral("128.0.0.0/1")
                        << QStringList{"128.0.0.0", "255.255.255.255"} << QStringList{"127.255.255.255", "0.0.0.0"};
    QTest::newRow("255.255.255.255") << QStringLiteral("255.255.255.255/32") << QStringLiteral("255.255.255.255")
                                     << QStringList{"255.255.255.255"} << QStringList{"255.255.255.254", "0.0.0.0"};
    QTest::newRow("zeros a esquerda sao decimais") << QStringLiteral("010.000.000.001, 192.168.001.000/24")
                                                   << QStringLiteral("10.0.0.1, 192.168.1.0/24")
                                                   << QStringList{"10.0.0.1", "192.168.1.200"}
                                                   << QStringList{"8.0.0.1", "192.168.0.1"};
    QTest::newRow("mascara com zero a esquerda") << QStringLiteral("10.1.2.3/08") << QStringLiteral("10.0.0.0/8")
                                                 << QStringList{"10.255.0.1"} << QStringList{"11.0.0.0"};
    // Commas, semicolons, blanks, tabs and line ends all separate, in any mixture, and nothing
    // between two of them is not an entry. The stored form always uses a comma and a blank.
    QTest::newRow("separadores misturados")
        << QStringLiteral("  192.168.0.10, 192.168.1.0/24;10.0.0.0/8 \t172.16.0.1;;\n")
        << QStringLiteral("192.168.0.10, 192.168.1.0/24, 10.0.0.0/8, 172.16.0.1")
        << QStringList{"192.168.0.10", "192.168.1.9", "10.200.1.1", "172.16.0.1"}
        << QStringList{"192.168.0.11", "172.16.0.2", "11.0.0.1"};
}

void TestesProtocolo::clientesPermitidos()
{
    QFETCH(QString, valor);
    QFETCH(QString, normalizado);
    QFETCH(QStringList, permitidos);
    QFETCH(QStringList, recusados);

    const TClientesPermitidos lista = TClientesPermitidos::Ler(valor);
    // Checked before the addresses, since a list with an error refuses everyone and would only
    // show as a puzzling refusal below.
    QVERIFY2(lista.Erro().isEmpty(), qPrintable(lista.Erro()));
    QCOMPARE(lista.Todos(), normalizado.isEmpty());
    QCOMPARE(lista.Normalizado(), normalizado);
    for (const QString& endereco : permitidos)
        QVERIFY2(lista.Permite(endereco), qPrintable(endereco));
    for (const QString& endereco : recusados)
        QVERIFY2(!lista.Permite(endereco), qPrintable(endereco));
    // Stored and read again, it is the same list.
    QCOMPARE(TClientesPermitidos::Ler(lista.Normalizado()).Normalizado(), normalizado);
}

// A value that cannot be read refuses everyone, even the addresses of its good entries, and says
// which entry is wrong.
void TestesProtocolo::clientesPermitidosIlegiveis_data()
{
    QTest::addColumn<QString>("valor");
    QTest::addColumn<QString>("entrada");  // named in the error

    QTest::newRow("mascara 33") << QStringLiteral("192.168.1.0/33") << QStringLiteral("192.168.1.0/33");
    QTest::newRow("mascara vazia") << QStringLiteral("192.168.1.0/") << QStringLiteral("192.168.1.0/");
    QTest::newRow("mascara negativa") << QStringLiteral("192.168.1.0/-1") << QStringLiteral("192.168.1.0/-1");
    QTest::newRow("mascara com letras") << QStringLiteral("192.168.1.0/a") << QStringLiteral("192.168.1.0/a");
    // A mask has two digits at most: /08 is read, /024 is not, although both have only a zero too
    // many.
    QTest::newRow("mascara de tres digitos") << QStringLiteral("192.168.1.0/024") << QStringLiteral("192.168.1.0/024");
    QTest::newRow("mascara em notacao de ponto") << QStringLiteral("192.168.1.0/255.255.255.0")
                                                 << QStringLiteral("192.168.1.0/255.255.255.0");
    QTest::newRow("duas mascaras") << QStringLiteral("10.0.0.0/8/16") << QStringLiteral("10.0.0.0/8/16");
    QTest::newRow("so a mascara") << QStringLiteral("/24") << QStringLiteral("/24");
    QTest::newRow("mascara separada por espacos") << QStringLiteral("192.168.0.10 / 24") << QStringLiteral("/");
    QTest::newRow("parte acima de 255") << QStringLiteral("192.168.0.256") << QStringLiteral("192.168.0.256");
    QTest::newRow("tres partes") << QStringLiteral("192.168.0") << QStringLiteral("192.168.0");
    QTest::newRow("cinco partes") << QStringLiteral("1.2.3.4.5") << QStringLiteral("1.2.3.4.5");
    // Its value would be 192, but a part may have three digits at most.
    QTest::newRow("quatro digitos") << QStringLiteral("0192.168.0.1") << QStringLiteral("0192.168.0.1");
    QTest::newRow("hexadecimal") << QStringLiteral("0x7f.0.0.1") << QStringLiteral("0x7f.0.0.1");
    QTest::newRow("sinal") << QStringLiteral("+1.2.3.4") << QStringLiteral("+1.2.3.4");
    QTest::newRow("curinga") << QStringLiteral("192.168.1.*") << QStringLiteral("192.168.1.*");
    QTest::newRow("nome") << QStringLiteral("caixa1.posto") << QStringLiteral("caixa1.posto");
    // IPv6 clients can only get in through an empty list; an entry cannot name one.
    QTest::newRow("IPv6") << QStringLiteral("::1") << QStringLiteral("::1");
    QTest::newRow("faixa IPv6") << QStringLiteral("fe80::/10") << QStringLiteral("fe80::/10");
    // U+0661 is a digit one to Unicode, but only 0 to 9 count here.
    QTest::newRow("digitos arabes") << QStringLiteral("\u0661.2.3.4") << QStringLiteral("\u0661.2.3.4");
    QTest::newRow("uma boa e uma ruim") << QStringLiteral("192.168.0.10, 192.168.0.300")
                                        << QStringLiteral("192.168.0.300");
}

void TestesProtocolo::clientesPermitidosIlegiveis()
{
    QFETCH(QString, valor);
    QFETCH(QString, entrada);

    const TClientesPermitidos lista = TClientesPermitidos::Ler(valor);
    // The most important check: a bad value must not end up as the empty list, which would open
    // the port to everyone.
    QVERIFY(!lista.Todos());
    // Looked for with its quotes, so that the whole entry has to be named; a bare "/" would be
    // found inside many other texts.
    QVERIFY2(lista.Erro().contains(QLatin1Char('"') + entrada + QLatin1Char('"')), qPrintable(lista.Erro()));
    // Empty here too, but for another reason than in a list for everyone. Read back, this text
    // would admit all, so Erro() has to be consulted before the stored form is used.
    QCOMPARE(lista.Normalizado(), QString());
    for (const char* endereco : {"192.168.0.10", "192.168.1.1", "10.0.0.1", "1.2.3.4", "127.0.0.1", "0.0.0.0",
                                 "255.255.255.255", "::1", "::ffff:192.168.0.10"})
        QVERIFY2(!lista.Permite(QString::fromLatin1(endereco)), endereco);
    QVERIFY(!lista.Permite(std::optional<quint32>(0xC0A8000Au)));

    // Unreadable as a whole: nobody either.
    const TClientesPermitidos ninguem = TClientesPermitidos::Ninguem(QStringLiteral("arquivo ilegível"));
    // Made without reading any value; the given text comes back unchanged from Erro().
    QVERIFY(!ninguem.Todos());
    QCOMPARE(ninguem.Erro(), QStringLiteral("arquivo ilegível"));
    QVERIFY(!ninguem.Permite(QStringLiteral("192.168.0.10")));
}

// A main() without an application object, which is enough because the tests call the functions
// directly. The class is declared in this .cpp, so its moc output has to be included after it.
QTEST_APPLESS_MAIN(TestesProtocolo)
#include "testes_protocolo.moc"
