// The settings tool, run as a real process against real files.
#include "auxiliar.h"

#include "settings/TCryptIniFile.h"
#include "settings/uConfiguracoes.h"
#include "settings/uSenhaDoDia.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Both strings stay empty unless the file holds exactly one entry, so a comparison with a
// non-empty expected value fails instead of reading a wrong entry.
struct TChaveGravada {
    QString Nome, Valor;
};

// The one entry of a settings file written with one key.
TChaveGravada ChaveDoArquivo(const QString& AArquivo)
{
    // Opens the file in the test process instead of asking the tool, so a fault shared by "gravar"
    // and "ler" cannot hide itself.
    TCryptIniFile ini(AArquivo);
    const QStringList entradas = ini.ReadSectionValues(SecaoConfig);
    // None or several entries both give the empty pair; this also keeps first() below from running
    // on an empty list.
    if (entradas.size() != 1)
        return {};
    // Splits at the first '=', so a value may itself contain one. For "PortaCOM=3" the index is 8:
    // the name is the 8 characters before it, the value starts at 9.
    const qsizetype igual = entradas.first().indexOf(u'=');
    return {entradas.first().left(igual), entradas.first().mid(igual + 1)};
}

// What one run left behind. Codigo is the exit code, -1 when the process did not start or finish
// in time, -2 when it crashed. The tests expect 0, 1 or 2, so neither marker can pass for a
// result.
struct TSaida {
    int Codigo = -1;
    QString Saida, Erro;
};

// Each test gets a fresh fixture object, hence its own temporary folder. Cmd and Rodar start a
// separate process per command, so nothing carries over between two commands except what reached
// the disk; the tests then look at the file directly or through the program's own settings
// functions.
class GanvoConfigTeste : public ::testing::Test {
protected:
    // A fatal failure here makes the test body be skipped, so no command runs with a path in a
    // folder that was never created.
    void SetUp() override { ASSERT_TRUE(FPasta.isValid()); }
    // Some tests point this process's settings at their own file. The reset runs before FPasta's
    // destructor deletes the folder, so the next test does not inherit that path.
    void TearDown() override { DefinirArquivoConfig(QString()); }

    // Runs the program to its end with AEntrada as its whole standard input. It adds no
    // "--arquivo", so a caller that uses it directly decides which settings file is meant.
    TSaida Rodar(const QStringList& AArgumentos, const QByteArray& AEntrada = {},
                 const QString& APrograma = QStringLiteral(GANVO_CONFIG_EXE))
    {
        QProcess p;
        p.start(APrograma, AArgumentos);
        TSaida r;
        if (!p.waitForStarted(60000)) {  // a loaded machine under Wine can take long
            ADD_FAILURE() << "ganvo-config did not start";
            return r;
        }
        p.write(AEntrada);
        // Gives the child end of input once the pending bytes are written. Without it, a command
        // reading a secret from standard input could wait until the timeout below.
        p.closeWriteChannel();
        if (!p.waitForFinished(30000)) {
            p.kill();
            ADD_FAILURE() << "ganvo-config did not finish";
            return r;
        }
        // exitCode() means something only after a normal exit, so a crash is turned into -2.
        r.Codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        // Read after the process has ended, so the buffers hold the complete output. It is decoded
        // as UTF-8 because the tests compare accented text.
        r.Saida = QString::fromUtf8(p.readAllStandardOutput());
        r.Erro = QString::fromUtf8(p.readAllStandardError());
#ifdef _WIN32
        // A console program's text output ends its lines with CR LF there.
        r.Saida.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        r.Erro.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
        return r;
    }
    // The command with "--arquivo" pointing at this test's file.
    TSaida Cmd(QStringList AArgumentos, const QByteArray& AEntrada = {})
    {
        // The file goes in first and the option second, because each prepend lands in front of the
        // last: {"ler", "PortaCOM"} becomes {"--arquivo", FArquivo, "ler", "PortaCOM"}.
        AArgumentos.prepend(FArquivo);
        AArgumentos.prepend(QStringLiteral("--arquivo"));
        return Rodar(AArgumentos, AEntrada);
    }

    QTemporaryDir FPasta;
    // Must stay declared after FPasta, since members are initialised in declaration order and this
    // one uses it. It is only a path: no file exists until a command or a test writes one.
    QString FArquivo = FPasta.filePath(QStringLiteral("config.ini"));
};

TEST_F(GanvoConfigTeste, GravarLerListarRemover)
{
    EXPECT_EQ(Cmd({"gravar", "IPConcentrador", "10.0.0.5"}).Codigo, 0);
    EXPECT_EQ(Cmd({"gravar", "ModoSerial", "1"}).Codigo, 0);
    EXPECT_EQ(Cmd({"gravar", "UsuarioTecnico", "téc"}).Codigo, 0);
    // The "--" ends the options, so "--ana" is taken as a value and not as an unknown option.
    EXPECT_EQ(Cmd({"gravar", "--", "NomeUsuario", "--ana"}).Codigo, 0);
    // Same bytes as the program writes.
    EXPECT_EQ(LerBytes(FArquivo).toHex(),
              Arquivo(u"config\r\n\tIPConcentrador=10.0.0.5\r\n\tModoSerial=1\r\n\tUsuarioTecnico=t\u00e9c\r\n"
                      u"\tNomeUsuario=--ana\r\n")
                  .toHex());

    // Typed in lower case on purpose: the lookup must find the key written as "IPConcentrador".
    TSaida r = Cmd({"ler", "ipconcentrador"});
    EXPECT_EQ(r.Codigo, 0);
    EXPECT_EQ(r.Saida, QStringLiteral("10.0.0.5\n"));

    // The entries are expected in the order they were written, not sorted.
    r = Cmd({"listar"});
    EXPECT_EQ(r.Codigo, 0);
    EXPECT_EQ(r.Saida, QString::fromUtf8("IPConcentrador=10.0.0.5\nModoSerial=1\nUsuarioTecnico=téc\nNomeUsuario=--ana\n"));

    EXPECT_EQ(Cmd({"remover", "ModoSerial"}).Codigo, 0);
    // A missing key gives exit code 1 and names the key on standard error. Standard output stays
    // empty, so a caller capturing it gets no text that looks like a value.
    r = Cmd({"ler", "ModoSerial"});
    EXPECT_EQ(r.Codigo, 1);
    EXPECT_TRUE(r.Saida.isEmpty());
    EXPECT_TRUE(r.Erro.contains(QStringLiteral("ModoSerial"))) << r.Erro.toStdString();
    // Removing a key that is already gone is an error too, not a silent success.
    r = Cmd({"remover", "ModoSerial"});
    EXPECT_EQ(r.Codigo, 1);
    EXPECT_TRUE(r.Erro.contains(QStringLiteral("ModoSerial")));

    // The program reads what the tool wrote.
    DefinirArquivoConfig(FArquivo);
    // The text passed here, "qvx", differs from the stored one, so a match can only come from the
    // file.
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("UsuarioTecnico"), QStringLiteral("qvx")), QString::fromUtf8("téc"));
    EXPECT_FALSE(ConfigBooleano(mcLer, QStringLiteral("ModoSerial"), false));
}

TEST_F(GanvoConfigTeste, SegredosSoProtegidos)
{
    EXPECT_EQ(Cmd({"gravar", "IPConcentrador", "10.0.0.5"}).Codigo, 0);
    // Snapshot with one ordinary key in place, so the comparison after the loop shows that refused
    // secrets neither add an entry nor rewrite the file.
    const QByteArray antes = LerBytes(FArquivo);
    // The last spelling checks that a secret key is recognised whatever its case; otherwise lower
    // case would let a password be stored as plain text.
    for (const char* chave : {"SenhaBanco", "DataBaseSenha", "senhabanco"}) {
        SCOPED_TRACE(chave);
        const TSaida r = Cmd({"gravar", chave, "masterkey"});
        EXPECT_EQ(r.Codigo, 1);
        EXPECT_TRUE(r.Erro.contains(QStringLiteral("gravar-segredo"))) << r.Erro.toStdString();
    }
    EXPECT_EQ(LerBytes(FArquivo), antes);

    // The line break ending the input, LF here and CR LF in the next command, is not part of the
    // secret: the values read back further down have none. The ç checks that the input is taken as
    // UTF-8.
    EXPECT_EQ(Cmd({"gravar-segredo", "SenhaBanco"}, QByteArray("master key ç\n")).Codigo, 0);
    EXPECT_EQ(Cmd({"gravar-segredo", "DataBaseSenha"}, QByteArray("05/03/2010\r\n")).Codigo, 0);
    // Looks for fragments instead of whole secrets, so one left partly readable would be noticed
    // as well.
    EXPECT_FALSE(TextoDoArquivo(FArquivo).contains(QStringLiteral("master")));
    EXPECT_FALSE(TextoDoArquivo(FArquivo).contains(QStringLiteral("2010")));

    // The exit code is 0 although the value is withheld, so a caller can still tell that the key
    // is set.
    TSaida r = Cmd({"ler", "SenhaBanco"});
    EXPECT_EQ(r.Codigo, 0);
    EXPECT_EQ(r.Saida, QStringLiteral("(protegido)\n"));
    r = Cmd({"listar"});
    EXPECT_EQ(r.Saida, QStringLiteral("IPConcentrador=10.0.0.5\nSenhaBanco=(protegido)\nDataBaseSenha=(protegido)\n"));

    // The program opens them.
    DefinirArquivoConfig(FArquivo);
    EXPECT_EQ(ConfigSegredo(QStringLiteral("SenhaBanco")), QString::fromUtf8("master key ç"));
    EXPECT_EQ(ConfigSegredo(QStringLiteral("DataBaseSenha")), QStringLiteral("05/03/2010"));

    // No value, or a base date that is no date: nothing is written.
    const QByteArray depois = LerBytes(FArquivo);
    EXPECT_EQ(Cmd({"gravar-segredo", "SenhaBanco"}, QByteArray()).Codigo, 1);
    EXPECT_EQ(Cmd({"gravar-segredo", "DataBaseSenha"}, QByteArray("2010-03-05\n")).Codigo, 1);
    EXPECT_EQ(LerBytes(FArquivo), depois);

    // A plain value of an older installation is never shown either.
    ConfigTexto(mcGravar, QStringLiteral("SenhaBanco"), QStringLiteral("masterkey"));
    r = Cmd({"ler", "SenhaBanco"});
    EXPECT_EQ(r.Codigo, 0);
    EXPECT_FALSE(r.Saida.contains(QStringLiteral("masterkey")));
    EXPECT_FALSE(Cmd({"listar"}).Saida.contains(QStringLiteral("masterkey")));
}

TEST_F(GanvoConfigTeste, SenhaDoDia)
{
    // The two options come in one order here and in the opposite order in the next command; both
    // must work.
    TSaida r = Cmd({"senha-do-dia", "--base", "05/03/2020", "--data", "14/12/2025"});
    EXPECT_EQ(r.Codigo, 0) << r.Erro.toStdString();
    // The code is compared as text, so its leading zero has to be printed.
    EXPECT_EQ(r.Saida, QStringLiteral("063024\n"));
    r = Cmd({"senha-do-dia", "--data", "15/02/2020", "--base", "10/09/2018"});
    EXPECT_EQ(r.Saida, QStringLiteral("082834\n"));

    // Without --base: the stored base date; without --data: today.
    EXPECT_EQ(Cmd({"gravar-segredo", "DataBaseSenha"}, QByteArray("05/03/2020\n")).Codigo, 0);
    r = Cmd({"senha-do-dia", "--data", "14/12/2025"});
    EXPECT_EQ(r.Codigo, 0) << r.Erro.toStdString();
    EXPECT_EQ(r.Saida, QStringLiteral("063024\n"));
    r = Cmd({"senha-do-dia", "--base", "01/01/2000"});
    // Today's code has no fixed answer, so the expected one is computed in this process with the
    // program's own function: the day first, then the base date.
    EXPECT_EQ(r.Saida, SenhaDoDia(QDate::currentDate(), QDate(2000, 1, 1)) + u'\n');

    // Less than twelve months: an error, no code.
    r = Cmd({"senha-do-dia", "--base", "01/01/2025", "--data", "31/12/2025"});
    EXPECT_EQ(r.Codigo, 1);
    EXPECT_TRUE(r.Saida.isEmpty());
    EXPECT_FALSE(r.Erro.isEmpty());

    // Dates are always day first.
    for (const char* data : {"2025-12-14", "12/31/2025", "31/02/2025", "14/12/25"}) {
        SCOPED_TRACE(data);
        EXPECT_EQ(Cmd({"senha-do-dia", "--data", data}).Codigo, 2);
    }
}

TEST_F(GanvoConfigTeste, UsoErrado)
{
    const QList<QStringList> casos = {
        {},
        {"desconhecido"},
        {"ler"},
        {"ler", "a", "b"},
        {"gravar", "a"},
        {"listar", "x"},
        {"remover"},
        {"gravar-segredo"},
        {"--arquivo"},
        {"ler", "a", "--base", "01/01/2020"},
        {"--outra", "listar"},
        {"gravar", "a=b", "1"},
        {"gravar", "", "1"},
    };
    for (const QStringList& args : casos) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        // The empty case and the bare "--arquivo" go in as they are, since a prefix would turn
        // them into different mistakes. The others get this test's file, so a command accepted by
        // error would write there and be caught by the check after the loop.
        const TSaida r = Rodar(args.isEmpty() || args.first() == QStringLiteral("--arquivo")
                                   ? args
                                   : QStringList{QStringLiteral("--arquivo"), FArquivo} + args);
        EXPECT_EQ(r.Codigo, 2);
        EXPECT_TRUE(r.Saida.isEmpty());
        // One line saying what is wrong, not the whole usage.
        EXPECT_TRUE(r.Erro.startsWith(QStringLiteral("ganvo-config: "))) << r.Erro.toStdString();
        EXPECT_TRUE(r.Erro.endsWith(QStringLiteral(" (use --help)\n"))) << r.Erro.toStdString();
        EXPECT_EQ(r.Erro.count(u'\n'), 1) << r.Erro.toStdString();
    }
    EXPECT_FALSE(QFile::exists(FArquivo));
    // Values that would not read back are refused without touching the file.
    EXPECT_EQ(Cmd({"gravar", "a", "linha\nquebrada"}).Codigo, 1);
    EXPECT_EQ(Cmd({"gravar", "a", "espaço no fim "}).Codigo, 1);
    EXPECT_FALSE(QFile::exists(FArquivo));
}

// What the program would misread is refused, and --forcar writes it all the same.
TEST_F(GanvoConfigTeste, ValoresDoTipoDaChave)
{
    // Gravado is null in refused rows and is read only in the accepted branch of the loop.
    struct TCaso {
        const char* Chave;
        const char* Valor;
        bool Aceito;
        const char* Gravado;  // as stored, when accepted
    };
    const TCaso casos[] = {
        {"ModoSerial", "1", true, "1"},
        {"InicioAutomatico", "0", true, "0"},
        {"modoserial", "1", true, "1"},  // the known name, whatever the case typed
        {"ModoSerial", "2", false, nullptr},
        {"MoverPonteiro", "sim", false, nullptr},
        {"Inicializar", "true", false, nullptr},
        {"PortaCOM", "1", true, "1"},
        {"PortaCOM", "9", true, "9"},
        {"PortaCOM", "0", false, nullptr},
        {"PortaCOM", "10", false, nullptr},
        {"PortaCOM", "COM3", false, nullptr},
        {"PortaCOM", "-1", false, nullptr},
        {"IPConcentrador", "192.168.0.50", true, "192.168.0.50"},
        {"IPConcentrador", "010.000.000.001", true, "10.0.0.1"},
        {"IPConcentrador", "192.168.0", false, nullptr},
        {"IPConcentrador", "192.168.0.256", false, nullptr},
        {"IPConcentrador", "192.168.0.300", false, nullptr},
        {"IPConcentrador", "concentrador.local", false, nullptr},
        {"IPConcentrador", "1.2.3.4.5", false, nullptr},
        {"LimiteClientes", "256", true, "256"},
        {"LimiteClientes", "0", false, nullptr},
        {"LimiteClientes", "muitos", false, nullptr},
        {"LimiteClientesPorEndereco", "32", true, "32"},
        {"LimiteClientesPorEndereco", "0", false, nullptr},
        // Read as the program reads it, and stored in its plain form.
        {"ClientesPermitidos", "192.168.0.10, 192.168.1.0/24", true, "192.168.0.10, 192.168.1.0/24"},
        {"ClientesPermitidos", "010.0.0.1;192.168.1.77/24  0.0.0.0/0", true, "10.0.0.1, 192.168.1.0/24, 0.0.0.0/0"},
        {"ClientesPermitidos", "255.255.255.255/32", true, "255.255.255.255"},
        {"ClientesPermitidos", "192.168.1.0/33", false, nullptr},
        {"ClientesPermitidos", "192.168.0.10, caixa1", false, nullptr},
        {"ClientesPermitidos", "fe80::/10", false, nullptr},
        {"LogTamanhoMaximoMB", "20", true, "20"},
        {"LogTamanhoMaximoMB", "0", false, nullptr},
        {"LogTamanhoMaximoMB", "1,5", false, nullptr},
        {"LogArquivos", "1", true, "1"},
        {"LogArquivos", "-3", false, nullptr},
        {"LogArquivos", "dez", false, nullptr},
        {"UsuarioTecnico", "qualquer texto", true, "qualquer texto"},
        {"UsuarioBanco", "SYSDBA", true, "SYSDBA"},
        {"ChaveInventada", "1", false, nullptr},
        {"IPConcentrado", "10.0.0.1", false, nullptr},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(std::string(caso.Chave) + "=" + caso.Valor);
        // Each row starts without a file: ChaveDoArquivo needs exactly one entry, and the checks
        // that nothing was written rely on the file being absent.
        QFile::remove(FArquivo);
        // validar says what gravar will do, and writes nothing.
        const TSaida v = Cmd({"validar", caso.Chave, caso.Valor});
        // Both the exit code and standard error must agree with the row: an accepted value gives 0
        // and no message, a refused one gives 1 and a reason.
        EXPECT_EQ(v.Codigo, caso.Aceito ? 0 : 1) << v.Erro.toStdString();
        EXPECT_EQ(v.Erro.isEmpty(), caso.Aceito) << v.Erro.toStdString();
        EXPECT_FALSE(QFile::exists(FArquivo));
        const TSaida r = Cmd({"gravar", caso.Chave, caso.Valor});
        if (caso.Aceito) {
            EXPECT_EQ(r.Codigo, 0) << r.Erro.toStdString();
            const TChaveGravada gravada = ChaveDoArquivo(FArquivo);
            EXPECT_EQ(gravada.Valor, QString::fromUtf8(caso.Gravado));
            // Compared without regard to case because one row types the key as "modoserial".
            EXPECT_EQ(gravada.Nome.compare(QString::fromUtf8(caso.Chave), Qt::CaseInsensitive), 0);
            continue;
        }
        EXPECT_EQ(r.Codigo, 1);
        EXPECT_TRUE(r.Erro.contains(QString::fromUtf8(caso.Chave), Qt::CaseInsensitive)) << r.Erro.toStdString();
        // The refusal has to mention the option that overrides it, which the next command then
        // uses.
        EXPECT_TRUE(r.Erro.contains(QStringLiteral("--forcar"))) << r.Erro.toStdString();
        EXPECT_FALSE(QFile::exists(FArquivo));
        // The installer insists: written as given.
        EXPECT_EQ(Cmd({"--forcar", "gravar", caso.Chave, caso.Valor}).Codigo, 0);
        // A forced value is stored without being put in another form: "COM3" stays "COM3", and an
        // unknown key such as "ChaveInventada" is written too.
        EXPECT_EQ(ChaveDoArquivo(FArquivo).Valor, QString::fromUtf8(caso.Valor));
    }
    // The entry the program could not read is named.
    const TSaida lista = Cmd({"gravar", "ClientesPermitidos", "192.168.0.10;192.168.0.0/24/8"});
    EXPECT_EQ(lista.Codigo, 1);
    EXPECT_TRUE(lista.Erro.contains(QStringLiteral("\"192.168.0.0/24/8\""))) << lista.Erro.toStdString();
    // An empty value removes a known key, which always fits.
    EXPECT_EQ(Cmd({"gravar", "PortaCOM", "3"}).Codigo, 0);
    EXPECT_EQ(Cmd({"gravar", "PortaCOM", ""}).Codigo, 0);
    EXPECT_EQ(Cmd({"ler", "PortaCOM"}).Codigo, 1);
}

// The installer's pages ask validar before going on; secrets come on standard input.
TEST_F(GanvoConfigTeste, ValidarNaoGravaEDizPorque)
{
    EXPECT_EQ(Cmd({"gravar", "IPConcentrador", "10.0.0.5"}).Codigo, 0);
    // The file already has content, so any write by "validar" during the loop would show up as a
    // difference from these bytes.
    const QByteArray antes = LerBytes(FArquivo);
    // Args includes the command itself. A null Motivo means the text of the message is not checked
    // in that row.
    struct TCaso {
        QStringList Args;
        QByteArray Entrada;
        int Codigo;
        const char* Motivo;  // part of the reason, when refused
    };
    // 2024 is a leap year and 2023 is not, so 29/02 passes only in the first; April has 30 days,
    // so 31/04 fails. "1/3/2010" shows that single digits are accepted. Code 1 means the value was
    // refused, code 2 that the command was put together wrongly.
    const TCaso casos[] = {
        {{"validar", "DataBaseSenha"}, "29/02/2024\n", 0, nullptr},
        {{"validar", "DataBaseSenha"}, "1/3/2010\r\n", 0, nullptr},
        {{"validar", "DataBaseSenha"}, "31/02/2024\n", 1, "data que existe"},
        {{"validar", "DataBaseSenha"}, "29/02/2023\n", 1, "data que existe"},
        {{"validar", "DataBaseSenha"}, "31/04/2024\n", 1, "data que existe"},
        {{"validar", "DataBaseSenha"}, "2024-02-29\n", 1, "DD/MM/AAAA"},
        {{"validar", "databasesenha"}, "\n", 1, "vazia"},
        {{"validar", "SenhaBanco"}, "master key\n", 0, nullptr},
        {{"validar", "SenhaBanco"}, "", 1, "vazia"},
        {{"validar", "UsuarioBanco", "espaço no fim "}, {}, 1, "espaços"},
        {{"validar", "UsuarioBanco", "linha\nquebrada"}, {}, 1, "quebras de linha"},
        {{"validar", "IPConcentrador", ""}, {}, 0, nullptr},  // as gravar: an empty value removes the key
        {{"validar", "PortaCOM", "10"}, {}, 1, "1 a 9"},
        {{"validar", "IPConcentrador", "192.168.0.300"}, {}, 1, "IPv4"},
        {{"validar", "Inventada", "1"}, {}, 1, "desconhecida"},
        // A secret on the command line, or a value missing: wrong use.
        {{"validar", "DataBaseSenha", "29/02/2024"}, {}, 2, "entrada padrão"},
        {{"validar", "SenhaBanco", "x"}, {}, 2, "entrada padrão"},
        {{"validar", "PortaCOM"}, {}, 2, "falta o valor"},
        {{"validar"}, {}, 2, nullptr},
        {{"validar", "PortaCOM", "1", "2"}, {}, 2, nullptr},
    };
    for (const TCaso& caso : casos) {
        SCOPED_TRACE(caso.Args.join(u' ').toStdString() + " < " + caso.Entrada.toStdString());
        const TSaida r = Cmd(caso.Args, caso.Entrada);
        EXPECT_EQ(r.Codigo, caso.Codigo) << r.Erro.toStdString();
        // Reasons go to standard error, so this holds for accepted, refused and misused commands
        // alike.
        EXPECT_TRUE(r.Saida.isEmpty());
        if (caso.Motivo)
            EXPECT_TRUE(r.Erro.contains(QString::fromUtf8(caso.Motivo))) << r.Erro.toStdString();
        if (caso.Codigo == 0)
            EXPECT_TRUE(r.Erro.isEmpty()) << r.Erro.toStdString();
        // A secret is never repeated back.
        if (!caso.Entrada.trimmed().isEmpty() && caso.Codigo != 0)
            EXPECT_FALSE(r.Erro.contains(QString::fromUtf8(caso.Entrada.trimmed()))) << r.Erro.toStdString();
        EXPECT_EQ(LerBytes(FArquivo), antes);
    }
    // Never a file, not even the one named.
    QFile::remove(FArquivo);
    EXPECT_EQ(Cmd({"validar", "PortaCOM", "3"}).Codigo, 0);
    EXPECT_EQ(Cmd({"validar", "DataBaseSenha"}, "29/02/2024\n").Codigo, 0);
    EXPECT_FALSE(QFile::exists(FArquivo));
    // gravar-segredo refuses the same dates.
    EXPECT_EQ(Cmd({"gravar-segredo", "DataBaseSenha"}, "31/02/2024\n").Codigo, 1);
    EXPECT_FALSE(QFile::exists(FArquivo));
    // The same command with a real date succeeds, so the refusal just before came from the date
    // itself.
    EXPECT_EQ(Cmd({"gravar-segredo", "DataBaseSenha"}, "29/02/2024\n").Codigo, 0);
}

TEST_F(GanvoConfigTeste, AjudaListaAsChavesComTipoEPadrao)
{
    // Uses Rodar because the help must work without naming a settings file.
    const TSaida r = Rodar({"--help"});
    EXPECT_EQ(r.Codigo, 0);
    const QStringList linhas = r.Saida.split(u'\n');
    struct TLinha {
        const char* Chave;
        const char* Tipo;
        const char* Padrao;
    };
    for (const TLinha& esperada : {TLinha{"ModoSerial", "booleano (0 ou 1)", "0"},
                                   TLinha{"PortaCOM", "inteiro de 1 a 9", "1"},
                                   TLinha{"IPConcentrador", "endereço IPv4", "127.0.0.1"},
                                   TLinha{"UsuarioTecnico", "texto", "qvx"},
                                   TLinha{"UsuarioBanco", "texto", "sysdba"},
                                   TLinha{"SenhaBanco", "texto protegido", "(vazio)"},
                                   TLinha{"LimiteClientesPorEndereco", "inteiro de 1 a 100000", "32"},
                                   TLinha{"ClientesPermitidos", "lista de IPv4 e a.b.c.d/n", "(vazio)"}}) {
        SCOPED_TRACE(esperada.Chave);
        const QStringList achadas = linhas.filter(QRegularExpression(
            QStringLiteral("^  %1 +%2 +%3 ")
                .arg(QString::fromUtf8(esperada.Chave), QRegularExpression::escape(QString::fromUtf8(esperada.Tipo)),
                     QRegularExpression::escape(QString::fromUtf8(esperada.Padrao)))));
        // Exactly one line per key: none means a wrong type or default, two would mean the key is
        // listed twice.
        EXPECT_EQ(achadas.size(), 1) << r.Saida.toStdString();
    }
}

TEST_F(GanvoConfigTeste, ListarSemArquivoDizQueFalta)
{
    const TSaida r = Cmd({"listar"});
    // A missing file is an error that names the path, not an empty listing, so a mistyped path is
    // noticed.
    EXPECT_EQ(r.Codigo, 1);
    EXPECT_TRUE(r.Saida.isEmpty());
    EXPECT_TRUE(r.Erro.contains(FArquivo) && r.Erro.contains(QStringLiteral("não existe"))) << r.Erro.toStdString();
    EXPECT_FALSE(QFile::exists(FArquivo));
}

TEST_F(GanvoConfigTeste, ArquivoInvalidoNaoEAlteradoPelaLeitura)
{
    // Any file at all, named by mistake: reading it says so, fails, and changes nothing.
    const QByteArray bytes("não é um arquivo de configuração");
    // "senha-do-dia" belongs here because, without "--base", it has to read the stored base date
    // from the file.
    for (const QStringList& argumentos : {QStringList{"ler", "IPConcentrador"}, QStringList{"listar"},
                                          QStringList{"senha-do-dia"}}) {
        SCOPED_TRACE(argumentos.join(u' ').toStdString());
        // Written again in every round, so each command meets the same bytes whatever the one
        // before it did.
        GravarBytes(FArquivo, bytes);
        const TSaida r = Cmd(argumentos);
        EXPECT_EQ(r.Codigo, 1);
        EXPECT_TRUE(r.Saida.isEmpty());
        EXPECT_TRUE(r.Erro.contains(QStringLiteral("não é um arquivo de configuração válido"))) << r.Erro.toStdString();
        EXPECT_EQ(LerBytes(FArquivo), bytes);
        // Still a single file in the folder, so reading set no copy aside.
        EXPECT_EQ(QDir(FPasta.path()).entryList(QDir::Files).size(), 1);
    }

    // A write reports it as the program does, keeps it aside and starts afresh.
    const TSaida r = Cmd({"gravar", "ModoSerial", "1"});
    EXPECT_EQ(r.Codigo, 0) << r.Erro.toStdString();
    EXPECT_EQ(r.Erro.count(MensagemInvalido), 1) << r.Erro.toStdString();
    EXPECT_EQ(ChaveDoArquivo(FArquivo).Valor, QStringLiteral("1"));
    // Matched with a wildcard because the end of the name is not fixed.
    const QStringList guardados = QDir(FPasta.path()).entryList({QStringLiteral("config.ini.invalido-*")}, QDir::Files);
    // Fatal, unlike the checks around it, because first() on the next line needs an element.
    ASSERT_EQ(guardados.size(), 1);
    EXPECT_EQ(LerBytes(FPasta.filePath(guardados.first())), bytes);
}

// Values of 120,000 characters do not fit five times in what the program reads: the write
// that would pass the limit fails with the reason, and the file keeps every setting it had.
// A Windows command line holds at most 32,767 characters, so there the values are shorter and
// more of them fit.
TEST_F(GanvoConfigTeste, GravacaoAlemDoLimiteRecusada)
{
#ifdef _WIN32
    constexpr int Tamanho = 30000;
#else
    constexpr int Tamanho = 120000;
#endif
    // Two bytes a character in the file as read: so many values fit, one more does not.
    constexpr int Cabem = static_cast<int>(TCryptIniFile::LimiteDescomprimido / (2 * Tamanho));
    ASSERT_EQ(Cmd({"gravar", "IPConcentrador", "10.0.0.5"}).Codigo, 0);
    const QString longo(Tamanho, u'v');
    for (int n = 1; n <= Cabem; ++n) {
        const TSaida r = Cmd({"--forcar", "gravar", QStringLiteral("Longo%1").arg(n), longo});
        ASSERT_EQ(r.Codigo, 0) << n << r.Erro.toStdString();
    }
    const QByteArray antes = LerBytes(FArquivo);
    const TSaida r = Cmd({"--forcar", "gravar", QStringLiteral("Longo%1").arg(Cabem + 1), longo});
    EXPECT_EQ(r.Codigo, 1);
    EXPECT_TRUE(r.Erro.startsWith(QStringLiteral("ganvo-config: Configuração não gravada"))) << r.Erro.toStdString();
    EXPECT_TRUE(r.Erro.contains(QStringLiteral("1 MiB"))) << r.Erro.toStdString();
    EXPECT_TRUE(LerBytes(FArquivo) == antes);

    const TSaida ip = Cmd({"ler", "IPConcentrador"});
    EXPECT_EQ(ip.Codigo, 0) << ip.Erro.toStdString();
    EXPECT_EQ(ip.Saida, QStringLiteral("10.0.0.5\n"));
    const TSaida lista = Cmd({"listar"});
    EXPECT_EQ(lista.Codigo, 0);
    EXPECT_EQ(lista.Saida.count(u'\n'), 1 + Cabem);
    // A later small write still works, and nothing was ever moved aside.
    EXPECT_EQ(Cmd({"gravar", "ModoSerial", "1"}).Codigo, 0);
    EXPECT_EQ(Cmd({"listar"}).Saida.count(u'\n'), 2 + Cabem);
    EXPECT_EQ(QDir(FPasta.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.ini")});
}

TEST_F(GanvoConfigTeste, SemArquivoUsaOConfigIniAoLadoDoPrograma)
{
    // The copy stands in the same folder as FArquivo, so the "config.ini" beside the program is
    // the very file the last check reads. Running the original in place would write into its own
    // folder instead.
    const QString copia = FPasta.filePath(QStringLiteral("ganvo-config"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(GANVO_CONFIG_EXE), copia));
    // Adds the owner's right to execute and keeps the other permissions, so the copy can be
    // started.
    QFile::setPermissions(copia, QFile::permissions(copia) | QFile::ExeOwner);
    // Goes through Rodar with no "--arquivo", since Cmd would name the file and bypass the default
    // being tested.
    EXPECT_EQ(Rodar({"gravar", "PortaCOM", "3"}, {}, copia).Codigo, 0);
    const TSaida r = Rodar({"ler", "PortaCOM"}, {}, copia);
    EXPECT_EQ(r.Saida, QStringLiteral("3\n"));
    EXPECT_EQ(LerBytes(FArquivo).toHex(), Arquivo(u"config\r\n\tPortaCOM=3\r\n").toHex());
}

}  // namespace
