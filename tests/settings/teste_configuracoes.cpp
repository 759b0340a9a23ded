// The settings store: defaults, conversions, one complete access per call, protected secrets.
#include "auxiliar.h"

#include "settings/EErro.h"
#include "settings/TCryptIniFile.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Checks the configuration functions against real files in a temporary folder that is new for each
// test. SetUp points the process-wide settings path and notice receiver at the fixture, and
// TearDown takes both back. The tests prepare the file through Guardar or raw bytes, call the
// functions by key name, and then look at three things: the value returned, the text on disk and
// the notices recorded. Secrets follow the same path but also depend on a key file beside the
// settings file, which some tests replace or remove.
class ConfiguracoesTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FPasta.isValid());
        DefinirArquivoConfig(FArquivo);
        DefinirAvisoConfig(&FAviso);
    }
    void TearDown() override
    {
        // Both settings are shared by the whole process. The receiver in particular must be
        // cleared, because FAviso is destroyed with the fixture and a pointer kept after that
        // would dangle.
        DefinirArquivoConfig(QString());
        DefinirAvisoConfig(nullptr);
    }
    void Guardar(const QString& AChave, const QString& AValor)
    {
        // The object lives just for this call: its destructor saves the file, so the value is on
        // disk when Guardar returns.
        TCryptIniFile ini(FArquivo, &FAviso);
        ini.WriteString(QStringLiteral("config"), AChave, AValor);
    }

    QTemporaryDir FPasta;
    // Members are initialised in the order they are declared, so FPasta must stay above this line,
    // which asks it for a path.
    QString FArquivo = FPasta.filePath(QStringLiteral("config.ini"));
    TAvisoRegistro FAviso;
};

TEST_F(ConfiguracoesTeste, PrimeiraExecucaoDaOsPadroesSemCriarArquivo)
{
    for (const char* chave : {"ModoSerial", "InicioAutomatico", "IdentFrentista", "CalcularLitros", "MoverPonteiro",
                              "Inicializar", "LembrarUsuario"}) {
        SCOPED_TRACE(chave);
        // Asking with false and then with true shows that the answer is the default passed in and
        // not a fixed value.
        EXPECT_FALSE(ConfigBooleano(mcLer, QString::fromLatin1(chave), false));
        EXPECT_TRUE(ConfigBooleano(mcLer, QString::fromLatin1(chave), true));
    }
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("PortaCOM"), QString()), QString());
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1")),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("NomeUsuario"), QString()), QString());
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("UsuarioTecnico"), QStringLiteral("qvx")), QStringLiteral("qvx"));
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("UsuarioBanco"), QString()), QString());
    EXPECT_EQ(ConfigSegredo(QStringLiteral("SenhaBanco")), QString());
    EXPECT_EQ(ConfigSegredo(QStringLiteral("DataBaseSenha")), QString());
    EXPECT_EQ(ConfigInteiro(mcLer, QStringLiteral("PortaCOM"), 3), 3);
    // After all these reads the file still does not exist: reading a missing key must not create
    // it.
    EXPECT_FALSE(QFile::exists(FArquivo));
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
}

TEST_F(ConfiguracoesTeste, ConversoesDeInteirosEBooleanos)
{
    // The boolean follows the low byte of the integer, not the whole number. 256 is 0x100, whose
    // low byte is 0, so it reads as false; 257 is 0x101 and reads as true; -256 ends in 00 and is
    // false, while -1 ends in FF and is true. Text that is not entirely a decimal number, or does
    // not fit in 32 bits, counts as 0.
    const struct {
        const char* Guardado;
        int Inteiro;
        bool Booleano;
    } casos[] = {
        {"1", 1, true},          {"0", 0, false},       {"2", 2, true},
        {"256", 256, false},     {"257", 257, true},    {"abc", 0, false},
        {"-1", -1, true},        {"-256", -256, false}, {"+7", 7, true},
        {"12a", 0, false},       {" 5", 0, false},      {"2147483647", 2147483647, true},
        {"-2147483648", -2147483647 - 1, false},        {"2147483648", 0, false},
        {"99999999999999999999", 0, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Guardado);
        Guardar(QStringLiteral("Valor"), QString::fromLatin1(c.Guardado));
        // The defaults 99 and true must not appear for bad text: the key is present, so "abc"
        // gives 0 and false. The changed letter case of the key also shows that lookup ignores it.
        EXPECT_EQ(ConfigInteiro(mcLer, QStringLiteral("valor"), 99), c.Inteiro);
        EXPECT_EQ(ConfigBooleano(mcLer, QStringLiteral("VALOR"), true), c.Booleano);
    }

    // Writes store plain decimal text and "1"/"0", and return 0 / false.
    EXPECT_EQ(ConfigInteiro(mcGravar, QStringLiteral("PortaCOM"), -42), 0);
    EXPECT_FALSE(ConfigBooleano(mcGravar, QStringLiteral("ModoSerial"), true));
    EXPECT_FALSE(ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), false));
    EXPECT_EQ(ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("10.1.2.3")), QString());
    // Valor holds the last row of the table because each Guardar replaced the same key. The new
    // keys follow it in the order they were written.
    EXPECT_EQ(TextoDoArquivo(FArquivo),
              QString::fromStdU16String(u"config\r\n\tValor=99999999999999999999\r\n\tPortaCOM=-42\r\n"
                                        u"\tModoSerial=1\r\n\tInicioAutomatico=0\r\n\tIPConcentrador=10.1.2.3\r\n"));
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("PortaCOM"), QString()), QStringLiteral("-42"));
    EXPECT_TRUE(ConfigBooleano(mcLer, QStringLiteral("ModoSerial"), false));
    EXPECT_FALSE(ConfigBooleano(mcLer, QStringLiteral("InicioAutomatico"), true));

    // A present but empty value is not the default.
    Guardar(QStringLiteral("Vazio"), QStringLiteral("   "));
    // The blanks are saved, but the load trims the end of the line, so the value comes back empty.
    // It still counts as present, and the default is not used.
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("Vazio"), QStringLiteral("padrão")), QString());
    // Empty text is not a number, so the result is 0 and not the default 5.
    EXPECT_EQ(ConfigInteiro(mcLer, QStringLiteral("Vazio"), 5), 0);
}

TEST_F(ConfiguracoesTeste, CadaChamadaEUmAcessoCompleto)
{
    // The seven writes of a window close, on a new file, stand in the order of first writing.
    for (const char* chave : {"ModoSerial", "InicioAutomatico", "IdentFrentista", "CalcularLitros", "MoverPonteiro",
                              "Inicializar"})
        ConfigBooleano(mcGravar, QString::fromLatin1(chave), false);
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("192.168.0.10"));
    // Writing ModoSerial a second time changes its value where it stands; the expected text below
    // still has it first, now with 1.
    ConfigBooleano(mcGravar, QStringLiteral("ModoSerial"), true);
    EXPECT_EQ(TextoDoArquivo(FArquivo),
              QString::fromStdU16String(u"config\r\n\tModoSerial=1\r\n\tInicioAutomatico=0\r\n\tIdentFrentista=0\r\n"
                                        u"\tCalcularLitros=0\r\n\tMoverPonteiro=0\r\n\tInicializar=0\r\n"
                                        u"\tIPConcentrador=192.168.0.10\r\n"));

    // Nothing is cached: a change made by someone else is seen by the next call.
    Guardar(QStringLiteral("IPConcentrador"), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1")),
              QStringLiteral("10.0.0.9"));

    // An empty address removes the key, so the default comes back.
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QString());
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1")),
              QStringLiteral("127.0.0.1"));

    // Another mode neither reads nor writes.
    const QString antes = TextoDoArquivo(FArquivo);
    // The result is an empty text and not the default "0", so a caller with an unknown mode cannot
    // mistake it for a value that was read.
    EXPECT_EQ(ConfigTexto(static_cast<TModoConfig>(7), QStringLiteral("ModoSerial"), QStringLiteral("0")), QString());
    EXPECT_EQ(TextoDoArquivo(FArquivo), antes);
}

TEST_F(ConfiguracoesTeste, ArquivoInvalidoDaPadroesEAvisaUmaVez)
{
    // The first two bytes are a valid zlib header, so the load gets past it and fails on the data,
    // which breaks off after three bytes.
    GravarBytes(FArquivo, QByteArray("\x78\x9C\x01\x02\x03", 5));
    EXPECT_EQ(ConfigTexto(mcLer, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1")),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(FAviso.Mensagens, QStringList{MensagemInvalido});
    // Kept aside as evidence, never deleted.
    EXPECT_FALSE(QFile::exists(FArquivo));
    // InvalidoGuardadoEm is static and gives the path of the file last moved aside, so it can be
    // asked after the object that moved it is gone.
    EXPECT_EQ(LerBytes(TCryptIniFile::InvalidoGuardadoEm()), QByteArray("\x78\x9C\x01\x02\x03", 5));
    EXPECT_FALSE(ConfigBooleano(mcLer, QStringLiteral("ModoSerial"), false));
    // The first call moved the bad file away, so this one finds no file at all and has nothing to
    // report. That is why the count stays at 1.
    EXPECT_EQ(FAviso.Mensagens.size(), 1);
    // The write starts from an empty store, so the new file holds this key alone and nothing
    // recovered from the bad one.
    ConfigBooleano(mcGravar, QStringLiteral("ModoSerial"), true);
    EXPECT_EQ(TextoDoArquivo(FArquivo), QStringLiteral("config\r\n\tModoSerial=1\r\n"));
}

TEST_F(ConfiguracoesTeste, RotacaoDoLogLidaComPadraoParaValorInvalido)
{
    // Each key is judged alone: with "0" and "2" the size falls back to 20 while the count 2 is
    // kept. Zero, negative, fractional and non-numeric values are refused, and so is 100001 files,
    // whereas 100000 is accepted as a size. A missing key takes the default without a log line; a
    // refused value leaves one.
    const struct {
        const char* Tamanho;  // nullptr: key missing
        const char* Arquivos;
        qint64 MB;
        int ArquivosEsperados;
        const char* Linha;  // the log's only line, or nullptr for none
    } casos[] = {
        {nullptr, nullptr, 20, 10, nullptr},
        {"5", "3", 5, 3, nullptr},
        {"100000", "1", 100000, 1, nullptr},
        {"0", "2", 20, 2, "LogTamanhoMaximoMB: valor \"0\" inválido; usando 20"},
        {"1,5", nullptr, 20, 10, "LogTamanhoMaximoMB: valor \"1,5\" inválido; usando 20"},
        {"4", "dez", 4, 10, "LogArquivos: valor \"dez\" inválido; usando 10"},
        {"8", "100001", 8, 10, "LogArquivos: valor \"100001\" inválido; usando 10"},
        {"8", "-1", 8, 10, "LogArquivos: valor \"-1\" inválido; usando 10"},
    };
    const QString log = FPasta.filePath(QStringLiteral("ganvo.log"));
    DefinirArquivoLog(log);
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::string(caso.Tamanho ? caso.Tamanho : "-") + " " + (caso.Arquivos ? caso.Arquivos : "-"));
        // Keys and log lines of the previous row would otherwise remain: a row with nullptr needs
        // the key to be truly absent, and the line count below must start from zero.
        QFile::remove(FArquivo);
        QFile::remove(log);
        if (caso.Tamanho)
            Guardar(QStringLiteral("LogTamanhoMaximoMB"), QString::fromUtf8(caso.Tamanho));
        if (caso.Arquivos)
            Guardar(QStringLiteral("LogArquivos"), QString::fromUtf8(caso.Arquivos));
        // Puts in a size of one byte, which no row expects, so a correct size afterwards can only
        // come from LerRotacaoLog.
        DefinirRotacao(1, 1);
        LerRotacaoLog();
        // The setting is in megabytes and the limit in bytes: 20 << 20 is 20971520. The 64-bit
        // type matters for 100000, which gives 104857600000 and would not fit in 32 bits.
        EXPECT_EQ(TamanhoMaximoLog(), caso.MB << 20);
        EXPECT_EQ(ArquivosLog(), caso.ArquivosEsperados);
        const QByteArray linhas = LerBytes(log);
        if (!caso.Linha) {
            EXPECT_TRUE(linhas.isEmpty()) << linhas.toStdString();
            continue;
        }
        EXPECT_EQ(linhas.count("\r\n"), 1);
        // In the log's code page, like every line.
        const QByteArray esperada = LinhaLog(0, QString::fromUtf8(caso.Linha));
        // The expected line is built at another moment than the logged one, so the comparison
        // starts at the first " - " and leaves out what comes before it.
        EXPECT_TRUE(linhas.endsWith(esperada.mid(esperada.indexOf(" - ")))) << linhas.toStdString();
    }
    // The log path and rotation belong to the process, not to the fixture, and TearDown does not
    // restore them. Without these two calls, later tests would log into a deleted folder with the
    // last row's limits.
    DefinirArquivoLog(QString());
    DefinirRotacao(static_cast<qint64>(LogTamanhoMaximoMBPadrao) << 20, LogArquivosPadrao);
}

TEST_F(ConfiguracoesTeste, ArquivoPadraoFicaAoLadoDoExecutavel)
{
    // An empty path drops the one given in SetUp and brings back the default location.
    DefinirArquivoConfig(QString());
    // Windows paths come with backslashes.
    EXPECT_EQ(QDir::fromNativeSeparators(ArquivoConfig()), QCoreApplication::applicationDirPath() + QStringLiteral("/config.ini"));
    EXPECT_EQ(QDir::fromNativeSeparators(ArquivoChaveSegredo()),
              QCoreApplication::applicationDirPath() + QStringLiteral("/config.chave"));
}

TEST_F(ConfiguracoesTeste, SegredosProtegidosIdaEVolta)
{
    // Accents and the euro sign, which is outside Latin-1, show that the text survives being
    // turned into bytes and back.
    const QString senha = QString::fromUtf8("masterkey çãé €");
    GravarSegredo(QStringLiteral("SenhaBanco"), senha);
    GravarSegredo(QStringLiteral("DataBaseSenha"), QStringLiteral("05/03/2020"));

    // The file keeps its format: two text entries, neither in the clear.
    const QString texto = TextoDoArquivo(FArquivo);
    EXPECT_FALSE(texto.contains(QStringLiteral("masterkey")));
    EXPECT_FALSE(texto.contains(QStringLiteral("2020")));
    const QString guardado = ConfigTexto(mcLer, QStringLiteral("SenhaBanco"), QString());
    // ConfigTexto returns the stored text as it is, still protected; opening it is the work of
    // ConfigSegredo.
    EXPECT_TRUE(ValorProtegido(guardado)) << guardado.toStdString();
    EXPECT_TRUE(guardado.startsWith(QStringLiteral("protegido:")));

    EXPECT_EQ(ConfigSegredo(QStringLiteral("SenhaBanco")), senha);
    // The key is found whatever its letter case, and the spelling asked for must not affect
    // whether the secret opens.
    EXPECT_EQ(ConfigSegredo(QStringLiteral("senhabanco")), senha);
    EXPECT_EQ(ConfigSegredo(QStringLiteral("DataBaseSenha")), QStringLiteral("05/03/2020"));

    // Protecting twice gives different texts (fresh nonce) that open to the same value.
    GravarSegredo(QStringLiteral("SenhaBanco"), senha);
    // Equal stored texts would reveal that a password had not changed between two writes.
    EXPECT_NE(ConfigTexto(mcLer, QStringLiteral("SenhaBanco"), QString()), guardado);
    EXPECT_EQ(ConfigSegredo(QStringLiteral("SenhaBanco")), senha);

#ifndef _WIN32
    // The key file sits beside the settings file, readable by its owner only.
    const QFileInfo chave(FPasta.filePath(QStringLiteral("config.chave")));
    ASSERT_TRUE(chave.exists());
    // Qt reports the current user's rights beside the owner's, so both pairs are masked out. Any
    // bit left over would be a right for the group or others, or a right to execute.
    EXPECT_EQ(chave.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
    EXPECT_EQ(chave.size(), 32);
#endif
}

TEST_F(ConfiguracoesTeste, ValorSimplesDeInstalacaoAntigaContinuaValendo)
{
    Guardar(QStringLiteral("SenhaBanco"), QStringLiteral("masterkey"));
    // Text without the protection prefix is returned unchanged. Reading it neither converts it nor
    // needs a key, so no key file appears.
    EXPECT_EQ(ConfigSegredo(QStringLiteral("SenhaBanco")), QStringLiteral("masterkey"));
    EXPECT_FALSE(QFile::exists(FPasta.filePath(QStringLiteral("config.chave"))));
}

#ifndef _WIN32
TEST_F(ConfiguracoesTeste, SegredoQueNaoAbreEErroClaro)
{
    GravarSegredo(QStringLiteral("SenhaBanco"), QStringLiteral("masterkey"));
    const QString chave = FPasta.filePath(QStringLiteral("config.chave"));
    // The good key is kept in memory because the cases below overwrite and delete its file, and
    // the last ones need it back.
    const QByteArray chaveBoa = LerBytes(chave);

    // Each case must end in an EErro that names the setting and contains the words that tell its
    // cause. Returning any text at all is a failure, since a wrong password handed on would show
    // up much later as a login problem.
    auto falha = [](const char* ACaso, const QString& AParte) {
        SCOPED_TRACE(ACaso);
        try {
            const QString lido = ConfigSegredo(QStringLiteral("SenhaBanco"));
            ADD_FAILURE() << "opened to \"" << lido.toStdString() << '"';
        } catch (const EErro& e) {
            EXPECT_TRUE(e.Mensagem().contains(QStringLiteral("SenhaBanco"))) << e.what();
            EXPECT_TRUE(e.Mensagem().contains(AParte)) << e.what();
            // Error texts end up on screens and in logs, so the secret must not be part of them.
            EXPECT_FALSE(e.Mensagem().contains(QStringLiteral("masterkey")));
        }
    };

    // Another installation's key.
    QByteArray outra = chaveBoa;
    // XOR with 0x55 flips four bits of the first byte, so the key is sure to differ while its
    // length stays right. The size check therefore passes and the opening itself fails.
    outra[0] = static_cast<char>(outra[0] ^ 0x55);
    GravarBytes(chave, outra);
    falha("chave errada", QStringLiteral("outra instalação"));

    // A key file of the wrong size.
    GravarBytes(chave, chaveBoa.left(16));
    falha("chave curta", QStringLiteral("tamanho"));

    // No key file: it is not created when opening.
    QFile::remove(chave);
    falha("sem chave", QStringLiteral("não encontrado"));
    // A new key made here could not open the old text, and would hide the fact that the right one
    // is missing.
    EXPECT_FALSE(QFile::exists(chave));

    // The protected text damaged.
    GravarBytes(chave, chaveBoa);
    // With the key restored the secret opens again, so the failed attempts changed nothing on
    // disk, and the failures that follow come from the stored text alone.
    EXPECT_EQ(ConfigSegredo(QStringLiteral("SenhaBanco")), QStringLiteral("masterkey"));
    Guardar(QStringLiteral("SenhaBanco"), QStringLiteral("protegido:sodium:####"));
    falha("texto corrompido", QStringLiteral("corrompido"));
    // DPAPI is the data protection service of Windows. This test is built for other systems, where
    // such a value cannot be opened, and the message has to say where it came from.
    Guardar(QStringLiteral("SenhaBanco"), QStringLiteral("protegido:dpapi:AAAA"));
    falha("protegido no Windows", QStringLiteral("Windows"));
}
#endif

}  // namespace
