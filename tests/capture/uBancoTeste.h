// Real Firebird databases for the capture tests: embedded files made with db/criar-banco, one
// per test, and databases on the private server that scripts/test starts (scripts/firebird).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <stdexcept>

namespace BancoTeste {

inline QString Raiz() { return QStringLiteral(GANVO_RAIZ); }

struct TResultadoProcesso {
    int Codigo = -1;
    QByteArray Saida;
    QByteArray Erros;
};

inline TResultadoProcesso Executar(const QString& APrograma, const QStringList& AArgumentos,
                                   const QByteArray& AEntrada = {},
                                   const QProcessEnvironment& AAmbiente = QProcessEnvironment::systemEnvironment(),
                                   int ATempoMs = 120000)
{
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
            AServidor.Servidor = item.captured(2);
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
        AVar.Servidor = qEnvironmentVariable("GANVO_FB_SERVIDOR");                                         \
        AVar.Senha = qEnvironmentVariable("GANVO_FB_SENHA");                                               \
        AVar.Dados = qEnvironmentVariable("GANVO_FB_DADOS");                                               \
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
