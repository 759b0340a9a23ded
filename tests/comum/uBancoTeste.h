// Real Firebird databases for the tests: embedded files made with db/criar-banco, one per test,
// and databases on the private server that scripts/test starts (scripts/firebird).
//
// Under Wine there is no embedded engine and no Linux tool can be started directly: a test's
// database file is opened through the private server on loopback (the same file, seen by its
// Linux path), and isql-fb, db/criar-banco and scripts/firebird run in the Linux factory
// (tests/comum/fabrica_emulador.py, port in CBC_EMULADOR_FABRICA).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QUuid>
#include <QtTest>

#include <stdexcept>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace BancoTeste {

inline QString Raiz() { return QStringLiteral(GANVO_RAIZ); }

struct TResultadoProcesso {
    int Codigo = -1;
    QByteArray Saida;
    QByteArray Erros;
};

// A Linux tool run by the factory: "isql-fb", "criar-banco" or "firebird"; ASenha for
// ISC_PASSWORD (empty: the private server's).
inline TResultadoProcesso ExecutarNaFabrica(const QString& APrograma, const QStringList& AArgumentos,
                                            const QByteArray& AEntrada, int ATempoMs, const QString& ASenha = {})
{
    QTcpSocket fabrica;
    fabrica.connectToHost(QStringLiteral("127.0.0.1"), quint16(qEnvironmentVariableIntValue("CBC_EMULADOR_FABRICA")));
    if (!fabrica.waitForConnected(5000))
        throw std::runtime_error("the Linux factory (CBC_EMULADOR_FABRICA) does not answer");
    const QJsonObject pedido{{QStringLiteral("programa"), APrograma},
                             {QStringLiteral("argumentos"), QJsonArray::fromStringList(AArgumentos)},
                             {QStringLiteral("entrada"), QString::fromLatin1(AEntrada.toBase64())},
                             {QStringLiteral("senha"), ASenha}};
    fabrica.write("executar " + QJsonDocument(pedido).toJson(QJsonDocument::Compact) + '\n');
    QElapsedTimer relogio;
    relogio.start();
    while (!fabrica.canReadLine() && relogio.elapsed() < ATempoMs
           && fabrica.state() == QAbstractSocket::ConnectedState)
        fabrica.waitForReadyRead(200);
    if (!fabrica.canReadLine())
        throw std::runtime_error(("no answer from the factory for " + APrograma).toStdString());
    const QJsonObject r = QJsonDocument::fromJson(fabrica.readLine()).object();
    return {r.value(QStringLiteral("codigo")).toInt(-1),
            QByteArray::fromBase64(r.value(QStringLiteral("saida")).toString().toLatin1()),
            QByteArray::fromBase64(r.value(QStringLiteral("erros")).toString().toLatin1())};
}

inline TResultadoProcesso Executar(const QString& APrograma, const QStringList& AArgumentos,
                                   const QByteArray& AEntrada = {},
                                   const QProcessEnvironment& AAmbiente = QProcessEnvironment::systemEnvironment(),
                                   int ATempoMs = 120000)
{
#ifdef Q_OS_WIN
    // The Linux tools this header runs, through the factory.
    const QString senha = AAmbiente.value(QStringLiteral("ISC_PASSWORD"));
    if (APrograma == QLatin1String("isql-fb"))
        return ExecutarNaFabrica(APrograma, AArgumentos, AEntrada, ATempoMs, senha);
    for (const char* ferramenta : {"criar-banco", "firebird"})
        if (APrograma.endsWith(u'/' + QLatin1String(ferramenta)))
            return ExecutarNaFabrica(QLatin1String(ferramenta), AArgumentos, AEntrada, ATempoMs, senha);
#endif
    QProcess processo;
    processo.setProcessEnvironment(AAmbiente);
    processo.start(APrograma, AArgumentos);
    if (!processo.waitForStarted(10000))
        throw std::runtime_error(("não iniciou: " + APrograma).toStdString());
    processo.write(AEntrada);
    processo.closeWriteChannel();
    if (!processo.waitForFinished(ATempoMs)) {
        processo.kill();
        processo.waitForFinished();
        throw std::runtime_error(("não terminou: " + APrograma).toStdString());
    }
    return {processo.exitStatus() == QProcess::NormalExit ? processo.exitCode() : -1, processo.readAllStandardOutput(),
            processo.readAllStandardError()};
}

// The private server, from the variables scripts/test exports.
struct TServidor {
    QString Servidor;  // localhost/PORT
    QString Senha;
    QString Dados;     // folder for database files on the server's side
};

// "localhost/PORT" as a connection here names it: the server listens on IPv4 loopback only,
// and Wine may resolve "localhost" to IPv6 first.
inline QString NomeServidor(QString AServidor)
{
#ifdef Q_OS_WIN
    if (AServidor.startsWith(QLatin1String("localhost/")))
        AServidor.replace(0, 9, QStringLiteral("127.0.0.1"));
#endif
    return AServidor;
}

// The private server as the exported variables give it.
inline TServidor ServidorDoAmbiente()
{
    return {NomeServidor(qEnvironmentVariable("GANVO_FB_SERVIDOR")), qEnvironmentVariable("GANVO_FB_SENHA"),
            qEnvironmentVariable("GANVO_FB_DADOS")};
}

// Where a connection finds a test's database file: the file itself (embedded engine), or under
// Wine the same file through the private server, by its Linux path.
inline QString Local(const QString& AArquivo)
{
#ifdef Q_OS_WIN
    using TNomeUnix = char*(__cdecl*)(const wchar_t*);
    const auto nomeUnix = reinterpret_cast<TNomeUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!nomeUnix)
        throw std::runtime_error("not under Wine: no way to reach a database file");
    const std::wstring nativo = QDir::toNativeSeparators(QFileInfo(AArquivo).absoluteFilePath()).toStdWString();
    char* unix = nomeUnix(nativo.c_str());
    if (!unix)
        throw std::runtime_error(("no Linux path for " + AArquivo).toStdString());
    QString caminho = QString::fromLocal8Bit(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    // Wine names drive C: through a link whose name holds a colon; the server takes the folder.
    caminho.replace(QStringLiteral("/dosdevices/c:/"), QStringLiteral("/drive_c/"));
    const QString servidor = ServidorDoAmbiente().Servidor;
    if (servidor.isEmpty())
        throw std::runtime_error("GANVO_FB_SERVIDOR is not set: scripts/test-windows starts the server");
    return servidor + u':' + caminho;
#else
    return AArquivo;
#endif
}

// The password a connection to Local()'s database gives: none for the embedded engine.
inline QString SenhaLocal()
{
#ifdef Q_OS_WIN
    return ServidorDoAmbiente().Senha;
#else
    return {};
#endif
}

// A private server for a test that stops or freezes it (scripts/firebird start): its folder
// (for "scripts/firebird stop|halt|resume FOLDER") and how to reach it; an empty folder and
// the script's errors in AErro when it could not start.
inline QString IniciarServidorProprio(TServidor& AServidor, QString* AErro = nullptr)
{
    const auto r = Executar(Raiz() + QStringLiteral("/scripts/firebird"), {QStringLiteral("start")});
    if (r.Codigo != 0) {
        if (AErro)
            *AErro = QString::fromLocal8Bit(r.Erros);
        return {};
    }
    QString pasta;
    static const QRegularExpression exportacao(QStringLiteral("export (\\w+)='([^']*)'"));
    for (auto m = exportacao.globalMatch(QString::fromLocal8Bit(r.Saida)); m.hasNext();) {
        const auto item = m.next();
        if (item.captured(1) == QLatin1String("GANVO_FB_DIR"))
            pasta = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_SERVIDOR"))
            AServidor.Servidor = NomeServidor(item.captured(2));
        else if (item.captured(1) == QLatin1String("GANVO_FB_SENHA"))
            AServidor.Senha = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_DADOS"))
            AServidor.Dados = item.captured(2);
    }
    return pasta;
}

// The server, or a failure (CI) / skip (a developer's plain run) when it is not there.
#define BANCO_EXIGIR_SERVIDOR(AVar)                                                                         \
    BancoTeste::TServidor AVar;                                                                             \
    do {                                                                                                    \
        AVar = BancoTeste::ServidorDoAmbiente();                                                            \
        if (AVar.Servidor.isEmpty() || AVar.Senha.isEmpty() || AVar.Dados.isEmpty()) {                      \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                       \
                QFAIL("GANVO_FB_SERVIDOR/GANVO_FB_SENHA/GANVO_FB_DADOS ausentes: scripts/test inicia o "   \
                      "servidor Firebird (scripts/firebird start)");                                       \
            QSKIP("sem servidor Firebird: rode scripts/test, ou eval \"$(scripts/firebird start)\"");      \
        }                                                                                                   \
    } while (false)

// Creates a database with db/criar-banco: a local file (embedded) or "server:path".
inline void CriarBanco(const QString& ABanco, const QString& ASenha = {})
{
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    if (!ASenha.isEmpty()) {
        ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        ambiente.insert(QStringLiteral("ISC_PASSWORD"), ASenha);
    }
    const auto r = Executar(Raiz() + QStringLiteral("/db/criar-banco"), {ABanco}, {}, ambiente);
    if (r.Codigo != 0)
        throw std::runtime_error(("criar-banco falhou: " + r.Erros + r.Saida).toStdString());
}

// A new database on the server: its "localhost/PORT:path" location.
inline QString CriarBancoServidor(const TServidor& AServidor, const QString& ANome)
{
    const QString banco = AServidor.Servidor + u':' + AServidor.Dados + u'/' + ANome + u'-'
                          + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".fdb");
    CriarBanco(banco, AServidor.Senha);
    return banco;
}

// Runs SQL through isql-fb (an outside client, with its own conversions); output in UTF-8.
inline QByteArray Isql(const QString& ABanco, const QByteArray& ASql, const QString& ASenha = {})
{
    QStringList argumentos{QStringLiteral("-q"), QStringLiteral("-bail"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
                           QStringLiteral("-user"), QStringLiteral("SYSDBA")};
    if (!ASenha.isEmpty())
        argumentos << QStringLiteral("-password") << ASenha;
    argumentos << ABanco;
    const auto r = Executar(QStringLiteral("isql-fb"), argumentos, "SET LIST ON;\n" + ASql);
    if (r.Codigo != 0 || !r.Erros.trimmed().isEmpty())
        throw std::runtime_error(("isql-fb: " + r.Erros + r.Saida).toStdString());
    return r.Saida;
}

// One value of "SET LIST ON" output: the text after the column name on its line.
inline QByteArray ValorLista(const QByteArray& ASaida, const QByteArray& AColuna)
{
    for (const QByteArray& linha : ASaida.split('\n')) {
        if (linha.startsWith(AColuna + ' '))
            return linha.mid(AColuna.size()).trimmed();
    }
    throw std::runtime_error(("coluna ausente na saída do isql: " + AColuna + "\n" + ASaida).toStdString());
}

}  // namespace BancoTeste
