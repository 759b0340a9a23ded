// The concentrator object over both links, against a real cbc-emulador process.
#include "comum/uEmuladorTeste.h"
#include "concentrator/uBibliotecaConcentrador.h"
#include "concentrator/uComInt.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <thread>
#include <vector>

// Drives TConcentrador through its public calls, over a socket link or a serial link depending on
// the communication object handed to its constructor. The link tests start an emulator, connect,
// set up prices, queued records or answer codes through its text control channel, and then compare
// what the concentrator reads or reports. The tests of unreadable port texts start no emulator,
// and those of the PE header work on byte arrays alone. Qt Test feeds a slot with the rows of the
// slot that has the same name plus _data.
class TestesConcentrador : public QObject {
    Q_OBJECT

private slots:
    void redeConectaLePrecoEAvanca();
    void semEmuladorNaoConecta();
    void codigosDeAlteraPrecoEUltimoErro();
    void textoVazioNaoChegaComoPonteiroNulo();
    void serialPeloPseudoTerminal();
    void serialComTextoQueNaoENumero_data();
    void serialComTextoQueNaoENumero();
    void muitasThreadsCadaUmaComSuaResposta();
    void arquiteturaPeloCabecalhoPE_data();
    void arquiteturaPeloCabecalhoPE();
    void bibliotecaAoLadoServe();
};

void TestesConcentrador::redeConectaLePrecoEAvanca()
{
    TEmuladorTeste emulador;
    // Declared after the emulator, so it is destroyed before it and the link's owner goes away
    // while the process is still there.
    TConcentrador c(std::make_shared<TComunicacaoSocket>());
    c.Conectar(QStringLiteral("127.0.0.1"));
    QVERIFY(c.Conectado());

    QCOMPARE(emulador.Controle(QStringLiteral("ppl 01 4599")).left(2), QStringLiteral("OK"));
    // The price comes back as the raw 4599.0, not scaled to 4.599. Nozzle 99 was given no price,
    // and that shows as zero or less.
    QCOMPARE(c.LerPrecoPorLitro(QStringLiteral("01")), 4599.0);
    QVERIFY(c.LerPrecoPorLitro(QStringLiteral("99")) <= 0);

    // Total, price and litres need not agree: 50.00 at 5.00 would be 10 litres, yet the record
    // with 9.95 must still count as valid.
    QVERIFY(emulador.Controle(QStringLiteral("abastecimento bico=01 total=50.00 preco=5.00 litros=9.95 registro=7"))
                .startsWith(QStringLiteral("OK")));
    QVERIFY(emulador.Controle(QStringLiteral("abastecimento bico=02 total=10.00 preco=5.00 litros=2 registro=8"))
                .startsWith(QStringLiteral("OK")));
    auto primeiro = c.LerAbastecimento();
    QVERIFY(TConcentrador::AbastecimentoValido(primeiro));
    QCOMPARE(primeiro->Registro(), 7);
    QCOMPARE(primeiro->TotalDinheiro(), 50.0);
    // Reading does not advance; only Incrementar does.
    QCOMPARE(c.LerAbastecimento()->Registro(), 7);
    c.Incrementar();
    QCOMPARE(c.LerAbastecimento()->Registro(), 8);
    c.Incrementar();
    // Both records are dropped by now, so this is how an empty queue looks to a caller.
    QVERIFY(!TConcentrador::AbastecimentoValido(c.LerAbastecimento()));

    c.Desconectar();
    QVERIFY(!c.Conectado());
}

void TestesConcentrador::semEmuladorNaoConecta()
{
    TEmuladorTeste emulador;
    // Stopped before the connection attempt, so Conectar has to return normally and leave the
    // failure to be seen through Conectado.
    emulador.Parar();
    TConcentrador c(std::make_shared<TComunicacaoSocket>());
    c.Conectar(QStringLiteral("127.0.0.1"));
    QVERIFY(!c.Conectado());
    // Calls on a link that does not answer give the "no answer" values.
    QVERIFY(c.LerPrecoPorLitro(QStringLiteral("01")) <= 0);
    QVERIFY(!TConcentrador::AbastecimentoValido(c.LerAbastecimento()));
    QVERIFY(!c.AlterarPreco(QStringLiteral("01"), 4.5, 3));
    QCOMPARE(c.UltimoErro(), QStringLiteral("ErroTimeout"));
}

void TestesConcentrador::codigosDeAlteraPrecoEUltimoErro()
{
    TEmuladorTeste emulador;
    TConcentrador c(std::make_shared<TComunicacaoSocket>());
    c.Conectar(QStringLiteral("127.0.0.1"));
    QVERIFY(c.Conectado());

    // Code 1 is left out because it means success, and code 6 is used further down as the one
    // without a word.
    const struct {
        int codigo;
        const char* palavra;
    } casos[] = {{0, "ErroString"}, {2, "ErroCodBico"}, {3, "ErroCaracterModo"}, {4, "ErroTimeout"}, {5, "ErroResposta"}};
    for (const auto& caso : casos) {
        // The chosen code stays in force for later changes until another is set; the two changes
        // made under code 6 below rely on that.
        emulador.Controle(QStringLiteral("alterapreco %1").arg(caso.codigo));
        QVERIFY(!c.AlterarPreco(QStringLiteral("01"), 4.599, 3));
        QCOMPARE(c.UltimoErro(), QString::fromLatin1(caso.palavra));
        QCOMPARE(c.UltimoErro(), QString());  // read once, then forgotten
    }

    // A code the table does not know: false, and the last word stays as it was.
    emulador.Controle(QStringLiteral("alterapreco 4"));
    QVERIFY(!c.AlterarPreco(QStringLiteral("01"), 4.599, 3));
    emulador.Controle(QStringLiteral("alterapreco 6"));
    QVERIFY(!c.AlterarPreco(QStringLiteral("01"), 4.599, 3));
    QCOMPARE(c.UltimoErro(), QStringLiteral("ErroTimeout"));
    // The word was read just above, so a second change with the unknown code must leave it empty
    // instead of bringing ErroTimeout back.
    QVERIFY(!c.AlterarPreco(QStringLiteral("01"), 4.599, 3));
    QCOMPARE(c.UltimoErro(), QString());

    // Success empties the word and the nozzle takes the new price.
    emulador.Controle(QStringLiteral("alterapreco 5"));
    // This failure is deliberately left unread: the empty word after the successful change then
    // proves that success cleared it.
    QVERIFY(!c.AlterarPreco(QStringLiteral("01"), 4.599, 3));
    emulador.Controle(QStringLiteral("alterapreco 1"));
    QVERIFY(c.AlterarPreco(QStringLiteral("01"), 4.599, 3));
    QCOMPARE(c.UltimoErro(), QString());
    QCOMPARE(c.LerPrecoPorLitro(QStringLiteral("01")), 4599.0);
    // The price alone would not show whether the number of decimals arrived, so the emulator is
    // asked what it received.
    const QString estado = emulador.Controle(QStringLiteral("estado"));
    QVERIFY2(estado.contains(QStringLiteral("\"decimais\":3")), qPrintable(estado));
}

void TestesConcentrador::serialPeloPseudoTerminal()
{
    QTemporaryDir pasta;
    QVERIFY(pasta.isValid());
    // The folder is declared first and so outlives the emulator, whose serial path lies inside it.
    TEmuladorTeste emulador({QStringLiteral("--serial"), pasta.filePath(QStringLiteral("ttyS0"))});
    // Must be set before Conectar. Port 1 is then found as ttyS0 in this folder: ports count from
    // one, device names from zero.
    qputenv("CBC_EMULADOR_DEV", pasta.path().toLocal8Bit());
    TConcentrador c(std::make_shared<TComunicacaoSerial>());
    // 257 is port 1 once cut to its low eight bits.
    c.Conectar(QStringLiteral("257"));
    QVERIFY(c.Conectado());
    emulador.Controle(QStringLiteral("ppl 03 5129"));
    QCOMPARE(c.LerPrecoPorLitro(QStringLiteral("03")), 5129.0);
    emulador.Controle(QStringLiteral("abastecimento bico=03 total=20.00 preco=5.00 litros=4 registro=11"));
    // Both forms return record 11 because neither read takes it off the queue.
    QCOMPARE(c.LerAbastecimentoPAF()->Registro(), 11);
    QCOMPARE(c.LerAbastecimentoFId()->Registro(), 11);
    c.Desconectar();
    QVERIFY(!c.Conectado());

    // A port with no device behind it does not connect.
    c.Conectar(QStringLiteral("2"));
    QVERIFY(!c.Conectado());
    qunsetenv("CBC_EMULADOR_DEV");
}

// An empty nozzle reaches the library as "", never as a null pointer: the stand-in library
// tells the emulator which one it got.
void TestesConcentrador::textoVazioNaoChegaComoPonteiroNulo()
{
    TEmuladorTeste emulador;
    TConcentrador c(std::make_shared<TComunicacaoSocket>());
    c.Conectar(QStringLiteral("127.0.0.1"));
    QVERIFY(c.Conectado());
    const auto estado = [&emulador] {
        // Skips the three characters ahead of the JSON object, the OK word and its space.
        return QJsonDocument::fromJson(emulador.Controle(QStringLiteral("estado")).mid(3).toUtf8()).object();
    };
    // The default of -1 makes a missing counter fail the test instead of passing as zero.
    QCOMPARE(estado().value(QStringLiteral("textos_nulos")).toInt(-1), 0);

    // QString() is null and the literal is empty but not null; Qt tells them apart, the library
    // must not.
    for (const QString& vazio : {QString(), QStringLiteral("")}) {
        QVERIFY(c.AlterarPreco(vazio, 4.599, 3));
        QVERIFY(c.LerPrecoPorLitro(vazio) > 0);
    }
    const QJsonObject depois = estado();
    QCOMPARE(depois.value(QStringLiteral("textos_nulos")).toInt(-1), 0);
    // A missing field would give "?", so an empty result means the nozzle really arrived as empty
    // text.
    QCOMPARE(depois.value(QStringLiteral("ultimo_alterapreco")).toObject().value(QStringLiteral("bico")).toString(QStringLiteral("?")),
             QString());
    c.Desconectar();
}

void TestesConcentrador::serialComTextoQueNaoENumero_data()
{
    QTest::addColumn<QString>("valor");
    // Even a device name is refused: Conectar wants the port number alone, as in "257".
    QTest::newRow("letras") << QStringLiteral("COM1");
    QTest::newRow("vazio") << QString();
    QTest::newRow("decimal") << QStringLiteral("1,5");
}

void TestesConcentrador::serialComTextoQueNaoENumero()
{
    QFETCH(QString, valor);
    TConcentrador c(std::make_shared<TComunicacaoSerial>());
    try {
        c.Conectar(valor);
        // Reached when Conectar did not throw. An exception of a type other than EErro is not
        // caught here and fails the test as well.
        QFAIL("no error");
    } catch (const EErro& e) {
        QVERIFY2(e.Mensagem().startsWith(QStringLiteral("Tipo de dado invalido\r\n")), qPrintable(e.Mensagem()));
        // The fixed prefix is 21 characters plus two for the line break, 23 in all, so a longer
        // message proves that some detail follows it.
        QVERIFY(e.Mensagem().size() > 23);  // followed by the conversion's own message
    }
    QVERIFY(!c.Conectado());
}

void TestesConcentrador::muitasThreadsCadaUmaComSuaResposta()
{
    TEmuladorTeste emulador;
    TConcentrador c(std::make_shared<TComunicacaoSocket>());
    c.Conectar(QStringLiteral("127.0.0.1"));
    QVERIFY(c.Conectado());
    emulador.Controle(QStringLiteral("alterapreco 4"));

    // Every failing change must see its own word: without one lock around the change and
    // its UltimoErro, another thread's UltimoErro empties it first.
    std::atomic<int> erradas{0};
    std::vector<std::thread> threads;
    // Eight threads make 100 changes each on the one shared concentrator, 800 in all.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                QString resposta;
                // Thread 7 uses nozzle "07". A change that succeeds counts as wrong too, and
                // mistakes are counted because a QCOMPARE in here would leave just the lambda.
                if (c.AlterarPrecoComResposta(QStringLiteral("%1").arg(t, 2, 10, QLatin1Char('0')), 4.5, 3, resposta) ||
                    resposta != QStringLiteral("ErroTimeout"))
                    ++erradas;
            }
        });
    // Joined before the count is read and before the concentrator and counter, which the threads
    // hold by reference, go out of scope.
    for (auto& t : threads)
        t.join();
    QCOMPARE(erradas.load(), 0);
}

namespace {

// A DOS header pointing at a PE header at APosicao whose Machine field is AMaquina.
QByteArray CabecalhoPE(quint16 AMaquina, quint32 APosicao = 0x80, qsizetype ATamanho = 0x200)
{
    QByteArray b(ATamanho, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    // Offset 0x3C of a DOS header holds the position of the PE header as a little-endian 32-bit
    // number. The write is unconditional, so ATamanho must be at least 0x40.
    qToLittleEndian<quint32>(APosicao, b.data() + 0x3C);
    // Four signature bytes and two of Machine must fit. 0x1FA + 6 is 0x200 and fits, 0x1FB + 6 is
    // 0x201 and does not; 0xFFFFFFF0 + 6 stays within 32 bits, so it cannot wrap into a small
    // number.
    if (APosicao + 6 <= static_cast<quint32>(ATamanho)) {
        // The explicit length keeps the two zero bytes, which a plain C string would cut off.
        b.replace(APosicao, 4, QByteArray("PE\0\0", 4));
        qToLittleEndian<quint16>(AMaquina, b.data() + APosicao + 4);
    }
    return b;
}

}  // namespace

void TestesConcentrador::arquiteturaPeloCabecalhoPE_data()
{
    QTest::addColumn<QByteArray>("inicio");
    QTest::addColumn<int>("esperada");
    QTest::newRow("64 bits") << CabecalhoPE(0x8664) << int(TArquiteturaPE::X64);
    QTest::newRow("32 bits") << CabecalhoPE(0x014C) << int(TArquiteturaPE::X86);
    QTest::newRow("ARM64") << CabecalhoPE(0xAA64) << int(TArquiteturaPE::Outra);
    QTest::newRow("cabeçalho PE no fim exato") << CabecalhoPE(0x014C, 0x1FA) << int(TArquiteturaPE::X86);
    QTest::newRow("cabeçalho PE além do lido") << CabecalhoPE(0x014C, 0x1FB) << int(TArquiteturaPE::NaoPE);
    QTest::newRow("posição enorme") << CabecalhoPE(0x014C, 0xFFFFFFF0u) << int(TArquiteturaPE::NaoPE);
    // Starts from a header that is good for 64 bits and spoils one letter, so the signature check
    // alone decides the row.
    QByteArray semAssinatura = CabecalhoPE(0x8664);
    semAssinatura[0x80] = 'N';
    QTest::newRow("sem PE\\0\\0") << semAssinatura << int(TArquiteturaPE::NaoPE);
    QTest::newRow("sem MZ") << QByteArray(0x200, 'x') << int(TArquiteturaPE::NaoPE);
    // Two bytes pass a check for MZ but end long before 0x3C, so the length has to be tested
    // before the position is read.
    QTest::newRow("curto") << QByteArray("MZ") << int(TArquiteturaPE::NaoPE);
    QTest::newRow("vazio") << QByteArray() << int(TArquiteturaPE::NaoPE);
}

void TestesConcentrador::arquiteturaPeloCabecalhoPE()
{
    QFETCH(QByteArray, inicio);
    QFETCH(int, esperada);
    QCOMPARE(int(ArquiteturaPE(inicio)), esperada);
}

// The stand-in beside the test program is the library the program would use: fit, and of the
// program's own architecture (on Windows this loads it for real and asks for every entry point).
void TestesConcentrador::bibliotecaAoLadoServe()
{
    const auto problema = ProblemaBibliotecaConcentrador();
    // An empty optional means the library is fit; otherwise it holds the text shown on failure.
    QVERIFY2(!problema, qPrintable(problema.value_or(QString())));
#ifdef _WIN32
    QFile dll(QCoreApplication::applicationDirPath() + QStringLiteral("/COMPANYTEC.DLL"));
    QVERIFY(dll.open(QIODevice::ReadOnly));
    QCOMPARE(ArquiteturaPE(dll.read(4096)), ArquiteturaDoPrograma());
#endif
}

// Builds a main without a GUI, so no display is needed. The generated .moc is included below
// because the Q_OBJECT class lives in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestesConcentrador)
#include "testes_concentrador.moc"
