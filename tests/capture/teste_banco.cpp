// The business database on real Firebird: ConfiguraConexao, the connection and its lamp,
// ProximoCodigo (also against other processes on one server), and the fuelling table.
#include "capture/uCausaFalhaBanco.h"
#include "capture/uConexao.h"
#include "capture/uProximoCodigo.h"
#include "capture/uTabelaAbastecimento.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"
#include "comum/uBancoTeste.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

#include <future>
#include <memory>

using namespace BancoTeste;

namespace {

// Keeps the colours in the order painted, so that a test compares the whole sequence: a colour
// painted twice or left out shows as well as a wrong one.
class TLampadaGravada : public ILampada {
public:
    void Pintar(TCorLampada ACor) override { Cores << ACor; }
    QList<TCorLampada> Cores;
};

// Takes the place of the application's error display. An empty list after a failure shows that the
// error was raised to the caller and not shown to the operator.
class TExibicaoGravada : public IExibicaoErro {
public:
    void ExibirErro(const QString& AMensagem) override { Mensagens << AMensagem; }
    QStringList Mensagens;
};

// The bytes go out as given, with no text mode, so "\r\n" stays as written on either platform.
// QVERIFY returns from this function only: the test is marked as failed but its body goes on. The
// file is closed on return, before the caller lets the program read it.
void GravarArquivo(const QString& ACaminho, const QByteArray& ABytes)
{
    QFile f(ACaminho);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(ABytes);
}

// A file that is missing or cannot be opened reads as empty. Tests lean on this: an empty log and
// a log never created pass the same check, and a KZM.INI that was never written compares equal to
// an empty one.
QByteArray LerArquivo(const QString& ACaminho)
{
    QFile f(ACaminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Picks the one counter row that ProximoCodigo moves. GAUTOINC holds counters for other tables and
// companies too, so all three columns are needed to name it.
const QByteArray ChaveContador =
    "TABELA = 'TPOSABASTECIMENTO' AND CAMPO = 'IDABASTECIMENTO' AND CODEMPRESA = 1";

}  // namespace


// Qt Test runs init() and cleanup() around each test function, and around each row of those with a
// _data function, so every run starts with an empty folder, settings and log of its own. Databases
// are made inside that folder, or on a server for the tests that ask for one, and the results are
// mostly read back through isql, as another client would see them.
class TesteBanco : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FPasta;
    // Not reset between tests, as one object runs them all: two databases made in the same test
    // get different file names.
    int FNumero = 0;

    QString Arquivo(const QString& ANome) const { return FPasta->filePath(ANome); }

    // A database file of this test, as a connection finds it.
    QString NovoBanco()
    {
        const QString banco = Local(Arquivo(QStringLiteral("banco%1.fdb").arg(++FNumero)));
        CriarBanco(banco);
        return banco;
    }

    // The KZM.INI of this test, in DiretorioSistema: XDG_CONFIG_HOME/KZM here, the user's
    // application-data folder on Windows (removed after each test).
    QString ArquivoKzm() const
    {
#ifdef Q_OS_WIN
        return DiretorioSistema() + QStringLiteral("/KZM.INI");
#else
        // Holds only while XDG_CONFIG_HOME points where init() set it. The KZM folder is not made
        // there, so a test that wants the file calls mkpath first.
        return Arquivo(QStringLiteral("xdg/KZM/KZM.INI"));
#endif
    }

private slots:
    void init()
    {
        FPasta = std::make_unique<QTemporaryDir>();
        QVERIFY(FPasta->isValid());
        QDir().mkpath(Arquivo(QStringLiteral("xdg")));
        // Set before the test body runs, since the folder of KZM.INI is worked out from this
        // variable; without it the test would read and write in the user's own configuration
        // folder.
        qputenv("XDG_CONFIG_HOME", Arquivo(QStringLiteral("xdg")).toUtf8());
        DefinirArquivoConfig(Arquivo(QStringLiteral("config.ini")));
        DefinirArquivoLog(Arquivo(QStringLiteral("ganvo.log")));
    }

    void cleanup()
    {
#ifdef Q_OS_WIN
        // The file lies outside FPasta here, so removing the folder would leave it behind, and the
        // next test would find a KZM.INI it did not write.
        QFile::remove(ArquivoKzm());
#endif
        // The settings and log paths stop naming files in the folder before the folder itself is
        // removed.
        DefinirArquivoConfig(QString());
        DefinirArquivoLog(QString());
        FPasta.reset();
    }

    // --- ConfiguraConexao ------------------------------------------------------------

    void ConfiguraConexao_falhas_data()
    {
        QTest::addColumn<QByteArray>("kzm");  // empty: no KZM.INI at all
        QTest::newRow("sem KZM.INI") << QByteArray();
        // BaseDados stands in the wrong section, [OUTRA]. Were it taken all the same, the log
        // would speak of "x", which neither of the accepted messages does.
        QTest::newRow("sem as chaves") << QByteArray("[GERAL]\r\nOutra=1\r\n[OUTRA]\r\nBaseDados=x\r\n");
        QTest::newRow("arquivo inexistente") << QByteArray("[GERAL]\r\nBaseDados=/nao/existe/\r\nNomeArquivo=banco.fdb\r\n");
    }

    // A failure to open is an answer here, not an exception: ConfiguraConexao returns false,
    // leaves the lamp unpainted, writes exactly one line to the log and does not touch KZM.INI.
    void ConfiguraConexao_falhas()
    {
        QFETCH(QByteArray, kzm);
        // The first row writes nothing, so the file does not exist; the comparison at the end
        // still holds, because LerArquivo gives empty for it.
        if (!kzm.isEmpty()) {
            QDir().mkpath(QFileInfo(ArquivoKzm()).path());
            GravarArquivo(ArquivoKzm(), kzm);
        }
        TConexao conn(QStringLiteral("falhas"));
        TLampadaGravada lampada;
        conn.DefinirLampada(&lampada);
        QVERIFY(!ConfiguraConexao(conn));
        QVERIFY(!conn.Aberta());
        QVERIFY(lampada.Cores.isEmpty());  // red is the connection panel's
        const QList<QByteArray> linhas = LerArquivo(Arquivo(QStringLiteral("ganvo.log"))).split('\n');
        QCOMPARE(linhas.size(), 2);  // one line and the end of the last
        QVERIFY2(linhas[0].contains(" - ConfiguraConexao: ") && linhas[0].size() > 40, linhas[0].constData());
        // Said in Portuguese first, with what was tried; the client's own text follows.
        const QString linha = QString::fromLatin1(linhas[0]);
        // One condition serves all rows: with the location missing the second message is expected,
        // and with a location that does not exist the first, whose quoted path is BaseDados and
        // NomeArquivo already joined.
        QVERIFY2(linha.contains(QStringLiteral("ConfiguraConexao: N\u00e3o foi poss\u00edvel abrir o banco de dados \"/nao/existe/banco.fdb\": "))
                     || linha.contains(QStringLiteral("ConfiguraConexao: Local do banco de dados n\u00e3o definido em ")),
                 linhas[0].constData());
        // The file is only read.
        QCOMPARE(LerArquivo(ArquivoKzm()), kzm);
    }

    void ConfiguraConexao_embutido_data()
    {
        QTest::addColumn<bool>("separadorNaBase");
        QTest::newRow("BaseDados termina com /") << true;
        QTest::newRow("BaseDados sem separador, unidos como estão") << false;
    }

    // In the second row the last six characters are cut off, so the split falls inside the file
    // name: for banco1.fdb the keys hold ".../banc" and "o1.fdb". Only plain joining gives the
    // path back; a separator put between them would name another file.
    void ConfiguraConexao_embutido()
    {
        QFETCH(bool, separadorNaBase);
        const QString banco = NovoBanco();
        // "BaseDados" followed by "NomeArquivo": nothing goes between them.
        const QString base = separadorNaBase ? Local(FPasta->path()) + u'/' : banco.left(banco.size() - 6);
        // ConfiguraConexao takes the password from the protected settings, so it has to be stored
        // there before the call. Where the local access needs none, nothing is stored.
        if (!SenhaLocal().isEmpty())
            GravarSegredo(QStringLiteral("SenhaBanco"), SenhaLocal());
        const QString nome = banco.mid(base.size());
        QDir().mkpath(QFileInfo(ArquivoKzm()).path());
        // NomeArquivo is written before BaseDados: the order of the keys in the file must not
        // change the order in which they are joined.
        GravarArquivo(ArquivoKzm(), "[GERAL]\r\nNomeArquivo=" + nome.toUtf8() + "\r\nBaseDados=" + base.toUtf8() + "\r\n");

        TConexao conn(QStringLiteral("embutido"));
        TLampadaGravada lampada;
        conn.DefinirLampada(&lampada);
        QVERIFY(ConfiguraConexao(conn));
        QVERIFY(conn.Aberta());
        QCOMPARE(conn.Database(), banco);
        QCOMPARE(conn.Usuario(), QStringLiteral("sysdba"));
        // Painted once, on opening. The log stays empty too, as a success writes no line.
        QCOMPARE(lampada.Cores, QList<TCorLampada>{TCorLampada::Lima});
        QVERIFY(LerArquivo(Arquivo(QStringLiteral("ganvo.log"))).isEmpty());
    }

    void ConfiguraConexao_servidor()
    {
        BANCO_EXIGIR_SERVIDOR(servidor);
        const QString banco = CriarBancoServidor(servidor, QStringLiteral("configura"));
        // The first colon ends the server's part. It stays with BaseDados, so "host:/dir/x.fdb" is
        // split into "host:" and "/dir/x.fdb", and joining the two gives the whole string again.
        const int doisPontos = banco.indexOf(u':');
        QDir().mkpath(QFileInfo(ArquivoKzm()).path());
        // The form stations use: server, a colon, the path; the path split across the two keys.
        GravarArquivo(ArquivoKzm(), "[GERAL]\r\nBaseDados=" + banco.left(doisPontos + 1).toUtf8()
                                        + "\r\nNomeArquivo=" + banco.mid(doisPontos + 1).toUtf8() + "\r\n");

        // Wrong password: false, the client's message in the log, no password in it.
        const QString senhaErrada = QStringLiteral("Errada-") + servidor.Senha;
        // The wrong password contains the right one. The checks below that look for servidor.Senha
        // in the log and in config.ini therefore also catch the wrong password written out in
        // full.
        GravarSegredo(QStringLiteral("SenhaBanco"), senhaErrada);
        {
            // This connection lives only in the block: it is gone before the one with the right
            // password is made.
            TConexao conn(QStringLiteral("servidor-errada"));
            QVERIFY(!ConfiguraConexao(conn));
            QVERIFY(!conn.Aberta());
        }
        const QByteArray log = LerArquivo(Arquivo(QStringLiteral("ganvo.log")));
        // "password" comes from the client's own English text, which shows that the log gives the
        // client's reason and not only the program's sentence.
        QVERIFY2(log.contains("ConfiguraConexao: ") && log.contains("password"), log.constData());
        QVERIFY(!log.contains(servidor.Senha.toUtf8()));
        QVERIFY(!LerArquivo(Arquivo(QStringLiteral("config.ini"))).contains(servidor.Senha.toUtf8()));

        // The right password, kept protected in the settings; no UsuarioBanco: sysdba.
        GravarSegredo(QStringLiteral("SenhaBanco"), servidor.Senha);
        TConexao conn(QStringLiteral("servidor-certa"));
        TLampadaGravada lampada;
        conn.DefinirLampada(&lampada);
        QVERIFY(ConfiguraConexao(conn));
        QCOMPARE(lampada.Cores, QList<TCorLampada>{TCorLampada::Lima});
        QSqlQuery q(conn.BancoDados());
        // Asks the server about this very attachment. TCPv4 proves that the connection went over
        // the network and not straight to the file; SYSDBA is the default user, as the server
        // writes it.
        QVERIFY(q.exec(QStringLiteral("SELECT CURRENT_USER, MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS "
                                      "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("SYSDBA"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("TCPv4"));
    }

    // ganvo-diag banco, as the installer's "Testar conexão" runs it: the database KZM.INI names,
    // the user given, the password on standard input; the result in words.
    void ganvoDiagBancoDizSeAbriu()
    {
        BANCO_EXIGIR_SERVIDOR(servidor);
        // Runs the tool once and returns its exit code and its text. Closing the write channel
        // gives the tool its end of input. Standard output and error are joined, and "\r\n" is
        // made "\n", so that the checks are the same on both platforms. A crash gives -1, which no
        // case expects.
        auto diag = [](const QStringList& AArgs, const QByteArray& AEntrada) {
            QProcess p;
            p.start(QStringLiteral(GANVO_DIAG_EXE), AArgs);
            p.write(AEntrada);
            p.closeWriteChannel();
            p.waitForFinished(90000);
            QString saida = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
            saida.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            return std::make_pair(p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, saida);
        };
        const QByteArray senha = servidor.Senha.toUtf8() + "\n";

        // No KZM.INI: which file should say where the database is.
        auto r = diag({QStringLiteral("banco")}, senha);
        QCOMPARE(r.first, 1);
        QVERIFY2(r.second.startsWith(QStringLiteral("banco de dados não aberto: Local do banco de dados não definido")),
                 qPrintable(r.second));

        const QString banco = CriarBancoServidor(servidor, QStringLiteral("diag"));
        QDir().mkpath(QFileInfo(ArquivoKzm()).path());
        // The whole location is in NomeArquivo and BaseDados is empty: joining them must work with
        // one half missing.
        GravarArquivo(ArquivoKzm(), "[GERAL]\r\nBaseDados=\r\nNomeArquivo=" + banco.toUtf8() + "\r\n");
        struct TCaso {
            QStringList Args;
            QByteArray Entrada;
            int Codigo;
            QString Inicio;
        };
        // The codes are 0 for opened, 1 for not opened and 2 for a wrong command line. The second
        // case ends the password with "\r\n", the others with "\n": a carriage return left on the
        // password would have it refused. The last case gives --usuario without a value.
        const TCaso casos[] = {
            {{QStringLiteral("banco")}, senha, 0, QStringLiteral("banco de dados aberto: ") + banco + u'\n'},
            {{QStringLiteral("banco"), QStringLiteral("--usuario"), QStringLiteral("SYSDBA")}, servidor.Senha.toUtf8() + "\r\n", 0,
             QStringLiteral("banco de dados aberto: ")},
            {{QStringLiteral("banco")}, "Errada-" + senha, 1,
             QStringLiteral("banco de dados não aberto: Não foi possível abrir o banco de dados \"%1\": ").arg(banco)},
            {{QStringLiteral("banco"), QStringLiteral("--usuario"), QStringLiteral("ninguem")}, senha, 1,
             QStringLiteral("banco de dados não aberto: Não foi possível abrir")},
            {{QStringLiteral("banco"), QStringLiteral("--usuario")}, senha, 2, QStringLiteral("ganvo-diag: falta o valor")},
        };
        for (const TCaso& caso : casos) {
            const auto [codigo, saida] = diag(caso.Args, caso.Entrada);
            // Only the beginning is compared, because after it comes the client's own text, which
            // is not the program's to fix.
            QVERIFY2(codigo == caso.Codigo && saida.startsWith(caso.Inicio),
                     qPrintable(caso.Args.join(u' ') + QStringLiteral(" -> %1: ").arg(codigo) + saida));
            // The wrong password has the right one inside it, so this covers both.
            QVERIFY(!saida.contains(servidor.Senha));
            // One line end means one line in all: even a client message of several lines has to
            // come out joined.
            QCOMPARE(saida.count(u'\n'), 1);
        }
        // Nothing of the program's is written: no log beside it.
        QVERIFY(!QFile::exists(QFileInfo(QStringLiteral(GANVO_DIAG_EXE)).dir().filePath(QStringLiteral("ganvo-diag.log"))));
    }

    // A server that takes the connection but never answers (hung, or stopped with its port
    // still held): the opening gives up after its limit, says so in the log, and the caller
    // goes on; it does not wait as long as the client would (minutes).
    void ConfiguraConexao_servidorQueNaoResponde()
    {
        // The operating system completes the TCP handshake for a listening socket by itself, so
        // the client believes it is connected, while nothing here ever reads or answers.
        QTcpServer mudo;
        QVERIFY(mudo.listen(QHostAddress::LocalHost, 0));
        QDir().mkpath(QFileInfo(ArquivoKzm()).path());
        // The form is host/port:path, with everything up to the colon in BaseDados.
        GravarArquivo(ArquivoKzm(), "[GERAL]\r\nBaseDados=127.0.0.1/" + QByteArray::number(mudo.serverPort())
                                        + ":\r\nNomeArquivo=/dados/banco.fdb\r\n");
        TConexao conn(QStringLiteral("mudo"));
        conn.DefinirTempoLimiteAbertura(500);
        QElapsedTimer relogio;
        relogio.start();
        QVERIFY(!ConfiguraConexao(conn));
        QVERIFY(!conn.Aberta());
        // Well inside the client's own wait of 180 s.
        QVERIFY2(relogio.elapsed() < 60000, qPrintable(QString::number(relogio.elapsed())));
        // The log is in the ANSI code page.
        QString log = QString::fromLatin1(LerArquivo(Arquivo(QStringLiteral("ganvo.log"))));
        // The limit was 500 ms and the text says 1 s: the message gives whole seconds, and a limit
        // below one second must not read as 0.
        QVERIFY2(log.contains(QStringLiteral("ConfiguraConexao: ")) && log.contains(QStringLiteral("não respondeu em 1 s")),
                 qPrintable(log));

        // While that trial still waits, another one is not piled on it.
        QVERIFY(!ConfiguraConexao(conn));
        log = QString::fromLatin1(LerArquivo(Arquivo(QStringLiteral("ganvo.log"))));
        QVERIFY2(log.contains(QStringLiteral("ainda não respondeu à tentativa anterior")), qPrintable(log));

        // The server goes away: the waiting trial ends by itself.
        mudo.close();
        // The count belongs to the class and not to conn. A trial still running would outlive this
        // test and show up in the count that another test waits to see at zero.
        QTRY_COMPARE_WITH_TIMEOUT(TConexao::SondasEmCurso(), 0, 60000);
    }

    // The other side of ConfiguraConexao_falhas: a database that does not open gives false, but a
    // system folder that cannot be made is raised as EErro and reaches the caller.
    void ConfiguraConexao_erroDoDiretorioSistemaSobe()
    {
#ifdef Q_OS_WIN
        QSKIP("the folder is the shell's application-data folder on Windows, not one a test can break");
#endif
        // The data folder cannot be made: a file stands where its parent should be.
        GravarArquivo(Arquivo(QStringLiteral("arquivo")), "x");
        // No folder can be made below a plain file, whatever the user's rights; a folder without
        // write permission would not stop root.
        qputenv("XDG_CONFIG_HOME", Arquivo(QStringLiteral("arquivo/sub")).toUtf8());
        TConexao conn(QStringLiteral("diretorio"));
        QVERIFY_THROWS_EXCEPTION(EErro, ConfiguraConexao(conn));
    }

    // --- the connection and its lamp ---------------------------------------------------

    void Conexao_abreEFechaSozinhaEALampadaAcompanha()
    {
        const QString banco = NovoBanco();
        TConexao conn(QStringLiteral("lampada"));
        TLampadaGravada lampada;
        conn.DefinirLampada(&lampada);
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());

        // Opened by hand: stays open until closed.
        conn.Abrir();
        // Opening what is open and closing what is closed change nothing: the four calls paint
        // only two colours.
        conn.Abrir();
        conn.Fechar();
        conn.Fechar();
        QCOMPARE(lampada.Cores, (QList<TCorLampada>{TCorLampada::Lima, TCorLampada::Cinza}));

        // A query opens it by itself, and it closes when the query ends.
        lampada.Cores.clear();
        // The new database has no counter row yet, so the first ID is 0; the call below then gets
        // 1.
        QCOMPARE(ProximoCodigo(conn), 0);
        QVERIFY(!conn.Aberta());
        QCOMPARE(lampada.Cores, (QList<TCorLampada>{TCorLampada::Lima, TCorLampada::Cinza}));

        // While the table view is open the connection stays open across its statements.
        lampada.Cores.clear();
        TTabelaAbastecimento cdsAbast(conn);
        cdsAbast.Abrir();
        QVERIFY(conn.Aberta());
        QCOMPARE(ProximoCodigo(conn), 1);
        QVERIFY(conn.Aberta());
        cdsAbast.Fechar();
        QVERIFY(!conn.Aberta());
        // A single Lima and a single Cinza: ProximoCodigo used the connection the view held open,
        // and neither reopened it nor closed it on leaving.
        QCOMPARE(lampada.Cores, (QList<TCorLampada>{TCorLampada::Lima, TCorLampada::Cinza}));

        // Closed under an open view (the tick does this): the next statement reopens it.
        lampada.Cores.clear();
        cdsAbast.Abrir();
        // The view still counts as open, but its connection is gone. The next four calls must work
        // without opening the view again.
        conn.Fechar();
        cdsAbast.Acrescentar();
        cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, ProximoCodigo(conn));
        cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
        cdsAbast.Postar();
        QCOMPARE(cdsAbast.AplicarAtualizacoes(), 0);
        cdsAbast.Fechar();
        QVERIFY(!conn.Aberta());
        // Lima for the view's opening, Cinza for the Fechar under it, Lima again when a statement
        // needs the connection, and Cinza when the view closes. No further pair appears between
        // the new ID and the insert, so both ran on the same reopened connection.
        QCOMPARE(lampada.Cores, (QList<TCorLampada>{TCorLampada::Lima, TCorLampada::Cinza, TCorLampada::Lima,
                                                   TCorLampada::Cinza}));
    }

    // --- ProximoCodigo ---------------------------------------------------------------

    void ProximoCodigo_estadosIniciais_data()
    {
        // The starting states of the counter and the first ID each must give. With no row the
        // count starts at 0; a null VALOR counts as zero and gives 1; any other value gives the
        // next one, as 41 gives 42.
        QTest::addColumn<QByteArray>("preparo");
        QTest::addColumn<int>("primeiro");
        QTest::newRow("sem linha do contador") << QByteArray() << 0;
        QTest::newRow("VALOR nulo") << QByteArray("INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', NULL, 1);") << 1;
        QTest::newRow("VALOR 41") << QByteArray("INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', 41, 1);") << 42;
    }

    void ProximoCodigo_estadosIniciais()
    {
        QFETCH(QByteArray, preparo);
        QFETCH(int, primeiro);
        const QString banco = NovoBanco();
        // Other counters of the same table must not be touched.
        Isql(banco, preparo + "INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', 500, 2);"
                              "INSERT INTO GAUTOINC VALUES ('TOUTRA', 'IDABASTECIMENTO', 700, 1); COMMIT;");
        TConexao conn(QStringLiteral("proximo"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());

        QCOMPARE(ProximoCodigo(conn), primeiro);
        // Committed before it returns: another client sees it.
        QCOMPARE(ValorLista(Isql(banco, "SELECT VALOR FROM GAUTOINC WHERE " + ChaveContador + ";"), "VALOR"),
                 QByteArray::number(primeiro));
        // The second call shows that the first one left a usable row, whichever state it found.
        QCOMPARE(ProximoCodigo(conn), primeiro + 1);
        // Each of the two other rows differs from the counter in one column: 500 belongs to
        // company 2, 700 to the table TOUTRA. An update that left either column out of its
        // condition would change one of them.
        const QByteArray outros = Isql(banco, "SELECT CAST(LIST(VALOR) AS VARCHAR(100)) AS OUTROS FROM GAUTOINC WHERE NOT (" + ChaveContador + ");");
        QCOMPARE(ValorLista(outros, "OUTROS"), QByteArray("500,700"));
    }

    // The error has to name the missing table, so that the operator can tell what is wrong. The
    // connection that the call opened for itself is closed on this path too.
    void ProximoCodigo_semTabelaDoContador()
    {
        const QString banco = NovoBanco();
        Isql(banco, "DROP TABLE GAUTOINC; COMMIT;");
        TConexao conn(QStringLiteral("semcontador"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        try {
            ProximoCodigo(conn);
            QFAIL("ProximoCodigo sem GAUTOINC não falhou");
        } catch (const EErro& e) {
            QVERIFY2(e.Mensagem().contains(QStringLiteral("GAUTOINC")), qPrintable(e.Mensagem()));
        }
        QVERIFY(!conn.Aberta());
    }

    // Several processes and an outside writer with its own statement allocate from one
    // counter on the server at once: every value is handed out exactly once.
    void ProximoCodigo_concorrente()
    {
        BANCO_EXIGIR_SERVIDOR(servidor);
        const QString banco = CriarBancoServidor(servidor, QStringLiteral("concorrente"));
        // Starting the row at 0 makes the first value handed out 1. The counter then equals the
        // number of values given, which the checks at the end rely on.
        Isql(banco, "INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', 0, 1); COMMIT;",
             servidor.Senha);

        // Three processes with 200 IDs each always give 600 values; the outside writer tries 3000
        // times and may lose some of them.
        constexpr int Processos = 3;
        constexpr int PorProcesso = 200;
        constexpr int Externos = 3000;

        // The business system's own way: one UPDATE that increments, each in its own
        // transaction, run in a loop on the server so that it hits the row as fast as it can.
        const QByteArray script =
            "SET LIST ON;\nSET TRANSACTION READ COMMITTED RECORD_VERSION WAIT;\nSET TERM ^;\n"
            "EXECUTE BLOCK RETURNS (EXTERNO INTEGER) AS DECLARE I INTEGER = 0; BEGIN\n"
            "  WHILE (I < " + QByteArray::number(Externos) + ") DO BEGIN\n"
            "    I = I + 1;\n"
            "    BEGIN\n"
            "      IN AUTONOMOUS TRANSACTION DO\n"
            "        UPDATE GAUTOINC SET VALOR = VALOR + 1 WHERE " + ChaveContador + " RETURNING VALOR INTO :EXTERNO;\n"
            "      SUSPEND;\n"
            "      WHEN ANY DO EXTERNO = NULL;\n"  // lost a race: no update, no value, no row
            "    END\n"
            "  END\n"
            "END^\nSET TERM ;^\nCOMMIT;\n";

        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        std::vector<std::unique_ptr<QProcess>> processos;
        // QVERIFY returns from the lambda only. A process that did not start is not added to the
        // list, and the test is already marked as failed.
        auto iniciar = [&](const QString& APrograma, const QStringList& AArgs) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(ambiente);
            p->start(APrograma, AArgs);
            QVERIFY(p->waitForStarted(10000));
            processos.push_back(std::move(p));
        };
        const QString alocador = QCoreApplication::applicationDirPath() + QStringLiteral("/alocador_teste");
        QElapsedTimer relogio;
        relogio.start();
        // isql-fb on a thread of its own (under Wine it runs in the Linux factory).
        auto externo = std::async(std::launch::async, [&] {
            return Executar(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                                        QStringLiteral("-password"), servidor.Senha, banco},
                            script, ambiente, 300000);
        });
        for (int i = 0; i < Processos; ++i)
            iniciar(alocador, {banco, servidor.Senha, QString::number(PorProcesso)});

        QList<int> valores;
        int externos = 0, conflitosExternos = 0;
        // Waits for the outside writer to end before the allocators' output is read.
        const TResultadoProcesso isql = externo.get();
        QVERIFY2(isql.Codigo == 0, isql.Erros.constData());
        for (const QByteArray& linha : isql.Saida.split('\n'))
            if (linha.startsWith("EXTERNO")) {
                // In isql's list form a row is the column name followed by the value; the seven
                // letters of EXTERNO are cut off and the rest is the number. An attempt that lost
                // its race printed no row.
                valores << linha.mid(7).trimmed().toInt();
                ++externos;
            }
        for (const auto& processo : processos) {
            QProcess& p = *processo;
            QVERIFY2(p.waitForFinished(300000), "processo não terminou");
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            // Trimmed first, as the line end after the last ID would add an empty item and make
            // the count 201.
            const QList<QByteArray> linhas = p.readAllStandardOutput().trimmed().split('\n');
            QCOMPARE(linhas.size(), PorProcesso);
            for (const QByteArray& linha : linhas)
                valores << linha.trimmed().toInt();
        }
        const qint64 ms = relogio.elapsed();
        // Each attempt either printed a row or lost a race: 2900 rows would mean 100 conflicts.
        conflitosExternos = Externos - externos;

        const QSet<int> unicos(valores.begin(), valores.end());
        QCOMPARE(unicos.size(), valores.size());  // no value handed out twice
        const int final = ValorLista(Isql(banco, "SELECT VALOR FROM GAUTOINC WHERE " + ChaveContador + ";", servidor.Senha),
                                     "VALOR").toInt();
        // And none lost: every value up to the counter went to someone.
        QCOMPARE(final, valores.size());
        // With the count equal to the counter and no value repeated, a gap could exist only if
        // some value lay outside 1 to final; this names the missing one.
        for (int v = 1; v <= final; ++v)
            QVERIFY2(unicos.contains(v), qPrintable(QStringLiteral("valor %1 não foi entregue").arg(v)));
        // More than half of the outside writer's attempts must succeed: the allocators may not
        // shut the business system out of its own counter.
        QVERIFY(externos > Externos / 2);
        qInfo("%d valores em %lld ms: %d do escritor externo (%d conflitos dele), %d dos alocadores",
              int(valores.size()), ms, externos, conflitosExternos, Processos * PorProcesso);
    }

    // The look-up of a stored row reads the table through its primary key only: a station's
    // table of years has no index on REGISTRO or NRBICO, and a natural scan of millions of rows
    // can outlast the statement's limit. Counted in the server's own statistics of this
    // attachment: no row read by a natural scan, whichever row is looked for.
    void Localizar_soPelaChavePrimaria()
    {
        const QString banco = NovoBanco();
        constexpr int Linhas = 20000;
        Isql(banco, "SET TERM ^;\n"
                    "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n"
                    "  WHILE (I <= " + QByteArray::number(Linhas) + ") DO BEGIN\n"
                    "    INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, TOTALDINHEIRO, DATA, HORA, REGISTRO, "
                    "ENCERRANTE, NRBICO) VALUES (:I, 1, 50, DATE '2024-01-01', '14:07', MOD(:I, 500), 1000 + :I, "
                    "LPAD(MOD(:I, 16) + 1, 2, '0'));\n"
                    "    I = I + 1;\n"
                    "  END\n"
                    "END^\nSET TERM ;^\n"
                    "INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', " + QByteArray::number(Linhas) + ", 1);\n"
                    "COMMIT;\n");
        TConexao conn(QStringLiteral("localizar"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        TTabelaAbastecimento cdsAbast(conn);
        // Holds the connection open for the whole test. The server counts reads by attachment, so
        // a reconnection would start the figures from zero and the comparison would mean nothing.
        TUsoConexao uso(conn);  // one attachment, whose statistics are read
        cdsAbast.Abrir();
        // Rows of the table read by natural scans on this attachment so far. With no statistics
        // for the table the figure is 0. The query throws on failure, as a zero returned in its
        // place could pass for a good result.
        auto leiturasNaturais = [&] {
            QSqlQuery q(conn.BancoDados());
            if (!q.exec(QStringLiteral("SELECT R.MON$RECORD_SEQ_READS FROM MON$ATTACHMENTS A "
                                       "JOIN MON$TABLE_STATS T ON T.MON$STAT_ID = A.MON$STAT_ID "
                                       "JOIN MON$RECORD_STATS R ON R.MON$STAT_ID = T.MON$RECORD_STAT_ID "
                                       "WHERE A.MON$ATTACHMENT_ID = CURRENT_CONNECTION AND T.MON$TABLE_NAME = 'TPOSABASTECIMENTO'")))
                throw std::runtime_error(q.lastError().text().toStdString());
            return q.next() ? q.value(0).toLongLong() : 0;
        };
        // Taken after the view is open, so that what the opening itself reads is not held against
        // the look-ups.
        const qint64 antes = leiturasNaturais();
        const int id = Linhas - 10;
        // REGISTRO repeats every 500 rows and NRBICO every 16, so the pair comes back every 2000
        // rows and ten rows share it, with the same date, time and amount. Only ENCERRANTE tells
        // them apart. For ID 19990 the key is 490, "07" and 20990.
        const TChaveAbastecimento chave{id % 500, QStringLiteral("%1").arg(id % 16 + 1, 2, 10, QLatin1Char('0')),
                                        QDate(2024, 1, 1), QStringLiteral("14:07"), 50, 1000.0 + id};
        TChaveAbastecimento ausente = chave;
        // No row has this value, as the stored ones start at 1001; the rest of the key still fits
        // ten rows.
        ausente.Encerrante = 1.5;
        QCOMPARE(cdsAbast.Localizar(chave, id), std::optional<std::int32_t>(id));
        // Without an ID to start from, the row has to be found from its contents alone.
        QCOMPARE(cdsAbast.Localizar(chave, std::nullopt), std::optional<std::int32_t>(id));
        // The ID kept holds another row: the row is found under its own ID all the same.
        QCOMPARE(cdsAbast.Localizar(chave, id - 3), std::optional<std::int32_t>(id));
        QCOMPARE(cdsAbast.Localizar(ausente, std::nullopt), std::nullopt);
        // The ID given does exist and its row differs from the key only in ENCERRANTE. It must not
        // be accepted on the strength of the ID.
        QCOMPARE(cdsAbast.Localizar(ausente, id), std::nullopt);
        // Five look-ups, two of them for a row that does not exist, and not one row read by a
        // natural scan.
        QCOMPARE(leiturasNaturais(), antes);
        cdsAbast.Fechar();
    }

    // A commit the server refuses (a commit trigger here; at a station the watchdog's cancel
    // arriving just as the statement ended) still ends the transaction: otherwise the row
    // written stays locked, and every other client waits on it until the program ends.
    void CommitRecusadoEncerraTransacao_data()
    {
        QTest::addColumn<bool>("contador");
        QTest::newRow("ProximoCodigo, GAUTOINC") << true;
        QTest::newRow("AplicarAtualizacoes, TPOSABASTECIMENTO") << false;
    }

    // Both rows go the same way: the write succeeds, the commit is refused, another client writes
    // the same record, and then the first connection writes again.
    void CommitRecusadoEncerraTransacao()
    {
        QFETCH(bool, contador);
        BANCO_EXIGIR_SERVIDOR(servidor);
        const QString banco = CriarBancoServidor(servidor, QStringLiteral("commit"));
        // The row triggers only mark their transaction, and the commit trigger raises the error
        // for a marked one, so the statement itself succeeds. The marks are VALOR 11, the next
        // after the stored 10, and REGISTRO 777. The values written later, 20, 21 and REGISTRO 1
        // and 2, leave no mark and commit normally.
        Isql(banco,
             "INSERT INTO GAUTOINC VALUES ('TPOSABASTECIMENTO', 'IDABASTECIMENTO', 10, 1);\nCOMMIT;\n"
             "CREATE EXCEPTION E_COMMIT 'commit recusado';\nCOMMIT;\n"
             "SET TERM ^;\n"
             "CREATE TRIGGER T_CONTADOR FOR GAUTOINC AFTER UPDATE AS BEGIN\n"
             "  IF (NEW.VALOR = 11) THEN RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END^\n"
             "CREATE TRIGGER T_LINHA FOR TPOSABASTECIMENTO AFTER INSERT AS BEGIN\n"
             "  IF (NEW.REGISTRO = 777) THEN RDB$SET_CONTEXT('USER_TRANSACTION', 'RECUSAR', '1'); END^\n"
             "CREATE TRIGGER T_COMMIT ON TRANSACTION COMMIT AS BEGIN\n"
             "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'RECUSAR') = '1') THEN EXCEPTION E_COMMIT; END^\n"
             "SET TERM ;^\nCOMMIT;\n",
             servidor.Senha);
        TConexao conn(QStringLiteral("commit"));
        conn.DefinirParametros(banco, QStringLiteral("SYSDBA"), servidor.Senha);
        TExibicaoGravada exibicao;
        TTabelaAbastecimento cdsAbast(conn, &exibicao);
        if (contador) {
            try {
                ProximoCodigo(conn);
                QFAIL("o commit recusado não falhou");
            } catch (const EErro& e) {
                QVERIFY2(e.Mensagem().contains(QStringLiteral("commit recusado")), qPrintable(e.Mensagem()));
            }
        } else {
            cdsAbast.Abrir();
            cdsAbast.Acrescentar();
            cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, 50);
            cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
            cdsAbast.Definir(TColunaAbast::REGISTRO, 777);
            // The row was not posted by hand: AplicarAtualizacoes posts it first. The refusal
            // comes back as a count of one error and not as an exception.
            QCOMPARE(cdsAbast.AplicarAtualizacoes(), 1);
            // The stage must be told as the commit and not the insert, since the INSERT itself
            // went through.
            QVERIFY2(cdsAbast.UltimaFalha().Etapa == TEtapaEnvio::Commit, qPrintable(cdsAbast.UltimaRecusa()));
            QVERIFY2(cdsAbast.UltimaRecusa().contains(QStringLiteral("commit recusado")), qPrintable(cdsAbast.UltimaRecusa()));
        }
        // Another client writes the same row at once: no lock is left to wait on.
        try {
            // NO WAIT makes a lock left behind fail at once instead of hanging the test. The
            // leading COMMIT ends the transaction isql has open, as SET TRANSACTION starts a new
            // one. For the table the same ID 50 is inserted, which would clash with the refused
            // row if that were still pending.
            Isql(banco,
                 contador ? "COMMIT;\nSET TRANSACTION NO WAIT;\nUPDATE GAUTOINC SET VALOR = 20 WHERE " + ChaveContador + ";\nCOMMIT;\n"
                          : QByteArray("COMMIT;\nSET TRANSACTION NO WAIT;\nINSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, "
                                       "REGISTRO) VALUES (50, 1, 1);\nCOMMIT;\n"),
                 servidor.Senha);
        } catch (const std::exception& erro) {
            QFAIL(erro.what());
        }
        // And this connection goes on working.
        if (contador) {
            // The other client left 20, so the next ID is 21: the refused 11 was rolled back and
            // is not remembered.
            QCOMPARE(ProximoCodigo(conn), 21);
        } else {
            cdsAbast.Abrir();
            cdsAbast.Acrescentar();
            cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, 51);
            cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
            cdsAbast.Definir(TColunaAbast::REGISTRO, 2);
            // No errors also means that the refused row was not sent again: its ID 50 is now taken
            // by the other client, and REGISTRO 777 would be refused once more.
            QCOMPARE(cdsAbast.AplicarAtualizacoes(), 0);
            cdsAbast.Fechar();
        }
    }

    // --- the fuelling table ------------------------------------------------------------

    void Tabela_regrasDosValoresNosBytesGravados_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("banco WIN1252") << QByteArray("WIN1252");
        QTest::newRow("banco NONE") << QByteArray("NONE");
    }

    // The same values go into both databases and the same bytes must come out, whether the text
    // columns declare a character set or not.
    void Tabela_regrasDosValoresNosBytesGravados()
    {
        QFETCH(QByteArray, charset);
        QString banco = Local(Arquivo(QStringLiteral("regras.fdb")));
        if (charset == "WIN1252") {
            CriarBanco(banco);
        } else {
            // Text columns with no character set, as older business databases have.
            const QByteArray senha = SenhaLocal().isEmpty() ? QByteArray() : " PASSWORD '" + SenhaLocal().toUtf8() + "'";
            // With -bail isql stops at the first statement that fails and ends with an error code,
            // so a half-made schema cannot pass unnoticed.
            const auto r = Executar(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail")},
                                    "CREATE DATABASE '" + banco.toUtf8() + "' USER 'SYSDBA'" + senha
                                        + " DEFAULT CHARACTER SET NONE;\n"
                                    + LerArquivo(Raiz() + QStringLiteral("/db/esquema-demo.sql")));
            QVERIFY2(r.Codigo == 0, r.Erros.constData());
        }
        TConexao conn(QStringLiteral("regras"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        TTabelaAbastecimento cdsAbast(conn);
        cdsAbast.Abrir();
        // Once the view is open it knows the width of each text column, the length at which longer
        // text is cut.
        QCOMPARE(cdsAbast.Largura(TColunaAbast::STRINGLEITURA), 150);
        QCOMPARE(cdsAbast.Largura(TColunaAbast::STATUS), 1);

        // Accented, as a concentrator's reading of an attendant's card may be; cut at 150.
        QString longo = QStringLiteral("Leitura ção ");
        // From the thirteenth character on, each one is the last digit of its own position counted
        // from zero, so the cut text must end in 9, from position 149. The accented letters come
        // before the cut: counted in UTF-8 bytes it would fall two characters too early.
        while (longo.size() < 160)
            longo += QChar(char16_t(u'0' + longo.size() % 10));
        cdsAbast.Acrescentar();
        cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, 7);
        cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
        cdsAbast.Definir(TColunaAbast::TOTALDINHEIRO, 12.34567);
        // The money columns keep four decimals: 12.34567 is stored as 12.3457, and -2.00005, which
        // lies halfway, goes away from zero to -2.0001.
        cdsAbast.Definir(TColunaAbast::PRECOPORLITRO, -2.00005);
        cdsAbast.Definir(TColunaAbast::TOTALLITROS, 9.87654321);
        cdsAbast.Definir(TColunaAbast::STRINGLEITURA, longo);
        // The euro sign is 80 in Windows-1252 and does not exist in Latin-1, so it tells the two
        // encodings apart.
        cdsAbast.Definir(TColunaAbast::FRENTISTA, QStringLiteral("ação €"));
        cdsAbast.Definir(TColunaAbast::CLIENTE, QStringLiteral("日本 ok"));  // not in the code page
        // Longer than the column keeps: it is read back below as 14:07, cut and not refused.
        cdsAbast.Definir(TColunaAbast::HORA, QStringLiteral("14:07:30"));
        cdsAbast.Definir(TColunaAbast::NRBICO, QStringLiteral("é"));
        // 3 March 2026 14:07:30 as a date-time value: the date column keeps the day only.
        const TDataHora momento = DataHoraParaValor(QDateTime(QDate(2026, 3, 3), QTime(14, 7, 30)));
        cdsAbast.Definir(TColunaAbast::DATA, momento);
        cdsAbast.Definir(TColunaAbast::DATAHORASISTEMA, momento);
        cdsAbast.Postar();
        QCOMPARE(cdsAbast.AplicarAtualizacoes(), 0);
        cdsAbast.Fechar();

        // The casts to OCTETS make isql print the stored bytes in hexadecimal. Read as text they
        // would pass through a conversion, which could hide a wrong encoding.
        const QByteArray saida = Isql(banco,
            "SELECT CAST(FRENTISTA AS VARCHAR(40) CHARACTER SET OCTETS) AS FRENTISTA_B,"
            " CAST(CLIENTE AS VARCHAR(40) CHARACTER SET OCTETS) AS CLIENTE_B,"
            " CAST(NRBICO AS VARCHAR(2) CHARACTER SET OCTETS) AS NRBICO_B,"
            " CAST(STRINGLEITURA AS VARCHAR(150) CHARACTER SET OCTETS) AS LEITURA_B,"
            " CAST(TOTALDINHEIRO AS VARCHAR(30)) AS DINHEIRO, CAST(PRECOPORLITRO AS VARCHAR(30)) AS PRECO,"
            " TOTALLITROS AS LITROS, HORA, DATA, DATAHORASISTEMA AS SISTEMA FROM TPOSABASTECIMENTO;");
        QCOMPARE(ValorLista(saida, "FRENTISTA_B"), QByteArray("61E7E36F2080"));  // "ação €" in Windows-1252
        QCOMPARE(ValorLista(saida, "CLIENTE_B"), QByteArray("3F3F206F6B"));    // "?? ok"
        QCOMPARE(ValorLista(saida, "NRBICO_B"), QByteArray("E9"));
        // Latin-1 serves for the expected bytes because this text has none of the characters in
        // which it differs from Windows-1252.
        QCOMPARE(ValorLista(saida, "LEITURA_B"), longo.left(150).toLatin1().toHex().toUpper());
        QCOMPARE(ValorLista(saida, "DINHEIRO"), QByteArray("12.3457"));
        QCOMPARE(ValorLista(saida, "PRECO"), QByteArray("-2.0001"));
        QCOMPARE(ValorLista(saida, "LITROS").toDouble(), 9.87654321);  // floating point: not rounded
        QCOMPARE(ValorLista(saida, "HORA"), QByteArray("14:07"));
        QCOMPARE(ValorLista(saida, "DATA"), QByteArray("2026-03-03"));
        // The same value as DATA was given, but this column keeps the time of day as well.
        QCOMPARE(ValorLista(saida, "SISTEMA"), QByteArray("2026-03-03 14:07:30.0000"));
    }

    // A value that does not fit its column is refused by Definir itself, at the line that gives
    // it, and not later by the server. Text over the width is another matter: it is cut.
    void Tabela_valoresRecusadosAoDefinir()
    {
        const QString banco = NovoBanco();
        TConexao conn(QStringLiteral("recusados"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        TTabelaAbastecimento cdsAbast(conn);
        cdsAbast.Abrir();
        cdsAbast.Acrescentar();
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.Definir(TColunaAbast::REGISTRO, QStringLiteral("doze")));
        // A fraction is refused, not rounded to 1 or 2.
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.Definir(TColunaAbast::REGISTRO, 1.5));
        // Past 2147483647, the largest 32-bit integer; a plain conversion would not keep the
        // number.
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.Definir(TColunaAbast::REGISTRO, 3.0e9));
        // With four decimals this is 1e20 as a scaled integer, while 64 bits hold about 9.2e18.
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.Definir(TColunaAbast::TOTALDINHEIRO, 1.0e16));
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.Definir(TColunaAbast::TOTALLITROS, qQNaN()));
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.Definir(TColunaAbast::DATA, QStringLiteral("ontem")));
        // A required column left empty stops the post; nothing reaches the database.
        cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, 1);
        // CODEMPRESA is the one missing; the other tests set it with the ID and their rows are
        // posted.
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.Postar());
        cdsAbast.Fechar();
        QCOMPARE(ValorLista(Isql(banco, "SELECT COUNT(*) AS N FROM TPOSABASTECIMENTO;"), "N"), QByteArray("0"));
    }

    // Only the columns that were set are named, so the database's defaults apply to the others;
    // a column set to null is named and stays null.
    void Tabela_colunasNaoDefinidasFicamForaDoInsert()
    {
        const QString banco = NovoBanco();
        // Three columns get a default, and each takes another path: FRENTISTA is set to null
        // below, while CLIENTE and USUARIOBAIXA are not mentioned at all.
        Isql(banco, "ALTER TABLE TPOSABASTECIMENTO ALTER CLIENTE SET DEFAULT 'SEM CLIENTE';"
                    "ALTER TABLE TPOSABASTECIMENTO ALTER FRENTISTA SET DEFAULT 'SEM FRENTISTA';"
                    "ALTER TABLE TPOSABASTECIMENTO ALTER USUARIOBAIXA SET DEFAULT 'NINGUEM'; COMMIT;");
        TConexao conn(QStringLiteral("colunas"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        TTabelaAbastecimento cdsAbast(conn);
        cdsAbast.Abrir();
        cdsAbast.Acrescentar();
        cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, 1);
        cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
        cdsAbast.Definir(TColunaAbast::STATUS, QStringLiteral("P"));
        // An empty QVariant is a value, null, and not the same as leaving the column alone: named
        // in the INSERT, it keeps the default 'SEM FRENTISTA' from being used.
        cdsAbast.Definir(TColunaAbast::FRENTISTA, QVariant());
        QCOMPARE(cdsAbast.AplicarAtualizacoes(), 0);  // posts the row first
        cdsAbast.Fechar();
        // COALESCE turns the null into a word that can be compared; an INSERT that left the column
        // out would show the default here.
        const QByteArray saida = Isql(banco, "SELECT CLIENTE, COALESCE(FRENTISTA, 'nulo') AS FRENTISTA, USUARIOBAIXA, STATUS "
                                             "FROM TPOSABASTECIMENTO;");
        QCOMPARE(ValorLista(saida, "CLIENTE"), QByteArray("SEM CLIENTE"));
        QCOMPARE(ValorLista(saida, "FRENTISTA"), QByteArray("nulo"));
        QCOMPARE(ValorLista(saida, "USUARIOBAIXA"), QByteArray("NINGUEM"));
        QCOMPARE(ValorLista(saida, "STATUS"), QByteArray("P"));
    }

    // A duplicate ID: counted, its message shown at once, rolled back, and the ID stays used.
    void Tabela_insertRecusado()
    {
        const QString banco = NovoBanco();
        TConexao conn(QStringLiteral("recusado"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        TExibicaoGravada exibicao;
        TTabelaAbastecimento cdsAbast(conn, &exibicao);
        // Stores one fuelling from opening to closing and returns the number of errors.
        // ProximoCodigo commits its ID before the row is sent, so an insert refused afterwards
        // does not give the ID back.
        auto gravar = [&](const QString& AMarca) {
            cdsAbast.Abrir();
            cdsAbast.Acrescentar();
            cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, ProximoCodigo(conn));
            cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
            cdsAbast.Definir(TColunaAbast::STRINGLEITURA, AMarca);
            cdsAbast.Postar();
            const int erros = cdsAbast.AplicarAtualizacoes();
            cdsAbast.Fechar();
            return erros;
        };
        QCOMPARE(gravar(QStringLiteral("primeiro")), 0);   // ID 0
        QCOMPARE(gravar(QStringLiteral("segundo")), 0);    // ID 1
        // The business system stored ID 2 without moving the counter.
        Isql(banco, "INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, STRINGLEITURA) VALUES (2, 1, 'alheio'); COMMIT;");
        // The counter stands at 1, so this row gets ID 2, which the other row already has.
        QCOMPARE(gravar(QStringLiteral("recusado")), 1);
        QCOMPARE(exibicao.Mensagens.size(), 1);
        // The client's text about a violated PRIMARY or UNIQUE KEY constraint must reach the
        // operator, not just a general failure.
        QVERIFY2(exibicao.Mensagens[0].contains(QStringLiteral("PRIMARY")), qPrintable(exibicao.Mensagens[0]));
        QVERIFY(!conn.Aberta());
        // The counter stays at 2 although no row was stored with that ID here.
        QCOMPARE(ValorLista(Isql(banco, "SELECT VALOR FROM GAUTOINC WHERE " + ChaveContador + ";"), "VALOR"),
                 QByteArray("2"));
        // The next fuelling takes the following ID; the refused one is never used.
        QCOMPARE(gravar(QStringLiteral("terceiro")), 0);
        const QByteArray saida = Isql(banco, "SELECT CAST(LIST(IDABASTECIMENTO || '=' || STRINGLEITURA, ',') AS VARCHAR(200)) AS LINHAS FROM "
                                             "(SELECT IDABASTECIMENTO, STRINGLEITURA FROM TPOSABASTECIMENTO ORDER BY 1);");
        QCOMPARE(ValorLista(saida, "LINHAS"), QByteArray("0=primeiro,1=segundo,2=alheio,3=terceiro"));
        // Still the one message from the refused row: the good insert after it showed nothing.
        QCOMPARE(exibicao.Mensagens.size(), 1);
    }

    void Tabela_abrirSemTabelaOuColuna_data()
    {
        QTest::addColumn<QByteArray>("ddl");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("sem a tabela") << QByteArray("DROP TABLE TPOSABASTECIMENTO;") << QStringLiteral("TPOSABASTECIMENTO");
        QTest::newRow("sem uma coluna") << QByteArray("ALTER TABLE TPOSABASTECIMENTO DROP IDABASTDIV;") << QStringLiteral("IDABASTDIV");
    }

    // Opening the view checks the table and its columns at once, so a schema that does not fit is
    // found before any fuelling is taken. The message names what is missing, and neither the view
    // nor the connection is left open.
    void Tabela_abrirSemTabelaOuColuna()
    {
        QFETCH(QByteArray, ddl);
        QFETCH(QString, esperado);
        const QString banco = NovoBanco();
        Isql(banco, ddl + " COMMIT;");
        TConexao conn(QStringLiteral("abrir"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        TTabelaAbastecimento cdsAbast(conn);
        try {
            cdsAbast.Abrir();
            QFAIL("abriu");
        } catch (const EErro& e) {
            QVERIFY2(e.Mensagem().contains(esperado), qPrintable(e.Mensagem()));
        }
        QVERIFY(!cdsAbast.Aberta());
        QVERIFY(!conn.Aberta());
    }

    // Closing drops an unsent row; a failure before the INSERT is raised, not shown.
    void Tabela_fecharDescartaEErroAntesDoInsertSobe()
    {
        const QString banco = NovoBanco();
        TConexao conn(QStringLiteral("fechar"));
        conn.DefinirParametros(banco, QStringLiteral("sysdba"), SenhaLocal());
        TExibicaoGravada exibicao;
        TTabelaAbastecimento cdsAbast(conn, &exibicao);
        cdsAbast.Abrir();
        cdsAbast.Acrescentar();
        cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, 5);
        cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
        // The row has its required columns but was never posted or sent.
        cdsAbast.Fechar();
        cdsAbast.Abrir();
        // Zero errors because there is nothing to send: the row did not survive the closing, and
        // the view has no current row to read a value from.
        QCOMPARE(cdsAbast.AplicarAtualizacoes(), 0);
        QVERIFY(!cdsAbast.Valor(TColunaAbast::IDABASTECIMENTO));

        cdsAbast.Acrescentar();
        cdsAbast.Definir(TColunaAbast::IDABASTECIMENTO, 6);
        cdsAbast.Definir(TColunaAbast::CODEMPRESA, 1);
        cdsAbast.Postar();
        // The posted row waits in the view while the connection is closed and pointed at a file
        // that does not exist. Sending the row has to reopen the connection, and that fails before
        // any INSERT runs.
        conn.Fechar();
        conn.DefinirParametros(Local(Arquivo(QStringLiteral("sumiu.fdb"))), QStringLiteral("sysdba"), SenhaLocal());
        // Compare Tabela_insertRecusado: a row the server refuses is counted and shown, while a
        // failure to reach the database is thrown and leaves the display untouched.
        QVERIFY_THROWS_EXCEPTION(EErro, cdsAbast.AplicarAtualizacoes());
        QVERIFY(exibicao.Mensagens.isEmpty());
        cdsAbast.Fechar();
        QCOMPARE(ValorLista(Isql(banco, "SELECT COUNT(*) AS N FROM TPOSABASTECIMENTO;"), "N"), QByteArray("0"));
    }

    // --- the cause of a failure in words ---------------------------------------------------

    // Each usual failure produced for real, its message sorted as the operator is told it.
    void CausaFalhaBanco_falhasReais_data()
    {
        // caso chooses the branch that brings the failure about, causa is the class its message
        // must fall in.
        QTest::addColumn<QString>("caso");
        QTest::addColumn<int>("causa");
        QTest::newRow("arquivo inexistente") << "arquivo" << int(TCausaBanco::Arquivo);
        QTest::newRow("arquivo inexistente, por KZM.INI") << "kzm" << int(TCausaBanco::Arquivo);
        QTest::newRow("servidor recusa a conexão") << "recusa" << int(TCausaBanco::Servidor);
        QTest::newRow("senha recusada") << "senha" << int(TCausaBanco::Acesso);
        QTest::newRow("gatilho recusa o insert") << "gatilho" << int(TCausaBanco::Recusa);
        QTest::newRow("restrição recusa o insert") << "restricao" << int(TCausaBanco::Recusa);
        QTest::newRow("servidor que não responde") << "mudo" << int(TCausaBanco::TempoEsgotado);
        QTest::newRow("KZM.INI sem o local") << "semlocal" << int(TCausaBanco::LocalNaoDefinido);
    }

    void CausaFalhaBanco_falhasReais()
    {
        QFETCH(QString, caso);
        QFETCH(int, causa);
        // Filled by whichever way the failure arrives: the exception of AbrirComLimite, the second
        // argument of ConfiguraConexao or the error of a query.
        QString mensagem;
        TConexao conn(QStringLiteral("causa"));
        // An opening that succeeds leaves mensagem empty, which the check after the branches
        // reports as a failure that did not happen.
        auto abrir = [&](const QString& ABanco, const QString& ASenha, int ALimiteMs = 20000) {
            conn.DefinirParametros(ABanco, QStringLiteral("sysdba"), ASenha);
            try {
                conn.AbrirComLimite(ALimiteMs);
            } catch (const EErro& e) {
                mensagem = e.Mensagem();
            }
        };
        // Applies the DDL to a new database and then tries one INSERT with TOTALDINHEIRO 10. The
        // trigger refuses any row; the constraint refuses exactly this amount.
        auto inserir = [&](const QByteArray& ADdl) {
            const QString banco = NovoBanco();
            Isql(banco, ADdl);
            abrir(banco, SenhaLocal());
            QVERIFY(conn.Aberta());
            QSqlQuery q(conn.BancoDados());
            QVERIFY(!q.exec(QStringLiteral("INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, TOTALDINHEIRO) "
                                           "VALUES (1, 1, 10)")));
            mensagem = MensagemCliente(q.lastError());
        };
        // Declared outside the branches so that it goes on listening until the message has been
        // sorted.
        QTcpServer mudo;
        if (caso == QLatin1String("arquivo")) {
            abrir(Local(Arquivo(QStringLiteral("nao-existe.fdb"))), SenhaLocal());
        } else if (caso == QLatin1String("kzm") || caso == QLatin1String("semlocal")) {
            // Under Wine the server checks the password before it looks for the file.
            if (!SenhaLocal().isEmpty())
                GravarSegredo(QStringLiteral("SenhaBanco"), SenhaLocal());
            QDir().mkpath(QFileInfo(ArquivoKzm()).path());
            // For "kzm" the folder exists and only the file is missing; for "semlocal" the section
            // is there without either key.
            GravarArquivo(ArquivoKzm(), caso == QLatin1String("kzm")
                                            ? "[GERAL]\r\nBaseDados=" + Local(FPasta->path()).toUtf8() + "/\r\nNomeArquivo=sumiu.fdb\r\n"
                                            : QByteArray("[GERAL]\r\nOutra=1\r\n"));
            QVERIFY(!ConfiguraConexao(conn, &mensagem));
        } else if (caso == QLatin1String("recusa")) {
            // Listening and closing again gives a port that was free a moment ago: with nobody
            // behind it the connection is refused at once, unlike the silent server below.
            QTcpServer livre;
            QVERIFY(livre.listen(QHostAddress::LocalHost, 0));
            const quint16 porta = livre.serverPort();
            livre.close();
            abrir(QStringLiteral("127.0.0.1/%1:/dados/banco.fdb").arg(porta), SenhaLocal());
        } else if (caso == QLatin1String("senha")) {
            BANCO_EXIGIR_SERVIDOR(servidor);
            abrir(CriarBancoServidor(servidor, QStringLiteral("causa")), QStringLiteral("Errada-") + servidor.Senha);
        } else if (caso == QLatin1String("gatilho")) {
            // The exception's text is the business system's own, so the message has to be
            // recognised by what the client says around it.
            inserir("CREATE EXCEPTION E_RECUSA 'Abastecimento recusado pelo sistema'; COMMIT;\n"
                    "SET TERM ^ ;\n"
                    "CREATE TRIGGER TR_RECUSA FOR TPOSABASTECIMENTO BEFORE INSERT AS BEGIN EXCEPTION E_RECUSA; END^\n"
                    "SET TERM ; ^\nCOMMIT;");
        } else if (caso == QLatin1String("restricao")) {
            inserir("ALTER TABLE TPOSABASTECIMENTO ADD CONSTRAINT CK_RECUSA CHECK (TOTALDINHEIRO <> 10); COMMIT;");
        } else if (caso == QLatin1String("mudo")) {
            // Takes the connection and never answers.
            QVERIFY(mudo.listen(QHostAddress::LocalHost, 0));
            abrir(QStringLiteral("127.0.0.1/%1:/dados/banco.fdb").arg(mudo.serverPort()), SenhaLocal(), 500);
        }
        QVERIFY2(!mensagem.isEmpty(), "the failure did not happen");
        QVERIFY2(int(ClassificarFalhaBanco(mensagem)) == causa, qPrintable(mensagem));
        // Lets the trial that is still waiting on the silent server end, so that the count below
        // can reach zero.
        mudo.close();
        QTRY_COMPARE_WITH_TIMEOUT(TConexao::SondasEmCurso(), 0, 60000);
    }

    // Texts that are not the client's, or whose words could mislead: a path, a trigger's
    // own message; and what matches nothing.
    void CausaFalhaBanco_textos_data()
    {
        // Messages given as text, for failures that are hard to bring about or easy to mistake.
        QTest::addColumn<QString>("mensagem");
        QTest::addColumn<int>("causa");
        QTest::newRow("sem o cliente") << "Banco de dados: cliente do Firebird (libfbclient.so.2) não encontrado. x"
                                       << int(TCausaBanco::ClienteAusente);
        QTest::newRow("comando cancelado pelo limite") << "operation was cancelled\nAttachment level timeout expired."
                                                       << int(TCausaBanco::TempoEsgotado);
        QTest::newRow("tentativa anterior") << "o servidor ainda não respondeu à tentativa anterior"
                                            << int(TCausaBanco::TempoEsgotado);
        QTest::newRow("conexão caiu") << "Error reading data from the connection." << int(TCausaBanco::Servidor);
        // The path holds words that belong to other causes, login and password to Acesso and
        // trigger to Recusa. The cause has to come from the I/O error and not from the file's
        // name.
        QTest::newRow("caminho com palavras") << "Não foi possível abrir o banco de dados \"/login/password/trigger.fdb\": "
                                                 "I/O error during \"open\" operation for file \"/login/password/trigger.fdb\""
                                              << int(TCausaBanco::Arquivo);
        // Another client's lock counts as a refusal of the write, not as a server out of reach or
        // a time-out.
        QTest::newRow("trava") << "lock conflict on no wait transaction\ndeadlock" << int(TCausaBanco::Recusa);
        // What matches no known text, the empty message included, falls to Outra; no cause is
        // guessed.
        QTest::newRow("desconhecida") << "algo inesperado" << int(TCausaBanco::Outra);
        QTest::newRow("vazia") << "" << int(TCausaBanco::Outra);
    }

    void CausaFalhaBanco_textos()
    {
        QFETCH(QString, mensagem);
        QFETCH(int, causa);
        QCOMPARE(int(ClassificarFalhaBanco(mensagem)), causa);
        // Every cause has words of its own.
        QSet<QString> textos;
        // Walks the causes by number, which needs Outra to stay the last one: a cause placed after
        // it would not be checked. As a set keeps equal texts once, two causes with the same words
        // make it smaller than the number of causes.
        for (int c = 0; c <= int(TCausaBanco::Outra); ++c)
            textos.insert(TextoCausaBanco(TCausaBanco(c)));
        QCOMPARE(textos.size(), int(TCausaBanco::Outra) + 1);
    }
};

// Makes a QCoreApplication and no GUI, so the tests run without a display. They do need the
// application object: the local TCP servers and the timed waits use its event loop, and the
// allocator's path comes from its folder.
QTEST_GUILESS_MAIN(TesteBanco)
#include "teste_banco.moc"
