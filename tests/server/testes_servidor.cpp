// The command server over real sockets, with the stand-in library talking to a real
// cbc-emulador process behind the concentrator object.
#include "capture/uAlteracaoPrecoConcentrador.h"
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"
#include "server/uServidorComando.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// Price changes made on the current concentrator object, on the server's commands thread.
TAlteracaoPrecoConcentrador NoConcentrador;

// Price changes made by a function of the test.
class TAlteracaoPorFuncao final : public IAlteracaoPreco {
public:
    // Takes the function by value and moves it in. The callers' lambdas capture locals of the test
    // by reference, so those locals have to outlive the last call the server makes, a command left
    // behind by a stop included.
    explicit TAlteracaoPorFuncao(std::function<TRespostaAlteracao(const TAlteracaoPreco&)> AFuncao)
        : FFuncao(std::move(AFuncao))
    {
    }
    // Runs the function on whatever thread the server makes price changes on and hands its answer
    // straight back, so a function that blocks keeps that thread busy until it returns.
    // pararNaoEsperaPorComandoPreso is built on that.
    TRespostaAlteracao Alterar(const TAlteracaoPreco& AAlteracao) override { return FFuncao(AAlteracao); }

private:
    // Has to hold a function before the server starts: calling an empty std::function throws
    // std::bad_function_call.
    std::function<TRespostaAlteracao(const TAlteracaoPreco&)> FFuncao;
};

namespace {

// Upper bound in milliseconds of the waits below, not a delay: qWaitFor returns as soon as its
// condition holds, so a passing test does not spend this time and a failing one is cut off at ten
// seconds.
constexpr int EsperaMs = 10000;

// A client on the test's own thread; the server accepts and serves on threads of its own.
class TClienteTeste {
public:
    // AOrigem, when given, is the client's own address (127.0.0.2, say), bound before connecting.
    explicit TClienteTeste(quint16 APorta, const QHostAddress& AHost = QHostAddress(QHostAddress::LocalHost),
                           const QHostAddress& AOrigem = {})
    {
        // When the bind fails, the constructor stops with the socket still unconnected:
        // Conectado() is then false and PortaLocal() is 0. Tests that pass an origin check first,
        // through OrigemDisponivel or EXIGIR_ORIGENS, that the address can be used.
        if (!AOrigem.isNull() && !FSocket.bind(AOrigem))
            return;
        // Taken as it connects: a socket the server closes at once (Wine notices that within
        // the wait below) no longer knows its port.
        QObject::connect(&FSocket, &QTcpSocket::connected, [this] { FPortaLocal = FSocket.localPort(); });
        // connectToHost leaves the unconnected state at once and finishes in the event loop that
        // qWaitFor turns. Finding the socket unconnected inside the wait therefore means that the
        // attempt failed or that the server already closed it, and the wait need not run to its
        // limit.
        FSocket.connectToHost(AHost, APorta);
        (void)QTest::qWaitFor([&] { return FSocket.state() == QAbstractSocket::ConnectedState
                                     || FSocket.state() == QAbstractSocket::UnconnectedState; },
                        EsperaMs);
    }

    // Tells the state Qt knows at this moment and asks nothing of the system, so a close made by
    // the server shows here only after events have run or Ler has polled the socket.
    bool Conectado() const { return FSocket.state() == QAbstractSocket::ConnectedState; }
    // Still gives the port after the connection is gone, which lets a test match a refused client
    // with the port in the signal, the log or the history; 0 when the connection was never made.
    quint16 PortaLocal() const { return FPortaLocal; }

    // Does not wait for an answer and does not fail the test by itself: on a connection that is
    // already closed the bytes are lost, and the test sees that from what it receives next.
    void Enviar(const QByteArray& ADados)
    {
        // write only fills Qt's buffer and flush passes on what the system takes without blocking.
        // Anything left over goes out when a later wait turns the event loop.
        FSocket.write(ADados);
        FSocket.flush();
    }

    // Waits until ATamanho bytes came or the connection closed; gives what came (and keeps nothing).
    QByteArray Receber(qsizetype ATamanho)
    {
        (void)QTest::qWaitFor([&] {
            // Polls on each turn of the wait, so the result does not depend on a readyRead
            // notification having come.
            Ler();
            // Reaching the size ends the wait, but bytes beyond it are returned too. If 2 bytes
            // are expected and 4 have come, the caller gets all 4 and its comparison fails instead
            // of hiding the surplus. A size of 0 ends the wait on its first check.
            return FRecebido.size() >= ATamanho || FSocket.state() == QAbstractSocket::UnconnectedState;
        }, EsperaMs);
        // One last read after the wait, for bytes that came between the last poll and the close or
        // the timeout.
        Ler();
        // Hands the bytes over and leaves the buffer empty, so the next Receber or Linha starts
        // from what arrives later.
        return std::exchange(FRecebido, {});
    }

    // Gives one line with its terminator and keeps what follows for the next call. With
    // "\r\nalterarpreco:OK\r\n" in the buffer, the LF is at index 1, the first call returns "\r\n"
    // and the second "alterarpreco:OK\r\n".
    QByteArray Linha()
    {
        (void)QTest::qWaitFor([&] {
            // The buffer may already hold a whole line from an earlier read; the condition below
            // is then true on the first turn and nothing is waited for.
            Ler();
            return FRecebido.contains('\n') || FSocket.state() == QAbstractSocket::UnconnectedState;
        }, EsperaMs);
        const qsizetype fim = FRecebido.indexOf('\n');
        // Without an LF, after a close or a timeout, the incomplete rest is returned, empty when
        // nothing came. A comparison with the expected line then fails and shows what did arrive.
        QByteArray linha = fim < 0 ? std::exchange(FRecebido, {}) : FRecebido.left(fim + 1);
        // In the case without an LF the buffer was already emptied above, and removing from an
        // empty array changes nothing.
        FRecebido.remove(0, linha.size());
        return linha;
    }

    // True when the server closed the connection; what came before is in ARecebido.
    bool EsperarFechamento(QByteArray* ARecebido = nullptr)
    {
        // The return value separates a close from a timeout: false means that the socket was still
        // open after EsperaMs. Callers check it before looking at the bytes, because on a timeout
        // those are just what had come so far.
        const bool fechou = QTest::qWaitFor([&] {
            Ler();
            return FSocket.state() == QAbstractSocket::UnconnectedState;
        }, EsperaMs);
        // The close and the last bytes can be noticed together, so the socket is read once more;
        // Qt still hands out data received before the disconnection.
        Ler();
        // Replaces what the caller's array held rather than adding to it, so one array can serve
        // for several clients in a row. Without an array the bytes stay in the buffer for a later
        // Receber or Linha.
        if (ARecebido)
            *ARecebido = std::exchange(FRecebido, {});
        return fechou;
    }

    // Qt first writes out what is still in its buffer and then closes, so a fragment passed to
    // Enviar just before can still reach the server.
    void Fechar() { FSocket.disconnectFromHost(); }

    // Closes only the sending side: the client still reads what the server answers.
    void EncerrarEnvio()
    {
        // Bytes still in Qt's buffer could not be sent once the sending side is shut, so they are
        // pushed out first. The shutdown goes through the descriptor because QTcpSocket has no
        // call for closing just one direction; Qt goes on treating the socket as connected and can
        // still read.
        FSocket.flush();
#ifdef Q_OS_WIN
        ::shutdown(static_cast<SOCKET>(FSocket.socketDescriptor()), SD_SEND);
#else
        ::shutdown(static_cast<int>(FSocket.socketDescriptor()), SHUT_WR);
#endif
    }

private:
    // What came so far, asked of the socket itself as well as taken from its notifications.
    // Under Wine a notification can be lost: when the server's FIN and the reset drawn by a line
    // sent after it both arrive while Qt has the socket's notifications off (it turns them off
    // and on again around each write), the close is never notified and the socket would look
    // connected for good.
    void Ler()
    {
        // A wait of 0 ms checks the socket without blocking, and it is also what makes Qt notice
        // the end of the connection and change the state. It is asked only while connected, since
        // in other states there is nothing to wait for.
        if (FSocket.state() == QAbstractSocket::ConnectedState)
            (void)FSocket.waitForReadyRead(0);
        // Appends, since a reply may come in several pieces; Receber, Linha and EsperarFechamento
        // take from the front or empty the whole.
        FRecebido += FSocket.readAll();
    }

    // Belongs to the thread that made the client and moves forward only while a wait turns that
    // thread's event loop or Ler polls it.
    QTcpSocket FSocket;
    // Stays 0 when the connection was never made.
    quint16 FPortaLocal = 0;
    // Bytes already taken from the socket and not yet returned to the test.
    QByteArray FRecebido;
};

// Whether this machine lets a client use AOrigem as its own address (every 127.x.y.z on Linux;
// maybe not under Wine).
bool OrigemDisponivel(const QHostAddress& AOrigem)
{
    // A trial bind with no port given, so the system picks a free one. The socket goes out of
    // scope on return, which leaves the address free for the real client.
    QTcpSocket s;
    return s.bind(AOrigem);
}

// A macro and not a function because QSKIP ends the function it is written in: inside a helper it
// would leave just the helper and the test would go on. Use it at the top of a test slot, before
// servers are started.
#define EXIGIR_ORIGENS(...)                                                                                   \
    for (const char* origem_ : {__VA_ARGS__})                                                                 \
        if (!OrigemDisponivel(QHostAddress(QString::fromLatin1(origem_))))                                    \
            QSKIP(qPrintable(QStringLiteral("this system does not let a client bind to %1")                   \
                                 .arg(QString::fromLatin1(origem_))));

#ifdef Q_OS_WIN
using TSocketBruto = SOCKET;
// SOCKET is an unsigned type on Windows, so a failed socket() is recognised by comparing with this
// value, not by testing for a negative number.
const TSocketBruto SemSocket = INVALID_SOCKET;
// Winsock handles are not file descriptors and need closesocket.
void FecharSocketBruto(TSocketBruto ASocket) { ::closesocket(ASocket); }
#else
using TSocketBruto = int;
// What socket() returns on failure under POSIX, under the same name as the Windows constant so
// that Abrir is written once.
const TSocketBruto SemSocket = -1;
// The POSIX counterpart; a socket is an ordinary descriptor here.
void FecharSocketBruto(TSocketBruto ASocket) { ::close(ASocket); }
#endif

// Many connections held open from one address, with nothing but the system's sockets (no
// notifier each); all closed when it goes.
class TConexoesPresas {
public:
    // The object is the one owner of its handles and closes them without any exchange with the
    // server. In umEnderecoNaoTiraOLugarDosOutros it is declared after the server, so the sockets
    // close while the server still runs.
    ~TConexoesPresas()
    {
        for (TSocketBruto s : FSockets)
            FecharSocketBruto(s);
    }
    // Connects from AOrigem (an IPv4 address, host order) to 127.0.0.1:APorta; false when it fails.
    bool Abrir(quint32 AOrigem, quint16 APorta)
    {
        // Blocking calls with no event loop, cheap enough for the 1500 connections one test opens.
        const TSocketBruto s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s == SemSocket)
            return false;
        // Zero-filled, so the port stays 0 and the system picks one for each connection. The
        // address comes in host order and htonl turns it round: 0x7F000002 is 127.0.0.2.
        sockaddr_in origem{};
        origem.sin_family = AF_INET;
        origem.sin_addr.s_addr = htonl(AOrigem);
        sockaddr_in destino{};
        destino.sin_family = AF_INET;
        destino.sin_port = htons(APorta);
        destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The bind has to come before the connect, or the system would choose the source address
        // itself. A successful connect means that the system completed the handshake, which can be
        // before the server accepts or refuses the client, so callers look at the server's own
        // list afterwards.
        if (::bind(s, reinterpret_cast<sockaddr*>(&origem), sizeof origem) != 0
            || ::connect(s, reinterpret_cast<sockaddr*>(&destino), sizeof destino) != 0) {
            // The handle is not in FSockets yet, so the destructor would not close it.
            FecharSocketBruto(s);
            return false;
        }
        // From here on the destructor closes it.
        FSockets.push_back(s);
        return true;
    }

private:
    // Holds just sockets that did connect; failed ones are closed inside Abrir.
    std::vector<TSocketBruto> FSockets;
};

// The last price change the emulated concentrator received, refused ones included. The defaults
// match what Ultima gives for missing fields, so a reply without a change in it looks like neither
// the mark nor a real change.
struct TUltimaAlteracao {
    QString Bico;
    double Preco = 0;
    int Decimais = -1;
};

}  // namespace

// Qt Test runs the private slots in the order declared, with init and cleanup around each one and
// around each row of a _data slot. The emulator and the connected concentrator object are made
// once in initTestCase and shared; the connection list and the server are new for each run. State
// left in the emulator or in the global Concentrador would carry over, which is why init sets both
// back.
class TestesServidor : public QObject {
    Q_OBJECT

private slots:
    // These four names are the ones Qt Test looks for; renaming one turns it into an ordinary
    // test.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    // A slot with the suffix _data fills the table for the slot of the same name without it, which
    // then runs once per row.
    void linhasERespostas_data();
    void linhasERespostas();
    void resultadoDeProcessarComando();
    void respostaEmAsciiDeSeteBits();
    void semConcentradorOuEmSubstituicao();
    void linhaLongaDemaisFechaSoAquelaConexao();
    void escutaEmIpv4EIpv6();
    void portaOcupada();
    void muitosClientesAoMesmoTempo();
    void precosRecusados_data();
    void precosRecusados();
    void meiaConexaoRecebeTodasAsRespostas_data();
    void meiaConexaoRecebeTodasAsRespostas();
    void limiteDeClientes();
    void atendeComAThreadPrincipalParada();
#ifndef Q_OS_WIN
    // Left out on Windows: the first relies on lowering the process's descriptor limit and the
    // second reads thread counters from /proc.
    void descritoresEsgotados();
    void clientesOciososNaoAcordamOServidor();
#endif
    void substituicaoDoConcentradorComClientesAtivos();
    void clienteSaiNoMeioDaLinha();
    void pararComClientesEComandoEmAndamento();
    void pararNaoEsperaPorComandoPreso();
    void clientesPermitidosNaPorta_data();
    void clientesPermitidosNaPorta();
    void recusaAvisadaUmaVezPorEndereco();
    void limitePorEnderecoFechaOMaisOcioso();
    void alteracaoEmCursoNaoCedeLugar();
    void umEnderecoNaoTiraOLugarDosOutros_data();
    void umEnderecoNaoTiraOLugarDosOutros();

    void historicoDeCadaResultado_data();
    void historicoDeCadaResultado();
    void precoLidoDiferenteDoPedido();
    void historicoQueFalhaNaoAtrapalha_data();
    void historicoQueFalhaNaoAtrapalha();

private:
    TUltimaAlteracao Ultima();
    void Marcar();
    QString Controle(const QString& ALinha);
    // The server started again keeping its price history in AArquivo.
    void ComHistorico(const QString& AArquivo);

    // Outlives the concentrator object that is connected to it: cleanupTestCase disconnects and
    // releases that one first.
    std::unique_ptr<TEmuladorTeste> FEmulador;
    // Shared with the global Concentrador, which tests empty or switch; this reference keeps the
    // connected object alive meanwhile, so that init can put it back.
    std::shared_ptr<TConcentrador> FConcentrador;
    // The server works on this list by reference, so the list has to exist before the server and
    // go after it. The order of these two members gives that too when a test ends early.
    std::unique_ptr<TListaConexoes> FConnections;
    std::unique_ptr<TServidorComando> FServidor;
    QStringList FAvisos;  // the server's log lines, gathered on this thread
};

void TestesServidor::initTestCase()
{
    // Set before anything reads prices, because the decimal separator of the line protocol follows
    // this setting.
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    FEmulador = std::make_unique<TEmuladorTeste>();
    // The link object goes into the concentrator at construction. This one connection serves the
    // whole run, and the server's commands and the tests' own calls share it.
    FConcentrador = std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSocket>());
    FConcentrador->Conectar(QStringLiteral("127.0.0.1"));
    // A failure here keeps Qt Test from running the tests, which would otherwise each fail for
    // want of a concentrator.
    QVERIFY(FConcentrador->Conectado());
}

void TestesServidor::init()
{
    // Regional settings are changed only here and in the cases before any client thread
    // exists; the client threads read them.
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
    // A test may have left the global without an object or in the middle of a switch; Definir ends
    // both conditions.
    Concentrador.Definir(FConcentrador);
    // The emulator lives across tests, so a delay set by an earlier one would still slow this one
    // down.
    QCOMPARE(Controle(QStringLiteral("atraso 0")), QStringLiteral("OK"));
    Marcar();
    // The list comes first, since the server keeps a reference to it. Port 0 lets the system
    // choose a free port, so a run does not depend on a fixed one being free; clients ask Porta()
    // after the start.
    FConnections = std::make_unique<TListaConexoes>();
    FServidor = std::make_unique<TServidorComando>(*FConnections, 0);
    FServidor->DefinirAlteracaoPreco(&NoConcentrador);
    FAvisos.clear();
    // The signal can come from the server's threads; queued, it reaches FAvisos on this thread
    // while events are processed. An empty FAvisos therefore means just that nothing has been
    // delivered yet, and tests wait or pump events before they count.
    connect(FServidor.get(), &TServidorComando::Aviso, this, [this](const QString& ATexto) { FAvisos.append(ATexto); },
            Qt::QueuedConnection);
    FServidor->Iniciar();
    // The real port is known once listening has begun, so 0 here would mean that the start did not
    // take.
    QVERIFY(FServidor->Porta() != 0);
}

void TestesServidor::cleanup()
{
    FServidor.reset();  // stops and waits for every client thread
    // Checked without waiting: by the time the server is destroyed, each connection must have left
    // the list, or an entry was forgotten along some path of closing.
    QCOMPARE(FConnections->Quantidade(), 0);
    FConnections.reset();
    // For tests that end with the global emptied or pointing at another object, also when they
    // stopped at a failed check.
    Concentrador.Definir(FConcentrador);
}

void TestesServidor::cleanupTestCase()
{
    // The global's reference goes first, so that the reset below drops the one held by this class
    // as well.
    Concentrador.Definir(nullptr);
    // Either condition can be false when initTestCase did not get to its end. Disconnecting comes
    // before the emulator is released, while the other end still exists.
    if (FConcentrador && FConcentrador->Conectado())
        FConcentrador->Desconectar();
    FConcentrador.reset();
    FEmulador.reset();
}

QString TestesServidor::Controle(const QString& ALinha)
{
    // Goes straight to the emulator process and not through the server under test. The commands
    // that set something answer "OK"; "estado" answers with the state as JSON.
    return FEmulador->Controle(ALinha);
}

// Leaves a known last price change in the emulator, so a test sees whether a line reached it.
void TestesServidor::Marcar()
{
    // Sets the answer to success first: an earlier test may have left a refusing code in the
    // emulator, and the marking call below has to succeed.
    QCOMPARE(Controle(QStringLiteral("alterapreco 1")), QStringLiteral("OK"));
    // Made on the concentrator object directly, because the server refuses a price of zero. For
    // the same reason no line sent by a client can produce this mark, and finding ZZ later means
    // that nothing got through.
    QVERIFY(FConcentrador->AlterarPreco(QStringLiteral("ZZ"), 0.0, 0));
}

TUltimaAlteracao TestesServidor::Ultima()
{
    // Callers ask after the reply or the close has come, so the command is finished by then. The
    // JSON starts after the first three characters of the answer. A reply that does not parse
    // gives an empty nozzle, 0 and -1, which fits no expectation.
    const QString estado = Controle(QStringLiteral("estado"));
    const QJsonObject json = QJsonDocument::fromJson(estado.mid(3).toUtf8()).object();
    const QJsonObject ultima = json.value(QStringLiteral("ultimo_alterapreco")).toObject();
    return {ultima.value(QStringLiteral("bico")).toString(), ultima.value(QStringLiteral("preco")).toDouble(),
            ultima.value(QStringLiteral("decimais")).toInt(-1)};
}

// --- the line protocol ----------------------------------------------------------------

void TestesServidor::linhasERespostas_data()
{
    // The values of each row below are streamed in the order of these columns.
    QTest::addColumn<bool>("americano");  // regional settings with '.' as decimal separator
    QTest::addColumn<int>("codigo");       // what the emulated concentrator answers AlteraPreco
    QTest::addColumn<QByteArray>("pedido");
    QTest::addColumn<QByteArray>("resposta");
    QTest::addColumn<bool>("fecha");        // the server ends the connection after the reply bytes
    QTest::addColumn<QString>("ultima");    // last change the concentrator saw: "bico|preco|decimais"

    // Expected last change for lines that must stop inside the server; it is what Marcar leaves
    // behind before each row.
    const QString nenhuma = QStringLiteral("ZZ|0|0");  // the mark: nothing reached the concentrator

    QTest::newRow("sucesso LF") << false << 1 << QByteArray("AlterarPreco|01|4,599|3\n")
                                << QByteArray("AlterarPreco:OK\r\n") << false << QStringLiteral("01|4.599|3");
    // The reply repeats the command in the letter case the client used, and a CR before the LF is
    // taken as part of the line end.
    QTest::newRow("sucesso CR LF, caixa mantida") << false << 1 << QByteArray("alterarPRECO|02|5,1|2\r\n")
                                                  << QByteArray("alterarPRECO:OK\r\n") << false
                                                  << QStringLiteral("02|5.1|2");
    QTest::newRow("maiusculas") << false << 1 << QByteArray("ALTERARPRECO|03|6|0\n")
                                << QByteArray("ALTERARPRECO:OK\r\n") << false << QStringLiteral("03|6|0");
    // Blanks around the price are tolerated, unlike blanks in the command or the decimals, which
    // have rows of their own below.
    QTest::newRow("brancos em volta do preco") << false << 1 << QByteArray("AlterarPreco|01| 4,5 |3\n")
                                               << QByteArray("AlterarPreco:OK\r\n") << false
                                               << QStringLiteral("01|4.5|3");
    // 1,5e1 is 1.5 times 10, so the concentrator must see 15.
    QTest::newRow("expoente no preco") << false << 1 << QByteArray("AlterarPreco|01|1,5e1|2\n")
                                       << QByteArray("AlterarPreco:OK\r\n") << false << QStringLiteral("01|15|2");
    // The nozzle is passed on untrimmed: the two characters blank and 7 arrive as they are. The
    // next row adds a trailing blank, which makes three characters and is refused.
    QTest::newRow("bico com branco passa como veio") << false << 1 << QByteArray("AlterarPreco| 7|1|2\n")
                                                     << QByteArray("AlterarPreco:OK\r\n") << false
                                                     << QStringLiteral(" 7|1|2");
    QTest::newRow("bico de tres caracteres recusado") << false << 1 << QByteArray("AlterarPreco| 7 |1|2\n")
                                                      << QByteArray() << true << nenhuma;
    // Four fields are enough to run the change; x and y are dropped without an error.
    QTest::newRow("campos depois do quarto ignorados") << false << 1 << QByteArray("AlterarPreco|01|2,5|3|x|y\n")
                                                       << QByteArray("AlterarPreco:OK\r\n") << false
                                                       << QStringLiteral("01|2.5|3");
    // Cut down to eight bits, 256 would become 0 and the 258 of the next row 2, both accepted
    // counts of decimals. These rows show that the range is judged on the whole number.
    QTest::newRow("256 decimais recusados") << false << 1 << QByteArray("AlterarPreco|01|4,5|256\n")
                                            << QByteArray() << true << nenhuma;
    QTest::newRow("258 decimais recusados") << false << 1 << QByteArray("AlterarPreco|01|4,5|258\n")
                                            << QByteArray() << true << nenhuma;
    // The lower edge: 0 is the smallest count accepted.
    QTest::newRow("-1 decimais recusados") << false << 1 << QByteArray("AlterarPreco|01|4,5|-1\n")
                                           << QByteArray() << true << nenhuma;
    // The upper edge: 4 decimals still pass, and 5 are refused in precosRecusados.
    QTest::newRow("quatro decimais") << false << 1 << QByteArray("AlterarPreco|01|4,5999|4\n")
                                     << QByteArray("AlterarPreco:OK\r\n") << false << QStringLiteral("01|4.5999|4");
    // Each byte above 0x7F becomes a character of its own when the line is turned into text, so
    // this nozzle is three characters long and not the two it would be as UTF-8.
    QTest::newRow("bytes altos no bico recusados") << false << 1 << QByteArray("AlterarPreco|0\xC3\xA9|4,5|3\n")
                                                   << QByteArray() << true << nenhuma;
    // A refusal by the concentrator is an ordinary reply: its word is sent, the connection stays
    // open, and the emulator did see the change. That sets these rows apart from values refused
    // inside the server.
    QTest::newRow("recusa ErroCodBico") << false << 2 << QByteArray("AlterarPreco|99|4,5|3\n")
                                        << QByteArray("ErroCodBico\r\n") << false << QStringLiteral("99|4.5|3");
    QTest::newRow("recusa ErroString") << false << 0 << QByteArray("AlterarPreco|99|4,5|3\n")
                                       << QByteArray("ErroString\r\n") << false << QStringLiteral("99|4.5|3");
    QTest::newRow("recusa ErroTimeout") << false << 4 << QByteArray("AlterarPreco|99|4,5|3\r\n")
                                        << QByteArray("ErroTimeout\r\n") << false << QStringLiteral("99|4.5|3");
    // A code without a word of its own still gets a reply, an empty line, so a client that counts
    // replies stays in step.
    QTest::newRow("recusa sem palavra") << false << 7 << QByteArray("AlterarPreco|99|4,5|3\n")
                                        << QByteArray("\r\n") << false << QStringLiteral("99|4.5|3");
    // The command has to match apart from letter case; a blank before or after it makes an unknown
    // command, answered with an empty line.
    QTest::newRow("brancos antes do comando") << false << 1 << QByteArray(" AlterarPreco|01|4,5|3\n")
                                              << QByteArray("\r\n") << false << nenhuma;
    QTest::newRow("brancos depois do comando") << false << 1 << QByteArray("AlterarPreco |01|4,5|3\n")
                                               << QByteArray("\r\n") << false << nenhuma;
    // The high byte turns into a replacement character, so the name no longer matches; it is not
    // folded to the nearest letter.
    QTest::newRow("byte alto no comando") << false << 1 << QByteArray("AlterarPre\xE7o|01|4,5|3\n")
                                          << QByteArray("\r\n") << false << nenhuma;
    QTest::newRow("linha vazia LF") << false << 1 << QByteArray("\n") << QByteArray("\r\n") << false << nenhuma;
    QTest::newRow("linha vazia CR LF") << false << 1 << QByteArray("\r\n") << QByteArray("\r\n") << false << nenhuma;
    QTest::newRow("so a barra") << false << 1 << QByteArray("|\n") << QByteArray("\r\n") << false << nenhuma;
    QTest::newRow("outro comando") << false << 1 << QByteArray("LerPreco|01\n") << QByteArray("\r\n") << false
                                   << nenhuma;
    QTest::newRow("so o comando") << false << 1 << QByteArray("AlterarPreco\n") << QByteArray("\r\n") << false
                                  << nenhuma;
    // A known command with too few fields is answered with an empty line and the connection stays
    // open.
    QTest::newRow("tres campos") << false << 1 << QByteArray("AlterarPreco|01|4,5\n") << QByteArray("\r\n")
                                 << false << nenhuma;
    // The number of fields is checked before any conversion: abc would end the connection if the
    // price were read first.
    QTest::newRow("tres campos sem conversao") << false << 1 << QByteArray("AlterarPreco|01|abc\n")
                                               << QByteArray("\r\n") << false << nenhuma;
    // Four lines in one packet: a change, an empty line, an unknown command and another change.
    // The replies are OK, empty, empty, OK, in that order, and the last change seen is the fourth
    // line's.
    QTest::newRow("varias linhas de uma vez") << false << 1
                                              << QByteArray("AlterarPreco|01|1|1\n\nOutro\r\nalterarpreco|04|2|2\n")
                                              << QByteArray("AlterarPreco:OK\r\n\r\n\r\nalterarpreco:OK\r\n")
                                              << false << QStringLiteral("04|2|2");
    // Only LF ends a line. Everything up to the first bar, the CR included, is the command here,
    // so it is unknown and the change after the CR does not run.
    QTest::newRow("CR no meio nao termina a linha") << false << 1 << QByteArray("Outro\rAlterarPreco|01|4|4\n")
                                                    << QByteArray("\r\n") << false << nenhuma;
    // Conversion errors end the connection without a reply.
    QTest::newRow("ponto no Brasil") << false << 1 << QByteArray("AlterarPreco|01|4.599|3\n") << QByteArray()
                                     << true << nenhuma;
    // A point is no digit separator for the server, so 1.234,5 is an error and is not read as
    // 1234.5.
    QTest::newRow("milhar no Brasil") << false << 1 << QByteArray("AlterarPreco|01|1.234,5|3\n") << QByteArray()
                                      << true << nenhuma;
    QTest::newRow("preco vazio") << false << 1 << QByteArray("AlterarPreco|01||3\n") << QByteArray() << true
                                 << nenhuma;
    // The decimals are read as a whole number, so 3,0 is an error even though its value is 3.
    QTest::newRow("decimais nao inteiro") << false << 1 << QByteArray("AlterarPreco|01|4,5|3,0\n") << QByteArray()
                                          << true << nenhuma;
    QTest::newRow("decimais com branco") << false << 1 << QByteArray("AlterarPreco|01|4,5| 3\n") << QByteArray()
                                         << true << nenhuma;
    // One CR before the LF is removed and the other stays at the end of the last field, which then
    // does not read as a number.
    QTest::newRow("CR a mais vai para os decimais") << false << 1 << QByteArray("AlterarPreco|01|4,5|3\r\r\n")
                                                    << QByteArray() << true << nenhuma;
    // 4294967298 is 2 to the 32nd plus 2; cut to 32 bits it would be 2, an accepted count.
    QTest::newRow("decimais fora de 32 bits") << false << 1 << QByteArray("AlterarPreco|01|4,5|4294967298\n")
                                              << QByteArray() << true << nenhuma;
    // The good line before the bad one runs and its reply is delivered before the close; the
    // second nozzle does not show up at the concentrator.
    QTest::newRow("erro depois de uma linha boa") << false << 1
                                                  << QByteArray("AlterarPreco|05|1|1\nAlterarPreco|06|x|1\n")
                                                  << QByteArray("AlterarPreco:OK\r\n") << true
                                                  << QStringLiteral("05|1|1");
    // With the United States settings the roles swap: the point is read as the decimal separator
    // and, in the next row, the comma ends the connection.
    QTest::newRow("ponto nos EUA") << true << 1 << QByteArray("AlterarPreco|01|4.599|3\n")
                                   << QByteArray("AlterarPreco:OK\r\n") << false << QStringLiteral("01|4.599|3");
    QTest::newRow("virgula nos EUA") << true << 1 << QByteArray("AlterarPreco|01|4,599|3\n") << QByteArray()
                                     << true << nenhuma;

    // The 16384-byte limit, CR included, LF not.
    const QByteArray x16384(TamanhoMaximoLinha, 'x');
    // Exactly at the limit: accepted, and answered like any unknown command.
    QTest::newRow("16384 bytes") << false << 1 << x16384 + "\n" << QByteArray("\r\n") << false << nenhuma;
    // 16383 bytes and a CR make 16384, still at the limit.
    QTest::newRow("16383 bytes e CR") << false << 1 << x16384.left(16383) + "\r\n" << QByteArray("\r\n") << false
                                      << nenhuma;
    QTest::newRow("16385 bytes") << false << 1 << x16384 + "x\n" << QByteArray() << true << nenhuma;
    // The CR counts: 16384 bytes and a CR make 16385, one too many.
    QTest::newRow("16384 bytes e CR") << false << 1 << x16384 + "\r\n" << QByteArray() << true << nenhuma;
    // No LF is sent, so the server has to close as soon as the limit is passed, without waiting
    // for the end of the line.
    QTest::newRow("16385 bytes sem LF") << false << 1 << x16384 + "x" << QByteArray() << true << nenhuma;
    // Ends with a bar so that the padding becomes a fifth field, which is ignored. These are 23
    // bytes, so 16361 bytes of padding bring the line to exactly 16384.
    const QByteArray comando("AlterarPreco|08|3,25|3|");
    QTest::newRow("comando de 16384 bytes") << false << 1
                                            << comando + QByteArray(TamanhoMaximoLinha - comando.size(), 'y') + "\n"
                                            << QByteArray("AlterarPreco:OK\r\n") << false
                                            << QStringLiteral("08|3.25|3");
    // The same 16384 bytes and a CR. Its first four fields are complete, yet the change must not
    // run: the length is judged before the content.
    QTest::newRow("comando de 16385 bytes") << false << 1
                                            << comando + QByteArray(TamanhoMaximoLinha - comando.size(), 'y')
                                                   + "\r\n"
                                            << QByteArray() << true << nenhuma;
}

void TestesServidor::linhasERespostas()
{
    QFETCH(bool, americano);
    QFETCH(int, codigo);
    QFETCH(QByteArray, pedido);
    QFETCH(QByteArray, resposta);
    QFETCH(bool, fecha);
    QFETCH(QString, ultima);

    // Set before this row's client connects, since the server's threads read the settings while
    // serving; init puts Brazil back before the next row.
    if (americano)
        TConfiguracaoRegional::Definir(TConfiguracaoRegional::EstadosUnidos());
    QCOMPARE(Controle(QStringLiteral("alterapreco %1").arg(codigo)), QStringLiteral("OK"));

    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());
    cliente.Enviar(pedido);
    // With a close expected, the bytes are collected up to the end of the connection, so a reply
    // sent where none belongs would show up too.
    if (fecha) {
        QByteArray recebido;
        QVERIFY2(cliente.EsperarFechamento(&recebido), "the server kept the connection open");
        QCOMPARE(recebido, resposta);
    } else {
        QCOMPARE(cliente.Receber(resposta.size()), resposta);
        // Still open, and nothing more came: the next line gets just its own reply.
        cliente.Enviar("\n");
        // Left-over bytes of the first reply would stand in front of this one and make the
        // comparison fail.
        QCOMPARE(cliente.Linha(), QByteArray("\r\n"));
    }

    const QStringList esperada = ultima.split(u'|');
    const TUltimaAlteracao vista = Ultima();
    QCOMPARE(vista.Bico, esperada[0]);
    QCOMPARE(vista.Preco, esperada[1].toDouble());
    QCOMPARE(vista.Decimais, esperada[2].toInt());

    // One failing client never takes the server with it.
    TClienteTeste outro(FServidor->Porta());
    QVERIFY(outro.Conectado());
    outro.Enviar("Outro\n");
    QCOMPARE(outro.Linha(), QByteArray("\r\n"));
}

void TestesServidor::resultadoDeProcessarComando()
{
    // Calls the function without a socket to pin down its two results apart from each other. True
    // does not mean that there is reply text: an unknown command gives true with an empty reply,
    // while an incomplete one gives false, and a refusal gives false together with its word.
    const struct {
        const char* linha;
        int codigo;
        bool resultado;
        const char* resposta;
    } casos[] = {
        {"", 1, false, ""},
        {"Outro", 1, true, ""},
        {"|", 1, true, ""},
        {"AlterarPreco|01", 1, false, ""},
        {"aLTERARpRECO|01|4,5|3", 1, true, "aLTERARpRECO:OK"},
        {"AlterarPreco|01|4,5|3", 5, false, "ErroResposta"},
        {"AlterarPreco|01|4,5|3", 9, false, ""},
    };
    for (const auto& caso : casos) {
        QCOMPARE(Controle(QStringLiteral("alterapreco %1").arg(caso.codigo)), QStringLiteral("OK"));
        // Starts with rubbish so that a path that leaves the reply untouched is noticed instead of
        // passing as an empty one.
        QString resposta = QStringLiteral("lixo");
        QCOMPARE(ProcessarComando(QString::fromLatin1(caso.linha), resposta, NoConcentrador), caso.resultado);
        QCOMPARE(resposta, QString::fromLatin1(caso.resposta));
    }
    QString resposta;
    // Unreadable values leave the function as an exception, not as a return value; over the socket
    // the same lines show as a connection closed without a reply.
    QVERIFY_THROWS_EXCEPTION(EErroConversao,
                             ProcessarComando(QStringLiteral("AlterarPreco|01|4.5|3"), resposta, NoConcentrador));
    QVERIFY_THROWS_EXCEPTION(EErroConversao,
                             ProcessarComando(QStringLiteral("AlterarPreco|01|4,5|"), resposta, NoConcentrador));
}

void TestesServidor::respostaEmAsciiDeSeteBits()
{
    // The CR LF is added even to an empty reply, which is why clients get exactly two bytes for an
    // unknown command.
    QCOMPARE(LinhaDeResposta(QString()), QByteArray("\r\n"));
    // Characters above U+007F become a question mark; U+007F itself is still seven bits and goes
    // out as it is.
    QCOMPARE(LinhaDeResposta(QStringLiteral("Preço\u00FF\u007F")), QByteArray("Pre?o?\x7F\r\n"));
    // The emoji is two UTF-16 units but gives a single question mark. The literal is split before
    // the b because b is a hexadecimal digit and would be read as part of the escape.
    QCOMPARE(LinhaDeResposta(QString::fromUtf8("a\xF0\x9F\x98\x80" "b")), QByteArray("a?b\r\n"));
    // The opposite direction: each byte from 0x80 up becomes one replacement character, so the
    // number of characters equals the number of bytes.
    QCOMPARE(TextoDaLinha(QByteArray("A\x7F\x80\xFF", 4)), QStringLiteral("A\u007F\uFFFD\uFFFD"));
}

void TestesServidor::semConcentradorOuEmSubstituicao()
{
    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());

    // With no object at all the change is answered with an empty line and the connection stays
    // open: the same client is used to the end of the test.
    Concentrador.Definir(nullptr);
    cliente.Enviar("AlterarPreco|01|4,5|3\n");
    QCOMPARE(cliente.Linha(), QByteArray("\r\n"));

    Concentrador.Definir(FConcentrador);
    // During a switch a command does not run, even though an object was set just before; it gets
    // the same empty line instead of waiting for the switch to end.
    Concentrador.IniciarSubstituicao();
    cliente.Enviar("AlterarPreco|01|4,5|3\n");
    QCOMPARE(cliente.Linha(), QByteArray("\r\n"));
    QCOMPARE(Ultima().Bico, QStringLiteral("ZZ"));

    // Definir ends the switch, and the next command runs at once on the new object.
    Concentrador.Definir(FConcentrador);
    cliente.Enviar("AlterarPreco|01|4,5|3\n");
    QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    QCOMPARE(Ultima().Bico, QStringLiteral("01"));
}

void TestesServidor::linhaLongaDemaisFechaSoAquelaConexao()
{
    // Two clients at once, so that the effect of the overlong line on the other connection can be
    // seen.
    TClienteTeste a(FServidor->Porta());
    TClienteTeste b(FServidor->Porta());
    QVERIFY(a.Conectado() && b.Conectado());
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 2; }, EsperaMs));

    // A long line sent in pieces: the limit holds across reads.
    for (int i = 0; i < 16; ++i)
        b.Enviar(QByteArray(1024, 'x'));
    a.Enviar("AlterarPreco|01|1|1\n");
    QCOMPARE(a.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    // The 16 pieces above add up to 16384 bytes, exactly the limit and still without an LF; this
    // byte is the one that passes it.
    b.Enviar("x");
    QByteArray recebido;
    QVERIFY(b.EsperarFechamento(&recebido));
    QVERIFY(recebido.isEmpty());
    // Down to one and not to zero: only the offending connection leaves the list.
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 1; }, EsperaMs));

    a.Enviar("AlterarPreco|02|2|2\n");
    QCOMPARE(a.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    TClienteTeste c(FServidor->Porta());
    c.Enviar("\n");
    QCOMPARE(c.Linha(), QByteArray("\r\n"));
}

void TestesServidor::escutaEmIpv4EIpv6()
{
    TClienteTeste v4(FServidor->Porta(), QHostAddress(QHostAddress::LocalHost));
    QVERIFY(v4.Conectado());
    // The client is connected as soon as the system finishes the handshake, which can be before
    // the server has entered it in the list, so the list is waited for.
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 1; }, EsperaMs));
    // An IPv4 client must be listed in plain dotted form and not as an IPv6-mapped address.
    QCOMPARE(FConnections->IPs(), QStringList{QStringLiteral("127.0.0.1")});
    v4.Enviar("AlterarPreco|01|1|1\n");
    QCOMPARE(v4.Linha(), QByteArray("AlterarPreco:OK\r\n"));

    // Only where the machine has IPv6 loopback at all.
    QTcpServer sonda;
    // A probe of its own, because a failed connection to the server could not tell a missing IPv6
    // from a server that does not listen on it. The IPv4 part has already been checked when this
    // skips.
    if (!sonda.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0))
        QSKIP("no IPv6 on this machine");
    sonda.close();
    TClienteTeste v6(FServidor->Porta(), QHostAddress(QHostAddress::LocalHostIPv6));
    QVERIFY(v6.Conectado());
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 2; }, EsperaMs));
    QCOMPARE(FConnections->IPs(), (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("::1")}));
    v6.Enviar("AlterarPreco|01|1|1\n");
    QCOMPARE(v6.Linha(), QByteArray("AlterarPreco:OK\r\n"));
}

void TestesServidor::portaOcupada()
{
    TListaConexoes lista;
    // Takes the port the running server holds, with a list of its own so that the first server's
    // list is not touched.
    TServidorComando segundo(lista, FServidor->Porta());
    segundo.DefinirAlteracaoPreco(&NoConcentrador);
    // The start must report the taken port as EErro and leave the server not listening, rather
    // than appear to run.
    QVERIFY_THROWS_EXCEPTION(EErro, segundo.Iniciar());
    QVERIFY(!segundo.Escutando());
}

// Clients on their own threads, each with its own nozzle and its own letter case, so a
// reply that went to the wrong client shows.
void TestesServidor::muitosClientesAoMesmoTempo()
{
    constexpr int Clientes = 16;
    constexpr int Comandos = 150;
    const quint16 porta = FServidor->Porta();
    // One slot per thread, sized before any thread starts. Each thread writes its own slot and
    // this thread reads them after wait(), so no lock is needed.
    std::vector<QString> erros(Clientes);
    std::vector<QThread*> threads;
    for (int n = 0; n < Clientes; ++n) {
        threads.push_back(QThread::create([n, porta, &erros] {
            QByteArray nome("alterarpreco");
            // The bits of n choose the letters in upper case: 5 is binary 101, so letters 0 and 2
            // change and the name is AlTerarpreco. 16 clients need just four of the twelve bits.
            for (int bit = 0; bit < 12; ++bit)
                if (n & (1 << bit))
                    nome[bit] = static_cast<char>(nome[bit] - 'a' + 'A');
            // Made inside the thread so that it belongs to it; the blocking waits of the socket do
            // the work, since this thread runs no event loop.
            QTcpSocket s;
            s.connectToHost(QHostAddress(QHostAddress::LocalHost), porta);
            if (!s.waitForConnected(EsperaMs)) {
                erros[n] = QStringLiteral("no connection");
                return;
            }
            for (int i = 0; i < Comandos; ++i) {
                // Every third line is not a command: its empty reply must not be mixed up either.
                const bool vazio = i % 3 == 2;
                // Client 3 in round 4 asks for nozzle 3 at 4,5 with 2 decimals. The ,5 keeps the
                // price of round 0 above zero, which the server would refuse.
                const QByteArray pedido = vazio ? QByteArray("Outro|" + QByteArray::number(n) + "\n")
                                                : nome + "|" + QByteArray::number(n) + "|" + QByteArray::number(i)
                                                      + ",5|2\n";
                const QByteArray esperado = vazio ? QByteArray("\r\n") : nome + ":OK\r\n";
                s.write(pedido);
                // A reply may come in pieces, so this waits for a whole line. A timeout or a close
                // ends the loop, and the incomplete line then fails the comparison below.
                while (!s.canReadLine() && s.waitForReadyRead(EsperaMs)) {
                }
                const QByteArray linha = s.readLine();
                if (linha != esperado) {
                    // Percent-encoded so that a CR, an LF or a stray byte can be read in the
                    // message.
                    erros[n] = QStringLiteral("line %1: %2").arg(i).arg(QString::fromLatin1(linha.toPercentEncoding()));
                    return;
                }
            }
        }));
    }
    for (QThread* t : threads)
        t->start();
    // Meanwhile the main thread uses the same concentrator object, as the price query does.
    int consultas = 0;
    // The condition does work of its own: each turn reads a price through the shared object,
    // competing with the clients' changes, until all threads have ended.
    const bool terminaram = QTest::qWaitFor([&] {
        FConcentrador->LerPrecoPorLitro(QStringLiteral("01"));
        ++consultas;
        for (QThread* t : threads)
            if (!t->isFinished())
                return false;
        return true;
    }, 120000);
    // Joined before any check, because QVERIFY returns from the function and the threads write
    // into erros. This also holds when the limit above ran out: the socket waits in the threads
    // are bounded, so they come to an end.
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    QVERIFY(terminaram);
    for (int n = 0; n < Clientes; ++n)
        QVERIFY2(erros[n].isEmpty(), qPrintable(QStringLiteral("client %1: %2").arg(n).arg(erros[n])));
    // Makes sure that the two uses really overlapped with at least one price query.
    QVERIFY(consultas > 0);
}

// The main thread replaces and releases concentrator objects while clients send commands:
// a command runs on a live object or, during the switch, not at all.
void TestesServidor::substituicaoDoConcentradorComClientesAtivos()
{
    constexpr int Clientes = 6;
    const quint16 porta = FServidor->Porta();
    // Read by the client threads in each round and set once by this one.
    std::atomic<bool> parar{false};
    std::atomic<int> ok{0}, vazias{0};
    std::vector<QString> erros(Clientes);
    std::vector<QThread*> threads;
    for (int n = 0; n < Clientes; ++n) {
        // Captures everything by reference except n, which changes with the loop; the other
        // variables outlive the threads, which are joined below.
        threads.push_back(QThread::create([&, n] {
            QTcpSocket s;
            s.connectToHost(QHostAddress(QHostAddress::LocalHost), porta);
            if (!s.waitForConnected(EsperaMs)) {
                erros[n] = QStringLiteral("no connection");
                return;
            }
            while (!parar.load()) {
                s.write("AlterarPreco|01|4,5|3\n");
                while (!s.canReadLine() && s.waitForReadyRead(EsperaMs)) {
                }
                const QByteArray linha = s.readLine();
                // Two answers are legitimate: the change ran, or a switch was under way and it did
                // not. Anything else, a refusal word or a broken line included, ends this client
                // with an error.
                if (linha == "AlterarPreco:OK\r\n")
                    ++ok;
                else if (linha == "\r\n")
                    ++vazias;
                else {
                    erros[n] = QString::fromLatin1(linha.toPercentEncoding());
                    return;
                }
            }
        }));
    }
    for (QThread* t : threads)
        t->start();
    for (int troca = 0; troca < 200; ++troca) {
        // From here to Definir no command may start. Events are processed both inside and outside
        // the switch, so that clients meet both states.
        Concentrador.IniciarSubstituicao();
        QCoreApplication::processEvents();
        // Each new object over its own link object; the library's one link stays open.
        Concentrador.Definir(std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSocket>()));
        QCoreApplication::processEvents();
        // At rounds 0, 50, 100 and 150 the loop pauses with an object in place, which gives the
        // clients time for changes that succeed.
        if (troca % 50 == 0)
            QTest::qWait(20);
    }
    // More than 30 successes in total, five per client on average. The wait comes after the last
    // switch, so the clients may still be working on the final object.
    QVERIFY(QTest::qWaitFor([&] { return ok.load() > Clientes * 5; }, 60000));
    parar = true;
    // The threads end after their current round trip; the wait turns events meanwhile.
    QVERIFY(QTest::qWaitFor([&] {
        for (QThread* t : threads)
            if (!t->isFinished())
                return false;
        return true;
    }, 60000));
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    for (int n = 0; n < Clientes; ++n)
        QVERIFY2(erros[n].isEmpty(), qPrintable(erros[n]));
    // How many commands fall into a switch depends on timing, so the counts are reported and not
    // checked.
    qInfo("%d changes, %d not run during a switch", ok.load(), vazias.load());
}

// Prices a pump must never get are refused like an unreadable number: no reply, the
// connection ends, nothing reaches the concentrator; and the refusal is logged.
void TestesServidor::precosRecusados_data()
{
    QTest::addColumn<QByteArray>("pedido");
    QTest::addColumn<bool>("recusado");

    // The sign alone is enough for a refusal, although -5,99 reads as a number.
    QTest::newRow("negativo") << QByteArray("AlterarPreco|01|-5,99|3\n") << true;
    QTest::newRow("zero") << QByteArray("AlterarPreco|01|0|3\n") << true;
    // Minus zero compares equal to zero and must be caught with it.
    QTest::newRow("zero negativo") << QByteArray("AlterarPreco|01|-0|3\n") << true;
    QTest::newRow("zero com decimais") << QByteArray("AlterarPreco|01|0,000|2\n") << true;
    // With 3 decimals the price is scaled by 1000, and 1e308 times 1000 exceeds the largest
    // double. 1e300 gives 1e303, which still fits and is accepted further down.
    QTest::newRow("1e308 com 3 decimais") << QByteArray("AlterarPreco|01|1e308|3\n") << true;
    QTest::newRow("1e308 com 256 decimais") << QByteArray("AlterarPreco|01|1e308|256\n") << true;
    // Zero at its own decimals, decimals no display shows, nozzles no concentrator has.
    QTest::newRow("zero aos seus decimais") << QByteArray("AlterarPreco|01|0,0001|2\n") << true;
    // 0,004 with 2 decimals is 0.4 hundredths and rounds to 0, so the pump would show a free price
    // although the number itself is positive.
    QTest::newRow("arredonda para zero") << QByteArray("AlterarPreco|01|0,004|2\n") << true;
    // Cut to eight bits, -253 would be 3, a count that is accepted; the sign has to be judged
    // first.
    QTest::newRow("decimais negativos") << QByteArray("AlterarPreco|01|4,599|-253\n") << true;
    QTest::newRow("cinco decimais") << QByteArray("AlterarPreco|01|4,599|5\n") << true;
    QTest::newRow("bico vazio") << QByteArray("AlterarPreco||4,599|3\n") << true;
    QTest::newRow("bico de tres caracteres") << QByteArray("AlterarPreco|001|4,599|3\n") << true;
    // The neighbour of 0,004: half a hundredth rounds up to 1 and passes, so the edge lies between
    // these two rows.
    QTest::newRow("meio centavo arredonda para um") << QByteArray("AlterarPreco|01|0,005|2\n") << false;
    QTest::newRow("1e300 com 3 decimais") << QByteArray("AlterarPreco|01|1e300|3\n") << false;
    // One unit of the last decimal, the smallest price 3 decimals can show.
    QTest::newRow("o menor positivo") << QByteArray("AlterarPreco|01|0,001|3\n") << false;
}

void TestesServidor::precosRecusados()
{
    QFETCH(QByteArray, pedido);
    QFETCH(bool, recusado);

    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());
    cliente.Enviar(pedido);
    if (recusado) {
        QByteArray recebido;
        QVERIFY2(cliente.EsperarFechamento(&recebido), "the server kept the connection open");
        QVERIFY(recebido.isEmpty());
        // Asked after the close, so the server had already decided about the line; the mark still
        // being there shows that the concentrator saw nothing.
        QCOMPARE(Ultima().Bico, QStringLiteral("ZZ"));
        // The notice is queued to this thread and may come after the close, so it is waited for
        // separately.
        QVERIFY(QTest::qWaitFor([&] { return !FAvisos.isEmpty(); }, EsperaMs));
        QCOMPARE(FAvisos.size(), 1);
        // The third field as the client typed it. The log has to quote this text, not a number
        // formatted again, so that 0,000 or 1e308 can be recognised.
        const QString preco = QString::fromLatin1(pedido.split('|').at(2));
        QVERIFY2(FAvisos[0].contains(QStringLiteral("preço recusado")) && FAvisos[0].contains(preco)
                     && FAvisos[0].contains(QStringLiteral("127.0.0.1")),
                 qPrintable(FAvisos[0]));
    } else {
        QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
        QCOMPARE(Ultima().Bico, QStringLiteral("01"));
        // Accepted prices leave no line, so the log is not filled by ordinary changes.
        QVERIFY(FAvisos.isEmpty());
    }
}

// A client that closes its sending side right after its lines still gets every reply, in
// order, and then the end of the connection.
void TestesServidor::meiaConexaoRecebeTodasAsRespostas_data()
{
    QTest::addColumn<int>("atraso");  // ms the emulated concentrator takes per price change
    QTest::addColumn<QByteArray>("pedido");
    QTest::addColumn<QByteArray>("resposta");
    QTest::addColumn<QString>("ultimo");  // nozzle of the last change the concentrator saw

    // Two changes with an unknown command and an empty line between them, to check that the
    // replies keep the order of the lines when fast and slow ones are mixed.
    const QByteArray rajada("AlterarPreco|01|1|1\nOutro\n\nalterarpreco|02|2,5|2\n");
    const QByteArray respostas("AlterarPreco:OK\r\n\r\n\r\nalterarpreco:OK\r\n");
    QTest::newRow("rajada") << 0 << rajada << respostas << QStringLiteral("02");
    // At 300 ms per change the client's end of sending is seen long before the last reply is
    // ready, so the server must keep the connection until the queue is empty.
    QTest::newRow("rajada, concentrador lento") << 300 << rajada << respostas << QStringLiteral("02");
    // The end of sending does not stand in for an LF: nozzle 05 gets no reply and does not reach
    // the concentrator.
    QTest::newRow("ultima linha sem LF fica sem resposta")
        << 0 << QByteArray("AlterarPreco|04|1|1\nAlterarPreco|05|1|1") << QByteArray("AlterarPreco:OK\r\n")
        << QStringLiteral("04");
    // The unreadable price ends the connection after the reply to the line before it; the line
    // after it is not answered.
    QTest::newRow("erro encerra depois das respostas anteriores")
        << 0 << QByteArray("AlterarPreco|06|1|1\nAlterarPreco|07|x|1\nOutro\n") << QByteArray("AlterarPreco:OK\r\n")
        << QStringLiteral("06");
    // A client that sends nothing and closes its side must be released as well, without a byte.
    QTest::newRow("nada enviado") << 0 << QByteArray() << QByteArray() << QStringLiteral("ZZ");
}

void TestesServidor::meiaConexaoRecebeTodasAsRespostas()
{
    QFETCH(int, atraso);
    QFETCH(QByteArray, pedido);
    QFETCH(QByteArray, resposta);
    QFETCH(QString, ultimo);

    // Set before the client connects; init brings the delay back to 0 for the next row.
    QCOMPARE(Controle(QStringLiteral("atraso %1").arg(atraso)), QStringLiteral("OK"));
    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());
    cliente.Enviar(pedido);
    cliente.EncerrarEnvio();
    QByteArray recebido;
    // The client has shut just its sending side, so this end of the connection has to come from
    // the server.
    QVERIFY2(cliente.EsperarFechamento(&recebido), "the server did not end the connection");
    QCOMPARE(recebido, resposta);
    QCOMPARE(Ultima().Bico, ultimo);
    // The place in the list is given back too, not just the socket closed.
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 0; }, EsperaMs));
}

// Over the bound a new connection is closed at once; the log hears of it once, not per
// connection; a place freed is taken again.
void TestesServidor::limiteDeClientes()
{
    TListaConexoes lista;
    // A server of its own beside the one from init, because the bound is set before the start.
    TServidorComando servidor(lista, 0);
    servidor.DefinirAlteracaoPreco(&NoConcentrador);
    servidor.DefinirLimiteClientes(3);
    QStringList avisos;
    connect(&servidor, &TServidorComando::Aviso, this, [&](const QString& ATexto) { avisos.append(ATexto); },
            Qt::QueuedConnection);
    servidor.Iniciar();

    // Held by pointer because a client contains a QObject, which can be neither copied nor moved.
    std::vector<std::unique_ptr<TClienteTeste>> dentro;
    for (int i = 0; i < 3; ++i) {
        dentro.push_back(std::make_unique<TClienteTeste>(servidor.Porta()));
        QVERIFY(dentro.back()->Conectado());
    }
    // The bound counts connections the server has taken in, so the three must be in the list
    // before a fourth is tried.
    QVERIFY(QTest::qWaitFor([&] { return lista.Quantidade() == 3; }, EsperaMs));

    for (int i = 0; i < 3; ++i) {
        TClienteTeste fora(servidor.Porta());
        // The line is sent on purpose: it must not be answered even if it reaches the server
        // before the close.
        fora.Enviar("Outro\n");
        QByteArray recebido;
        QVERIFY2(fora.EsperarFechamento(&recebido), "a client over the limit was kept");
        QVERIFY(recebido.isEmpty());
    }
    QVERIFY(QTest::qWaitFor([&] { return !avisos.isEmpty(); }, EsperaMs));
    // Delivers notices that are still queued, so that a count of 1 after three refusals means
    // something.
    QCoreApplication::processEvents();
    QCOMPARE(avisos.size(), 1);
    QVERIFY2(avisos[0].contains(QStringLiteral("limite de 3 clientes")), qPrintable(avisos[0]));

    // The clients inside are served as before.
    for (auto& cliente : dentro) {
        cliente->Enviar("AlterarPreco|01|1|1\n");
        QCOMPARE(cliente->Linha(), QByteArray("AlterarPreco:OK\r\n"));
    }
    // Frees one place; the count has to fall to 2 before the next client tries, or that one could
    // still meet a full server.
    dentro.front()->Fechar();
    QVERIFY(QTest::qWaitFor([&] { return lista.Quantidade() == 2; }, EsperaMs));
    TClienteTeste novo(servidor.Porta());
    novo.Enviar("Outro\n");
    QCOMPARE(novo.Linha(), QByteArray("\r\n"));
    servidor.Parar();
}

// Accepting and serving need nothing of the thread that made the server: here it is
// blocked (no events pumped) while a client connects and gets its replies.
void TestesServidor::atendeComAThreadPrincipalParada()
{
    const quint16 porta = FServidor->Porta();
    QByteArray respostas;
    QThread* cliente = QThread::create([porta, &respostas] {
        QTcpSocket s;
        s.connectToHost(QHostAddress(QHostAddress::LocalHost), porta);
        if (!s.waitForConnected(EsperaMs))
            return;
        s.write("Outro\nAlterarPreco|09|1|1\n");
        // Collects until both line ends have come. The thread writes respostas and this one reads
        // it after wait(), so the two do not touch it at the same time.
        while (respostas.count('\n') < 2 && s.waitForReadyRead(EsperaMs))
            respostas += s.readAll();
    });
    cliente->start();
    // QThread::wait blocks without processing events, which is the condition under test: whatever
    // the server needed from this thread's event loop would hold the client up here.
    const bool terminou = cliente->wait(QDeadlineTimer(30000));
    if (!terminou)
        QCoreApplication::processEvents();  // let it finish before it is released
    cliente->wait();
    delete cliente;
    QVERIFY(terminou);
    QCOMPARE(respostas, QByteArray("\r\nAlterarPreco:OK\r\n"));
}

#ifndef Q_OS_WIN
namespace {

// The lowest descriptor number free now: the next one the system hands out.
int ProximoDescritor()
{
    // POSIX gives dup the lowest free number, and closing it again leaves that number free. Other
    // threads may take it in between, so the caller checks afterwards that nothing is left.
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

}  // namespace

// Out of descriptors the server cannot accept; it says so once, serves the clients it has,
// and accepts again as soon as descriptors are free, instead of ending the program.
void TestesServidor::descritoresEsgotados()
{
    // Taken in while descriptors are still available; it shows later that existing connections are
    // served during the shortage.
    TClienteTeste dentro(FServidor->Porta());
    QVERIFY(dentro.Conectado());
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 1; }, EsperaMs));

    // Sockets made while there is room, connected once there is none.
    constexpr int Esperando = 5;
    // Connecting needs no new descriptor, so sockets made now can still connect when the limit has
    // been lowered.
    int sockets[Esperando];
    for (int& s : sockets) {
        s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(s >= 0);
    }
    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit baixo = original;
    // The limit is one more than the highest number allowed. With every number below the next free
    // one in use, setting it to that number leaves none to hand out.
    baixo.rlim_cur = static_cast<rlim_t>(ProximoDescritor());
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &baixo), 0);
    // Puts the limit back on each way out, a failed check included; otherwise later tests would
    // run without descriptors.
    const auto restaurar = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &original); });
    // Confirms that the shortage is real before the server is judged by it.
    QVERIFY(::dup(0) < 0 && errno == EMFILE);

    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_port = htons(FServidor->Porta());
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // These succeed although the server cannot accept: the system completes the handshake and
    // keeps the connections in the listening queue.
    for (int s : sockets)
        QCOMPARE(::connect(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);

    QVERIFY2(QTest::qWaitFor([&] { return !FAvisos.isEmpty(); }, EsperaMs), "no notice of the accept error");
    QVERIFY2(FAvisos[0].contains(QStringLiteral("erro ao aceitar")), qPrintable(FAvisos[0]));
    // None of the five could be taken in, and the client already inside was not dropped to make
    // room.
    QCOMPARE(FConnections->Quantidade(), 1);
    dentro.Enviar("AlterarPreco|01|1|1\n");
    QCOMPARE(dentro.Linha(), QByteArray("AlterarPreco:OK\r\n"));

    ::setrlimit(RLIMIT_NOFILE, &original);
    // The five waiting connections are taken from the queue without the clients trying again: one
    // from before and five new ones make six.
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 1 + Esperando; }, EsperaMs));
    for (int s : sockets) {
        // A blocking socket has no qWaitFor, so this keeps a missing reply from hanging the test
        // for good.
        const timeval limite{10, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the test program.
        QCOMPARE(::send(s, "Outro\n", 6, MSG_NOSIGNAL), 6);
        char resposta[2] = {};
        // Waits for both bytes, since a reply of two bytes may come in two pieces.
        QCOMPARE(::recv(s, resposta, sizeof resposta, MSG_WAITALL), 2);
        QCOMPARE(QByteArray(resposta, 2), QByteArray("\r\n"));
        ::close(s);
    }
    // Every notice was about accepting; the rest were held back.
    for (const QString& aviso : std::as_const(FAvisos))
        QVERIFY2(aviso.contains(QStringLiteral("erro ao aceitar")), qPrintable(aviso));
}

namespace {

// Context switches, voluntary and not, of this process's threads with the given name.
long long TrocasDeContexto(const QByteArray& ANome)
{
    // Adds up over the threads that share the name, as there may be several, and gives -1 when
    // /proc cannot be read.
    long long total = 0;
    DIR* pasta = ::opendir("/proc/self/task");
    if (!pasta)
        return -1;
    while (const dirent* e = ::readdir(pasta)) {
        if (e->d_name[0] == '.')
            continue;
        const QString base = QStringLiteral("/proc/self/task/%1/").arg(QString::fromLatin1(e->d_name));
        QFile comm(base + QStringLiteral("comm"));
        // The name in comm ends with a line break, hence the trimming. A thread that ended since
        // the folder was listed fails to open here and is passed over.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != ANome)
            continue;
        QFile status(base + QStringLiteral("status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        // Both kinds are counted: a thread that is woken briefly and sleeps again shows as
        // voluntary, one that is pushed off the processor as nonvoluntary.
        for (const QByteArray& linha : status.readAll().split('\n'))
            if (linha.startsWith("voluntary_ctxt_switches:") || linha.startsWith("nonvoluntary_ctxt_switches:"))
                total += linha.mid(linha.indexOf(':') + 1).trimmed().toLongLong();
    }
    ::closedir(pasta);
    return total;
}

}  // namespace

// Idle clients cost the server no wake-up at all: its threads sleep until something happens.
void TestesServidor::clientesOciososNaoAcordamOServidor()
{
    constexpr int Clientes = 100;
    // All from one address, over its own bound: let them in.
    FServidor->Parar();
    // The default bound per address is lower than 100, so the older connections would be closed to
    // make room. Bounds are set while the server is stopped.
    FServidor->DefinirLimitePorEndereco(Clientes);
    FServidor->Iniciar();
    std::vector<std::unique_ptr<TClienteTeste>> clientes;
    for (int i = 0; i < Clientes; ++i) {
        clientes.push_back(std::make_unique<TClienteTeste>(FServidor->Porta()));
        QVERIFY(clientes.back()->Conectado());
    }
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == Clientes; }, EsperaMs));
    // One line each first, so every connection has been through a full round.
    for (auto& c : clientes)
        c->Enviar("Outro\n");
    // All replies are in before the first reading, so no work of the warm-up falls into the
    // window.
    for (auto& c : clientes)
        QCOMPARE(c->Linha(), QByteArray("\r\n"));

    // Thread names are cut to 15 characters by the system.
    const QByteArray rede = QByteArray("Servidor de comandos").left(15);
    const long long antes = TrocasDeContexto(rede) + TrocasDeContexto("Comandos");
    // Guards the check below: with a wrong thread name both sums would be 0, and their difference
    // would pass without having measured anything.
    QVERIFY(antes > 0);
    // An observation window, not a wait for something: any periodic wake-up shows here.
    QTest::qWait(1500);
    const long long depois = TrocasDeContexto(rede) + TrocasDeContexto("Comandos");
    // Exactly zero and no tolerance: even one timer firing in one of these threads within the
    // window fails the test.
    QCOMPARE(depois - antes, 0LL);
    QCOMPARE(FConnections->Quantidade(), Clientes);
}
#endif

void TestesServidor::clienteSaiNoMeioDaLinha()
{
    {
        TClienteTeste cliente(FServidor->Porta());
        QVERIFY(cliente.Conectado());
        QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 1; }, EsperaMs));
        // Has no LF and lacks the decimals, so it is not a line yet. The close must throw it away
        // rather than run it.
        cliente.Enviar("AlterarPreco|01|9,99");
        cliente.Fechar();
    }
    // The list must drop the connection even though its input ended in the middle of a line.
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 0; }, EsperaMs));
    QCOMPARE(Ultima().Bico, QStringLiteral("ZZ"));

    TClienteTeste outro(FServidor->Porta());
    outro.Enviar("AlterarPreco|02|1|1\n");
    QCOMPARE(outro.Linha(), QByteArray("AlterarPreco:OK\r\n"));
}

// A price change waiting on a reader that hangs (its executor never gets to run it) does not
// hold the stop: it is left behind, said in the log, and the port is closed all the same.
void TestesServidor::pararNaoEsperaPorComandoPreso()
{
    FServidor.reset();
    // Made again so that the notice can be connected directly: this thread will be blocked in
    // wait_for while another one runs the stop, and a queued notice would not have been delivered
    // by the time it is checked.
    FServidor = std::make_unique<TServidorComando>(*FConnections, 0);
    FServidor->DefinirAlteracaoPreco(&NoConcentrador);
    connect(FServidor.get(), &TServidorComando::Aviso, this, [this](const QString& ATexto) { FAvisos.append(ATexto); },
            Qt::DirectConnection);
    std::mutex trava;
    // trava guards solto, and sinal announces its change; together they hold the command until the
    // test lets go.
    std::condition_variable sinal;
    bool solto = false;
    std::atomic<bool> esperando{false};
    // Runs where the server makes its price changes: it reports that it got there, blocks until
    // released, and then makes the change for real, so the command left behind has a proper end.
    TAlteracaoPorFuncao presa([&](const TAlteracaoPreco& AAlteracao) {
        esperando = true;
        std::unique_lock espera(trava);
        sinal.wait(espera, [&] { return solto; });
        return NoConcentrador.Alterar(AAlteracao);
    });
    // Takes the place of the object set above; it has to be there before the start, as commands
    // can come right after.
    FServidor->DefinirAlteracaoPreco(&presa);
    FServidor->Iniciar();
    // Declared before the guard so that it still exists when the guard runs and waits for it.
    std::future<void> parada;
    // The reader answers again at the end; the command left behind ends before its server.
    const auto soltar = qScopeGuard([&] {
        {
            // Set under the lock, so the change cannot fall between the waiting side's check and
            // its sleep and be missed. The lock is released before the signal, letting the woken
            // thread go on at once.
            std::lock_guard t(trava);
            solto = true;
        }
        sinal.notify_all();
        // Valid only when the stop was started; a check that fails earlier leaves it empty, and
        // waiting on that is not allowed.
        if (parada.valid())
            parada.wait();
        // Destroyed here, while the mutex, the signal and the function the command uses still
        // exist; they are declared before the guard and so go after it.
        FServidor.reset();
    });
    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());
    cliente.Enviar("AlterarPreco|03|7,5|3\n");
    // The stop must meet a command that is already inside the function, not one still in the
    // queue.
    QVERIFY(QTest::qWaitFor([&] { return esperando.load(); }, EsperaMs));

    // On a thread of its own, so that a stop that hangs shows as a failed wait below instead of
    // blocking the test.
    parada = std::async(std::launch::async, [&] { FServidor->Parar(); });
    QVERIFY2(parada.wait_for(std::chrono::seconds(10)) == std::future_status::ready, "the stop waited for the command");
    QVERIFY(!FServidor->Escutando());
    QVERIFY(FServidor->ComandoAbandonado());
    QVERIFY2(FAvisos.filter(QStringLiteral("não terminou")).size() == 1, qPrintable(FAvisos.join(u'\n')));
    // The client of the command left behind is disconnected like the others and gets no reply,
    // even though its change may still be made later.
    QByteArray recebido;
    QVERIFY(cliente.EsperarFechamento(&recebido));
    QVERIFY(recebido.isEmpty());
}

void TestesServidor::pararComClientesEComandoEmAndamento()
{
    // A slow concentrator, so the command is surely under way when the server stops.
    QCOMPARE(Controle(QStringLiteral("atraso 1500")), QStringLiteral("OK"));
    // One client for each state a stop can find: a command running, nothing sent, and half a line
    // received.
    TClienteTeste ocupado(FServidor->Porta());
    TClienteTeste calado(FServidor->Porta());
    TClienteTeste meiaLinha(FServidor->Porta());
    QVERIFY(ocupado.Conectado() && calado.Conectado() && meiaLinha.Conectado());
    QVERIFY(QTest::qWaitFor([&] { return FConnections->Quantidade() == 3; }, EsperaMs));
    meiaLinha.Enviar("AlterarPreco|01");
    ocupado.Enviar("AlterarPreco|03|7,5|3\n");
    // The command holds the program's concentrator lock while the library call runs.
    QVERIFY(QTest::qWaitFor([&] {
        // Failing to take the lock shows that the command holds it. When the lock is free it is
        // given back at once, or this test would itself keep the command from starting.
        if (!TravaConcentrador().try_lock())
            return true;
        TravaConcentrador().unlock();
        return false;
    }, EsperaMs));

    // Kept from before the stop, to try the same port again afterwards.
    const quint16 porta = FServidor->Porta();
    FServidor->Parar();
    // No wait here: when Parar returns, the connections must already be gone from the list.
    QCOMPARE(FConnections->Quantidade(), 0);
    QVERIFY(!FServidor->Escutando());

    // The command under way finished (its reply may or may not have gone out) and every
    // client was disconnected.
    QByteArray recebido;
    QVERIFY(ocupado.EsperarFechamento(&recebido));
    QVERIFY2(recebido.isEmpty() || recebido == "AlterarPreco:OK\r\n", recebido.constData());
    // Whether or not the reply went out, the change itself was carried to its end at the
    // concentrator.
    QCOMPARE(Ultima().Bico, QStringLiteral("03"));
    QVERIFY(calado.EsperarFechamento(&recebido));
    QVERIFY(recebido.isEmpty());
    QVERIFY(meiaLinha.EsperarFechamento(&recebido));
    QVERIFY(recebido.isEmpty());

    TClienteTeste depois(porta);
    // The connection must be refused, which shows that the listening socket is closed and not
    // merely unattended.
    QVERIFY(!depois.Conectado());

    // Started again on the same object, it serves as before.
    QCOMPARE(Controle(QStringLiteral("atraso 0")), QStringLiteral("OK"));
    FServidor->Iniciar();
    // The port is asked for again, as a new start on port 0 may get a different one.
    TClienteTeste novo(FServidor->Porta());
    novo.Enviar("AlterarPreco|04|1|1\n");
    QCOMPARE(novo.Linha(), QByteArray("AlterarPreco:OK\r\n"));
}

// --- who may connect, and how many from one address -------------------------------------------

void TestesServidor::clientesPermitidosNaPorta_data()
{
    QTest::addColumn<QString>("lista");  // ClientesPermitidos
    QTest::addColumn<QString>("origem");
    QTest::addColumn<bool>("admitido");

    // An empty list means no restriction.
    QTest::newRow("lista vazia") << QString() << QStringLiteral("127.0.0.3") << true;
    QTest::newRow("o endereco da lista") << QStringLiteral("127.0.0.2") << QStringLiteral("127.0.0.2") << true;
    QTest::newRow("outro endereco") << QStringLiteral("127.0.0.2") << QStringLiteral("127.0.0.3") << false;
    QTest::newRow("/32 de outro") << QStringLiteral("127.0.0.2/32") << QStringLiteral("127.0.0.3") << false;
    // The last octets 2 and 3 are 10 and 11 in binary and differ in just the last bit, so 31 bits
    // match. The next row's 4 is 100, which already differs before that bit.
    QTest::newRow("/31 que o contem") << QStringLiteral("127.0.0.2/31") << QStringLiteral("127.0.0.3") << true;
    QTest::newRow("/31 vizinho") << QStringLiteral("127.0.0.4/31") << QStringLiteral("127.0.0.3") << false;
    // The first entry does not match and the second does. This row separates entries with a
    // semicolon, the one for other networks with a comma.
    QTest::newRow("/8") << QStringLiteral("10.0.0.1; 127.0.0.0/8") << QStringLiteral("127.0.0.3") << true;
    QTest::newRow("/0") << QStringLiteral("0.0.0.0/0") << QStringLiteral("127.0.0.3") << true;
    QTest::newRow("outras redes") << QStringLiteral("10.0.0.0/8, 192.168.0.0/16") << QStringLiteral("127.0.0.1")
                                  << false;
    QTest::newRow("IPv6 fora de qualquer lista") << QStringLiteral("0.0.0.0/0") << QStringLiteral("::1") << false;
    QTest::newRow("IPv6 com a lista vazia") << QString() << QStringLiteral("::1") << true;
    QTest::newRow("lista ilegivel recusa todos") << QStringLiteral("127.0.0.3, 127.0.0.300")
                                                 << QStringLiteral("127.0.0.3") << false;
}

// A client outside the list is closed before anything is read: its line never reaches the
// concentrator, and it gets no byte.
void TestesServidor::clientesPermitidosNaPorta()
{
    QFETCH(QString, lista);
    QFETCH(QString, origem);
    QFETCH(bool, admitido);
    const QHostAddress enderecoOrigem(origem);
    // The client has to connect to the loopback address of the same family as its origin, since a
    // socket bound to one family cannot reach the other.
    const bool ipv6 = enderecoOrigem.protocol() == QAbstractSocket::IPv6Protocol;
    if (!OrigemDisponivel(enderecoOrigem))
        QSKIP(qPrintable(QStringLiteral("this system does not let a client bind to %1").arg(origem)));

    TListaConexoes conexoes;
    TServidorComando servidor(conexoes, 0);
    servidor.DefinirAlteracaoPreco(&NoConcentrador);
    servidor.DefinirClientesPermitidos(TClientesPermitidos::Ler(lista));
    QStringList avisos;
    connect(&servidor, &TServidorComando::Aviso, this, [&](const QString& ATexto) { avisos.append(ATexto); },
            Qt::QueuedConnection);
    servidor.Iniciar();

    TClienteTeste cliente(servidor.Porta(),
                          QHostAddress(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost), enderecoOrigem);
    // Sent without checking the connection first, because a refused client may already be closed
    // here; the write then goes nowhere and the checks below still hold.
    cliente.Enviar("AlterarPreco|01|1|1\n");
    if (admitido) {
        QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
        QCOMPARE(Ultima().Bico, QStringLiteral("01"));
        // The list shows the client's own address, not the address it connected to.
        QCOMPARE(conexoes.IPs(), QStringList{origem});
        return;
    }
    QByteArray recebido;
    QVERIFY2(cliente.EsperarFechamento(&recebido), "a client outside the list was kept");
    QVERIFY(recebido.isEmpty());
    QCOMPARE(Ultima().Bico, QStringLiteral("ZZ"));
    const QString linha = QStringLiteral("conexão de %1 recusada").arg(origem);
    // Filtered, as the server may log other lines about the list when it starts.
    QVERIFY(QTest::qWaitFor([&] { return !avisos.filter(linha).isEmpty(); }, EsperaMs));
    // Holds just for the row with the unreadable entry.
    if (!TClientesPermitidos::Ler(lista).Erro().isEmpty()) {
        // Said at start, naming the entry it could not read.
        QVERIFY2(!avisos.filter(QStringLiteral("ClientesPermitidos inválido: a entrada \"127.0.0.300\"")).isEmpty(),
                 qPrintable(avisos.join(u'\n')));
    }
}

// Refusals are logged once per address per minute, each address on its own, and the signal for
// the history goes with the line, naming the client's port.
void TestesServidor::recusaAvisadaUmaVezPorEndereco()
{
    EXIGIR_ORIGENS("127.0.0.2", "127.0.0.3", "127.0.0.4");
    // Before the server, so the history file is closed when the folder goes (Windows).
    QTemporaryDir pasta;
    const QString arquivoHistorico = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    TListaConexoes conexoes;
    TServidorComando servidor(conexoes, 0);
    servidor.DefinirAlteracaoPreco(&NoConcentrador);
    servidor.DefinirClientesPermitidos(TClientesPermitidos::Ler(QStringLiteral("127.0.0.2")));
    servidor.DefinirArquivoHistorico(arquivoHistorico);
    QStringList avisos;
    QList<QPair<QString, quint16>> recusados;
    connect(&servidor, &TServidorComando::Aviso, this, [&](const QString& ATexto) { avisos.append(ATexto); },
            Qt::QueuedConnection);
    connect(&servidor, &TServidorComando::ClienteRecusado, this,
            [&](const QString& AEndereco, quint16 APorta) { recusados.append({AEndereco, APorta}); },
            Qt::QueuedConnection);
    servidor.Iniciar();

    QList<QPair<QString, quint16>> primeiros;
    for (const char* origem : {"127.0.0.3", "127.0.0.4"}) {
        for (int i = 0; i < 3; ++i) {
            TClienteTeste fora(servidor.Porta(), QHostAddress(QHostAddress::LocalHost),
                               QHostAddress(QString::fromLatin1(origem)));
            // Only the first attempt of each address is expected in the signal and the history,
            // with the port that attempt used.
            if (i == 0)
                primeiros.append({QString::fromLatin1(origem), fora.PortaLocal()});
            QByteArray recebido;
            // The close is waited for before the next attempt, which keeps the order of the
            // refusals fixed.
            QVERIFY2(fora.EsperarFechamento(&recebido), origem);
            QVERIFY(recebido.isEmpty());
        }
    }
    TClienteTeste dentro(servidor.Porta(), QHostAddress(QHostAddress::LocalHost), QHostAddress(QStringLiteral("127.0.0.2")));
    dentro.Enviar("Outro\n");
    QCOMPARE(dentro.Linha(), QByteArray("\r\n"));

    QVERIFY(QTest::qWaitFor([&] { return recusados.size() >= 2; }, EsperaMs));
    // Brings in any further signal still queued before the exact comparison.
    QCoreApplication::processEvents();
    QCOMPARE(recusados, primeiros);
    const QStringList linhas = avisos.filter(QStringLiteral("recusada"));
    QCOMPARE(linhas,
             (QStringList{QStringLiteral("Servidor de comandos: conexão de 127.0.0.3 recusada: endereço fora de ClientesPermitidos"),
                          QStringLiteral("Servidor de comandos: conexão de 127.0.0.4 recusada: endereço fora de ClientesPermitidos")}));
    QVERIFY2(!avisos.filter(QStringLiteral("só clientes de ClientesPermitidos são atendidos: 127.0.0.2")).isEmpty(),
             qPrintable(avisos.join(u'\n')));
    // The price history has them as well, as often as the log.
    QVERIFY(servidor.Historico()->Esvaziar(EsperaMs));
    QList<QPair<QString, quint16>> noHistorico;
    for (const TEntradaHistorico& e : THistoricoPrecos::Ler(arquivoHistorico)) {
        // The admitted client sent no price change, so refusals are all the file may hold.
        QCOMPARE(e.Resultado, TResultadoHistorico::ClienteRecusado);
        noHistorico.append({e.Endereco, e.Porta});
    }
    QCOMPARE(noHistorico, primeiros);
}

// One more connection from an address at its bound closes that address's longest-idle one (idle
// since its last byte in or out); the others, and other addresses, go on as before.
void TestesServidor::limitePorEnderecoFechaOMaisOcioso()
{
    EXIGIR_ORIGENS("127.0.0.2", "127.0.0.3");
    const QHostAddress local(QHostAddress::LocalHost), a2(QStringLiteral("127.0.0.2")), a3(QStringLiteral("127.0.0.3"));
    TListaConexoes conexoes;
    TServidorComando servidor(conexoes, 0);
    servidor.DefinirAlteracaoPreco(&NoConcentrador);
    servidor.DefinirLimitePorEndereco(3);
    QStringList avisos;
    connect(&servidor, &TServidorComando::Aviso, this, [&](const QString& ATexto) { avisos.append(ATexto); },
            Qt::QueuedConnection);
    servidor.Iniciar();

    // The order matters: c1, c2, c3 fill the bound of 3 for their address in this sequence, and
    // outro belongs to another address, whose count is its own.
    TClienteTeste c1(servidor.Porta(), local, a2), c2(servidor.Porta(), local, a2), c3(servidor.Porta(), local, a2);
    TClienteTeste outro(servidor.Porta(), local, a3);
    QVERIFY(QTest::qWaitFor([&] { return conexoes.Quantidade() == 4; }, EsperaMs));
    // The first one speaks: now the second is the one idle for longest.
    c1.Enviar("Outro\n");
    QCOMPARE(c1.Linha(), QByteArray("\r\n"));

    // The fourth from 127.0.0.2. c1 has just spoken, so c2 has been silent longest and is the one
    // to go; c3 connected after it.
    TClienteTeste c4(servidor.Porta(), local, a2);
    QByteArray recebido;
    QVERIFY2(c2.EsperarFechamento(&recebido), "the longest-idle connection was kept");
    QVERIFY(recebido.isEmpty());
    int bico = 1;
    // Each survivor gets a nozzle of its own, 01 to 04, padded to two digits. That the newcomer is
    // answered shows it took the place for real.
    for (TClienteTeste* c : {&c1, &c3, &c4, &outro}) {
        c->Enviar(QStringLiteral("AlterarPreco|%1|1|1\n").arg(bico++, 2, 10, QLatin1Char('0')).toLatin1());
        QCOMPARE(c->Linha(), QByteArray("AlterarPreco:OK\r\n"));
    }
    QCOMPARE(conexoes.IPs().count(QStringLiteral("127.0.0.2")), 3);
    // Three from the bounded address and one from the other, as many as before.
    QCOMPARE(conexoes.Quantidade(), 4);
    QVERIFY(QTest::qWaitFor([&] { return !avisos.isEmpty(); }, EsperaMs));
    QCOMPARE(avisos, QStringList{QStringLiteral("Servidor de comandos: limite de 3 conexões do endereço 127.0.0.2 "
                                                "atingido, fechada a conexão mais ociosa dele")});
}

// A connection whose price change is under way never gives its place, even when it is the one
// idle for longest; with no other to close, the new one is refused.
void TestesServidor::alteracaoEmCursoNaoCedeLugar()
{
    EXIGIR_ORIGENS("127.0.0.2");
    const QHostAddress local(QHostAddress::LocalHost), a2(QStringLiteral("127.0.0.2"));
    // Tells whether some command is running, from the outside; it gives the lock back at once when
    // it gets it.
    auto comandoEmCurso = [] {
        // The command holds the program's concentrator lock while the library call runs.
        if (!TravaConcentrador().try_lock())
            return true;
        TravaConcentrador().unlock();
        return false;
    };
    // A slow concentrator, so the first command is surely still under way while the others connect.
    QCOMPARE(Controle(QStringLiteral("atraso 1500")), QStringLiteral("OK"));

    {
        // First part: a bound of 2 with one busy and one idle connection. The inner scope stops
        // this server before the second one starts.
        TListaConexoes conexoes;
        TServidorComando servidor(conexoes, 0);
        servidor.DefinirAlteracaoPreco(&NoConcentrador);
        servidor.DefinirLimitePorEndereco(2);
        servidor.Iniciar();
        TClienteTeste ocupado(servidor.Porta(), local, a2);
        ocupado.Enviar("AlterarPreco|05|1|1\n");
        QVERIFY(QTest::qWaitFor(comandoEmCurso, EsperaMs));
        TClienteTeste ocioso(servidor.Porta(), local, a2);
        ocioso.Enviar("Outro\n");
        // The reply comes while the first change is still running, so an unknown command does not
        // wait for the concentrator.
        QCOMPARE(ocioso.Linha(), QByteArray("\r\n"));
        // The busy one is idle for longer; the one after it gives its place.
        TClienteTeste novo(servidor.Porta(), local, a2);
        QVERIFY2(ocioso.EsperarFechamento(), "the idle connection was kept");
        // Asked right after the close: had the slow change ended already, the busy connection
        // would have been closable as well and the test would prove nothing.
        QVERIFY(comandoEmCurso());
        QCOMPARE(ocupado.Linha(), QByteArray("AlterarPreco:OK\r\n"));
        novo.Enviar("Outro\n");
        QCOMPARE(novo.Linha(), QByteArray("\r\n"));
    }

    // Nothing that may be closed: the new one is refused.
    TListaConexoes conexoes;
    TServidorComando servidor(conexoes, 0);
    servidor.DefinirAlteracaoPreco(&NoConcentrador);
    // With a bound of 1, the busy connection is the only candidate to close, which leaves refusing
    // the newcomer.
    servidor.DefinirLimitePorEndereco(1);
    QStringList avisos;
    connect(&servidor, &TServidorComando::Aviso, this, [&](const QString& ATexto) { avisos.append(ATexto); },
            Qt::QueuedConnection);
    servidor.Iniciar();
    TClienteTeste ocupado(servidor.Porta(), local, a2);
    ocupado.Enviar("AlterarPreco|06|1|1\n");
    QVERIFY(QTest::qWaitFor(comandoEmCurso, EsperaMs));
    TClienteTeste recusado(servidor.Porta(), local, a2);
    QByteArray recebido;
    QVERIFY2(recusado.EsperarFechamento(&recebido), "a connection was closed with its price change under way");
    QVERIFY(recebido.isEmpty());
    // As in the first part, the refusal must have happened while the change was still running.
    QVERIFY(comandoEmCurso());
    QCOMPARE(ocupado.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    QCOMPARE(Ultima().Bico, QStringLiteral("06"));
    QVERIFY(QTest::qWaitFor([&] { return !avisos.isEmpty(); }, EsperaMs));
    QCOMPARE(avisos, QStringList{QStringLiteral("Servidor de comandos: limite de 1 conexões do endereço 127.0.0.2 "
                                                "atingido, todas com alteração de preço em curso; conexão recusada")});
}

void TestesServidor::umEnderecoNaoTiraOLugarDosOutros_data()
{
    QTest::addColumn<int>("limite");       // LimiteClientes
    QTest::addColumn<int>("porEndereco");  // LimiteClientesPorEndereco
    QTest::addColumn<QStringList>("avisos");

    // The bound per address is reached first: from the 33rd connection on, each new one closes the
    // oldest idle one of the same address, and one line tells of it.
    QTest::newRow("limites padrao")
        << LimiteClientesPadrao << LimiteClientesPorEnderecoPadrao
        << QStringList{QStringLiteral("Servidor de comandos: limite de 32 conexões do endereço 127.0.0.2 atingido, "
                                      "fechada a conexão mais ociosa dele")};
    QTest::newRow("so o limite global")
        << 64 << 100000
        << QStringList{QStringLiteral("Servidor de comandos: limite de 64 clientes atingido, conexão recusada"),
                       QStringLiteral("Servidor de comandos: limite de 64 clientes atingido, fechada a conexão mais "
                                      "ociosa de 127.0.0.2 (64 conexões) para atender 127.0.0.3")};
}

// One program that opens connections from one address and never closes them keeps no other
// address out: a price change from elsewhere is answered at once.
void TestesServidor::umEnderecoNaoTiraOLugarDosOutros()
{
    QFETCH(int, limite);
    QFETCH(int, porEndereco);
    QFETCH(QStringList, avisos);
    // Far more than either bound, so the server spends most of the flood closing or refusing.
    constexpr int Presas = 1500;
    EXIGIR_ORIGENS("127.0.0.2", "127.0.0.3", "127.0.0.4");
#ifndef Q_OS_WIN
    // Both ends of every connection are in this process.
    rlimit original{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &original), 0);
    const auto restaurar = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &original); });
    // One descriptor for each client end, one for each connection the server keeps, and 256 to
    // spare; with a limit of 64 that makes 1820.
    const rlim_t preciso = Presas + limite + 256;
    if (original.rlim_cur != RLIM_INFINITY && original.rlim_cur < preciso) {
        rlimit maior = original;
        // A process may raise its soft limit up to the hard one without privileges. The result is
        // read back, because the hard limit may still be too low, and the test is then skipped.
        maior.rlim_cur = original.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &maior);
        rlimit agora{};
        ::getrlimit(RLIMIT_NOFILE, &agora);
        if (agora.rlim_cur != RLIM_INFINITY && agora.rlim_cur < preciso)
            QSKIP(qPrintable(QStringLiteral("needs %1 open files, the system allows %2")
                                 .arg(preciso)
                                 .arg(static_cast<qulonglong>(agora.rlim_cur))));
    }
#endif
    TListaConexoes conexoes;
    TServidorComando servidor(conexoes, 0);
    servidor.DefinirAlteracaoPreco(&NoConcentrador);
    servidor.DefinirLimiteClientes(limite);
    servidor.DefinirLimitePorEndereco(porEndereco);
    QStringList recebidos;
    connect(&servidor, &TServidorComando::Aviso, this, [&](const QString& ATexto) { recebidos.append(ATexto); },
            Qt::QueuedConnection);
    servidor.Iniciar();

    // How many places the flooding address can hold: the smaller bound, so 64 in the second row.
    const int dele = std::min(limite, porEndereco);
    TConexoesPresas presas;
    for (int i = 0; i < Presas; ++i)
        QVERIFY2(presas.Abrir(0x7F000002, servidor.Porta()), qPrintable(QStringLiteral("connection %1").arg(i)));
    // Waits until the address fills its share; connections the system has completed may still be
    // on their way through the server.
    QVERIFY(QTest::qWaitFor([&] { return conexoes.IPs().count(QStringLiteral("127.0.0.2")) == dele; }, EsperaMs));

    const QHostAddress local(QHostAddress::LocalHost);
    TClienteTeste caixa(servidor.Porta(), local, QHostAddress(QStringLiteral("127.0.0.3")));
    caixa.Enviar("AlterarPreco|07|1|1\n");
    // The point of the test: an answer and not a refusal, although the places are taken by another
    // address.
    QCOMPARE(caixa.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    TClienteTeste outroCaixa(servidor.Porta(), local, QHostAddress(QStringLiteral("127.0.0.4")));
    outroCaixa.Enviar("AlterarPreco|08|1|1\n");
    QCOMPARE(outroCaixa.Linha(), QByteArray("AlterarPreco:OK\r\n"));

    const QStringList ips = conexoes.IPs();
    QVERIFY(ips.size() <= limite);
    QCOMPARE(ips.count(QStringLiteral("127.0.0.3")), 1);
    QCOMPARE(ips.count(QStringLiteral("127.0.0.4")), 1);
    // Two new addresses may have cost the flooding one a place each, so 64 may have become 62, but
    // not fewer.
    QVERIFY(ips.count(QStringLiteral("127.0.0.2")) >= dele - 2);
    // Thousands of events, each kind told once.
    QCoreApplication::processEvents();
    // Exact in number and order, although the flood caused hundreds of events of the same kind.
    QCOMPARE(recebidos, avisos);
}

// --- the price history ------------------------------------------------------------------

void TestesServidor::ComHistorico(const QString& AArquivo)
{
    // The file is set while the server is stopped. The new start may get another port, so clients
    // are made after this call.
    FServidor->Parar();
    FServidor->DefinirArquivoHistorico(AArquivo);
    FServidor->Iniciar();
    QVERIFY(FServidor->Historico());
}

namespace {

QByteArray Resumo(const QString& AArquivo)
{
    // A digest tells whether a file's bytes changed without keeping them; a file that cannot be
    // opened gives an empty array.
    QFile f(AArquivo);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

}  // namespace

// Every AlterarPreco that reaches the command leaves one entry, whatever became of it; the
// replies stay byte for byte what they were.
void TestesServidor::historicoDeCadaResultado_data()
{
    QTest::addColumn<int>("codigo");               // what the emulated concentrator answers
    QTest::addColumn<bool>("semConcentrador");
    QTest::addColumn<QByteArray>("pedido");
    QTest::addColumn<QByteArray>("resposta");      // reply bytes after the "Outro" line's
    QTest::addColumn<bool>("fecha");
    QTest::addColumn<QString>("resultado");
    QTest::addColumn<QStringList>("campos");       // nozzle, price, decimals as asked ("<nulo>": absent)
    QTest::addColumn<QString>("erro");             // contained in the entry's error
    QTest::addColumn<double>("lido");              // price read back; 0: none

    // Stands for a field that was not in the line at all. An empty field stays an empty text: the
    // row for incomplete has no fourth field, while the one for unreadable decimals has an empty
    // one.
    const QString nulo = QStringLiteral("<nulo>");
    QTest::newRow("alterado") << 1 << false << QByteArray("AlterarPreco|01|4,599|3\n")
                              << QByteArray("AlterarPreco:OK\r\n") << false << "alterado"
                              << QStringList{"01", "4,599", "3"} << "" << 4.599;
    // The history keeps the price as typed, blanks included. The emulated concentrator reads back
    // 4.5994 although 3 decimals were asked for, and that must not count as a divergence.
    QTest::newRow("alterado, casas a mais que o pedido") << 1 << false << QByteArray("alterarpreco|02| 4,5994 |3\r\n")
                                                         << QByteArray("alterarpreco:OK\r\n") << false << "alterado"
                                                         << QStringList{"02", " 4,5994 ", "3"} << "" << 4.5994;
    // The word of the refusal goes both to the client and into the entry's error.
    QTest::newRow("recusado pelo concentrador") << 2 << false << QByteArray("AlterarPreco|03|4,5|3\n")
                                                << QByteArray("ErroCodBico\r\n") << false << "erro_concentrador"
                                                << QStringList{"03", "4,5", "3"} << "ErroCodBico" << 0.0;
    // This code has no word, so the reply is empty. Since any text contains an empty one, an empty
    // erro makes no demand on the entry's error.
    QTest::newRow("codigo desconhecido") << 9 << false << QByteArray("AlterarPreco|03|4,5|3\n") << QByteArray("\r\n")
                                         << false << "erro_concentrador" << QStringList{"03", "4,5", "3"} << "" << 0.0;
    // Answered like an incomplete line, with an empty reply; the history is where the two can be
    // told apart.
    QTest::newRow("sem concentrador") << 1 << true << QByteArray("AlterarPreco|01|4,5|3\n") << QByteArray("\r\n")
                                      << false << "sem_concentrador" << QStringList{"01", "4,5", "3"} << "" << 0.0;
    QTest::newRow("incompleto") << 1 << false << QByteArray("AlterarPreco|01|4,5\n") << QByteArray("\r\n") << false
                                << "incompleto" << QStringList{"01", "4,5", nulo} << "" << 0.0;
    QTest::newRow("valor ilegivel") << 1 << false << QByteArray("AlterarPreco|01|4.599|3\n") << QByteArray() << true
                                    << "valor_invalido" << QStringList{"01", "4.599", "3"}
                                    << "não é um valor de ponto flutuante válido" << 0.0;
    QTest::newRow("decimais ilegiveis") << 1 << false << QByteArray("AlterarPreco|01|4,5|\n") << QByteArray() << true
                                        << "valor_invalido" << QStringList{"01", "4,5", ""}
                                        << "não é um valor inteiro válido" << 0.0;
    QTest::newRow("preco perigoso") << 1 << false << QByteArray("AlterarPreco|01|-5,99|3\n") << QByteArray() << true
                                    << "preco_recusado" << QStringList{"01", "-5,99", "3"} << "preço recusado" << 0.0;
    QTest::newRow("zero aos seus decimais") << 1 << false << QByteArray("AlterarPreco|01|0,004|2\n") << QByteArray()
                                            << true << "preco_recusado" << QStringList{"01", "0,004", "2"}
                                            << "preço recusado" << 0.0;
    QTest::newRow("decimais fora da faixa") << 1 << false << QByteArray("AlterarPreco|01|4,599|-253\n") << QByteArray()
                                            << true << "preco_recusado" << QStringList{"01", "4,599", "-253"}
                                            << "fora de 0 a 4" << 0.0;
    QTest::newRow("bico vazio") << 1 << false << QByteArray("AlterarPreco||4,599|3\n") << QByteArray() << true
                                << "preco_recusado" << QStringList{"", "4,599", "3"} << "código de bico inválido"
                                << 0.0;
}

void TestesServidor::historicoDeCadaResultado()
{
    QFETCH(int, codigo);
    QFETCH(bool, semConcentrador);
    QFETCH(QByteArray, pedido);
    QFETCH(QByteArray, resposta);
    QFETCH(bool, fecha);
    QFETCH(QString, resultado);
    QFETCH(QStringList, campos);
    QFETCH(QString, erro);
    QFETCH(double, lido);

    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    ComHistorico(arquivo);
    QCOMPARE(Controle(QStringLiteral("alterapreco %1").arg(codigo)), QStringLiteral("OK"));
    // After the history is on and before the client connects, so the command meets the empty
    // global; cleanup puts the object back.
    if (semConcentrador)
        Concentrador.Definir(nullptr);

    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());
    // Taken now, because the entry must name this port even when the server closes the connection.
    const quint16 porta = cliente.PortaLocal();
    // A line that is no price change leaves nothing in the history.
    cliente.Enviar("Outro|01|1|1\n" + pedido);
    if (fecha) {
        QByteArray recebido;
        QVERIFY2(cliente.EsperarFechamento(&recebido), "the server kept the connection open");
        // Just the reply to the Outro line: the price change gets no byte before the close.
        QCOMPARE(recebido, QByteArray("\r\n"));
    } else {
        QCOMPARE(cliente.Receber(2 + resposta.size()), "\r\n" + resposta);
    }

    // The reply does not wait for the file, so the entry may still be in the writer's queue.
    QVERIFY(FServidor->Historico()->Esvaziar(EsperaMs));
    const QList<TEntradaHistorico> entradas = THistoricoPrecos::Ler(arquivo);
    QCOMPARE(entradas.size(), 1);
    const TEntradaHistorico& e = entradas.first();
    QCOMPARE(TextoResultado(e.Resultado), resultado);
    QCOMPARE(e.Endereco, QStringLiteral("127.0.0.1"));
    QCOMPARE(e.Porta, porta);
    // isNull tells a missing field from an empty one; comparing the texts directly would treat
    // both as equal.
    const auto comoVeio = [](const QString& ATexto) { return ATexto.isNull() ? QStringLiteral("<nulo>") : ATexto; };
    QCOMPARE((QStringList{comoVeio(e.Bico), comoVeio(e.PrecoTexto), comoVeio(e.DecimaisTexto)}), campos);
    // No reply and an empty reply are recorded differently: a closed connection leaves the value
    // unset, while "\r\n" without its last two bytes is stored as an empty text.
    if (fecha)
        QVERIFY(!e.Resposta);
    else
        QCOMPARE(e.Resposta, std::optional<QString>(QString::fromLatin1(resposta.chopped(2))));
    QVERIFY2(e.Erro.contains(erro), qPrintable(e.Erro));
    // Ten minutes of tolerance, enough for a slow machine and still less than the hour or more by
    // which a local time stored as UTC would be off.
    QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(e.Momento)) < 600);
    if (lido > 0) {
        QCOMPARE(e.PrecoLido, std::optional<double>(lido));
        QCOMPARE(e.Divergente, std::optional<bool>(false));
    } else {
        // Without a successful change nothing is read back, so both values must be absent and not
        // 0 or false.
        QVERIFY(!e.PrecoLido && !e.Divergente);
    }
}

// A concentrator that answers OK but keeps the old price: the client still gets its OK, the
// entry, the log and the operator's notice say so; the next change that takes is not flagged.
void TestesServidor::precoLidoDiferenteDoPedido()
{
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    ComHistorico(arquivo);
    QStringList divergencias;
    connect(FServidor.get(), &TServidorComando::PrecoDivergente, this,
            [&](const QString& ATexto) { divergencias.append(ATexto); }, Qt::QueuedConnection);
    // Gives nozzle 04 a known old price, 5,000 with three decimals, which is what the message
    // below has to quote.
    QCOMPARE(Controle(QStringLiteral("ppl 04 5000")), QStringLiteral("OK"));
    // Holds for one change: the next one is answered OK without taking effect, and the second
    // change further down takes.
    QCOMPARE(Controle(QStringLiteral("manter-preco")), QStringLiteral("OK"));

    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());
    cliente.Enviar("AlterarPreco|04|5,199|3\n");
    // The client's reply is not altered by the divergence.
    QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    QVERIFY(QTest::qWaitFor([&] { return !divergencias.isEmpty(); }, EsperaMs));
    // The price appears as the client typed it, and the one read back is formatted with the same 3
    // decimals, so the two can be compared at a glance.
    const QString texto = QStringLiteral("Preço divergente no bico 04: pedido 5,199 com 3 decimais por 127.0.0.1 (porta %1), "
                                         "mas o concentrador informa 5,000")
                              .arg(cliente.PortaLocal());
    QCOMPARE(divergencias, QStringList{texto});
    // The log line is the same text with the server's prefix.
    QVERIFY2(FAvisos.contains(QStringLiteral("Servidor de comandos: ") + texto), qPrintable(FAvisos.join(u'\n')));

    cliente.Enviar("AlterarPreco|04|5,199|3\n");
    QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    QVERIFY(FServidor->Historico()->Esvaziar(EsperaMs));
    const QList<TEntradaHistorico> entradas = THistoricoPrecos::Ler(arquivo);
    QCOMPARE(entradas.size(), 2);
    QCOMPARE(entradas[0].Divergente, std::optional<bool>(true));
    QCOMPARE(entradas[0].PrecoLido, std::optional<double>(5.0));
    QCOMPARE(entradas[1].Divergente, std::optional<bool>(false));
    QCOMPARE(entradas[1].PrecoLido, std::optional<double>(5.199));
    // Lets a second signal arrive, if one was sent, before the count.
    QCoreApplication::processEvents();
    QCOMPARE(divergencias.size(), 1);
}

// A history file held by another writer, or one that is no SQLite file at all, never costs a
// price change its reply; the log hears of it once, not per change, and nothing stored is lost.
void TestesServidor::historicoQueFalhaNaoAtrapalha_data()
{
    QTest::addColumn<bool>("ocupado");  // else damaged
    QTest::newRow("ocupado por outro gravador") << true;
    QTest::newRow("arquivo que nao e SQLite") << false;
}

void TestesServidor::historicoQueFalhaNaoAtrapalha()
{
    QFETCH(bool, ocupado);
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.precos"));
    ComHistorico(arquivo);
    TClienteTeste cliente(FServidor->Porta());
    QVERIFY(cliente.Conectado());

    const QString conexao = QStringLiteral("outro-gravador");
    {
        if (ocupado) {
            // One entry is written while the file is still free, to show at the end that what was
            // stored earlier survives.
            cliente.Enviar("AlterarPreco|01|4,5|3\n");
            QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
            QVERIFY(FServidor->Historico()->Esvaziar(EsperaMs));
            // A second connection to the same file under a name of its own. It is registered with
            // Qt under that name, so it stays open when this variable goes out of scope.
            QSqlDatabase outro = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conexao);
            outro.setDatabaseName(arquivo);
            QVERIFY(outro.open());
            QSqlQuery q(outro);
            // Takes SQLite's exclusive lock at once and keeps it until the ROLLBACK below, so the
            // server's writer cannot store anything meanwhile.
            QVERIFY2(q.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(q.lastError().text()));
        } else {
            QFile f(arquivo);
            // Opening for writing empties the file, and the 4096 bytes that follow are no SQLite
            // header.
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
    }
    // Taken after the file was locked or damaged; the comparisons below show that the failing
    // writer left it alone.
    const QByteArray antes = Resumo(arquivo);

    for (const char* bico : {"05", "06", "07"}) {
        cliente.Enviar(QByteArray("AlterarPreco|") + bico + "|4,5|3\n");
        // Answered although the entry cannot be stored: the reply does not depend on the history.
        QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    }
    // Counts the lines about this file's failed writes; it looks at FAvisos anew on each call,
    // since the list grows while events run.
    const auto falhas = [&] {
        return FAvisos.filter(QStringLiteral("Histórico de preços %1: não foi possível gravar").arg(arquivo));
    };
    QVERIFY(QTest::qWaitFor([&] { return !falhas().isEmpty(); }, EsperaMs));
    // A few more changes while it keeps failing: still answered, no new line in the log.
    for (const char* bico : {"08", "09"}) {
        cliente.Enviar(QByteArray("AlterarPreco|") + bico + "|4,5|3\n");
        QCOMPARE(cliente.Linha(), QByteArray("AlterarPreco:OK\r\n"));
    }
    QTest::qWait(1500);  // at least one more try of the writer, to show it is not logged again
    QCOMPARE(falhas().size(), 1);
    // Several failed tries later the file still has the same bytes; in particular, a damaged file
    // is neither emptied nor replaced.
    QCOMPARE(Resumo(arquivo), antes);

    if (ocupado) {
        {
            // Finds the connection opened above by its name. The braces end this copy before
            // removeDatabase, which needs that no object still refers to the connection.
            QSqlDatabase outro = QSqlDatabase::database(conexao);
            // Gives up the lock without having changed anything, and the server's writer can go
            // on.
            QSqlQuery(outro).exec(QStringLiteral("ROLLBACK"));
            outro.close();
        }
        QSqlDatabase::removeDatabase(conexao);
        QVERIFY(FServidor->Historico()->Esvaziar(EsperaMs));
        QStringList bicos;
        for (const TEntradaHistorico& e : THistoricoPrecos::Ler(arquivo))
            bicos << e.Bico;
        // The entries held back during the lock are written afterwards, in the order of the
        // changes and after the one stored before it; none is lost or doubled.
        QCOMPARE(bicos, (QStringList{"01", "05", "06", "07", "08", "09"}));
        QVERIFY(QTest::qWaitFor([&] { return FAvisos.contains(QStringLiteral("Histórico de preços %1: gravação restabelecida").arg(arquivo)); },
                                EsperaMs));
    } else {
        // What could not be written is said at the end; the file is left as it was.
        FServidor->Parar();
        // The entries could not be stored to the end, so the stop has to say so; the notice is
        // queued and needs events to arrive.
        QVERIFY(QTest::qWaitFor([&] { return !FAvisos.filter(QStringLiteral("não gravada(s) no encerramento")).isEmpty(); },
                                EsperaMs));
        QCOMPARE(Resumo(arquivo), antes);
    }
}

// Makes a QCoreApplication, which gives the event loop that the waits and queued signals need
// without a display. The include below brings in the moc output, required because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestesServidor)
#include "testes_servidor.moc"

