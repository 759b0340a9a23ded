// The compressed settings file: bytes on disk, the load rules, invalid files, saving.
#include "auxiliar.h"

#include "settings/EErro.h"
#include "settings/TCryptIniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

// Checks the compressed settings file from both ends: files made by hand are loaded through the
// class, and files saved by the class are compared with bytes made by hand. The constructor loads
// and the destructor saves, so the tests put the object in an inner block and look at the disk
// after it closes. Ler wraps one such open, read and close, which means that it can rewrite the
// file too. The fixture gives every test its own folder, whose listing shows temporary or
// set-aside files. The locking tests at the end are built outside Windows.
class TCryptIniFileTeste : public ::testing::Test {
protected:
    QTemporaryDir FPasta;
    QString FArquivo = FPasta.filePath(QStringLiteral("config.ini"));
    TAvisoRegistro FAviso;

    QString Ler(const QString& ASecao, const QString& AChave)
    {
        TCryptIniFile ini(FArquivo, &FAviso);
        // The default is a marker that no test stores, so a missing key can be told from one that
        // is present but empty.
        return ini.ReadString(ASecao, AChave, QStringLiteral("<padrão>"));
    }
    // Hidden files are listed as well, so a leftover with a leading dot would not go unnoticed.
    QStringList ArquivosNaPasta() const { return QDir(FPasta.path()).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(TCryptIniFileTeste, GravaExatamenteOsBytesDoFormato)
{
    {
        TCryptIniFile ini(FArquivo, &FAviso);
        ini.WriteString(QStringLiteral("config"), QStringLiteral("Name1"), QStringLiteral("Value1"));
        ini.WriteString(QStringLiteral("config"), QStringLiteral("Name2"), QStringLiteral("Value2"));
        // Beyond Latin-1 and beyond the BMP (a surrogate pair): two bytes per code unit.
        ini.WriteString(QStringLiteral("Outra"), QStringLiteral("Preço"), QString::fromUtf8("€ 😀"));
        // An empty value stores no entry, but the section is created all the same: the expected
        // text has the line Vazia with nothing under it.
        ini.WriteString(QStringLiteral("Vazia"), QStringLiteral("x"), QString());
    }
    const QByteArray esperado = Arquivo(u"config\r\n\tName1=Value1\r\n\tName2=Value2\r\n"
                                        u"Outra\r\n\tPre\u00e7o=\u20ac \xD83D\xDE00\r\n"
                                        u"Vazia\r\n");
    const QByteArray real = LerBytes(FArquivo);
    ASSERT_GE(real.size(), 2);
    // 78 9C is the zlib header for a 32 KB window at the default level without a dictionary, the
    // same settings that the Zlib helper uses by default. With other settings the saved bytes
    // could differ even if the text were equal.
    EXPECT_EQ(static_cast<unsigned char>(real[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(real[1]), 0x9C);
    // Comparing in hexadecimal makes a mismatch readable in the test output.
    EXPECT_EQ(real.toHex(), esperado.toHex());
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
    // Written beside and then put in place: nothing else is left in the folder.
    EXPECT_EQ(ArquivosNaPasta(), QStringList{QStringLiteral("config.ini")});
}

TEST_F(TCryptIniFileTeste, RegrasDeCarga)
{
    struct TCaso {
        const char* Nome;
        std::u16string_view Texto;
        QString Secao, Chave, Esperado;
    };
    const QString padrao = QStringLiteral("<padrão>");
    // After the first line, a TAB at the start marks an entry and any other line names a section;
    // the first line is a name even with a TAB. An entry is trimmed at both ends of blanks and
    // control characters and then split at its first "=". So the trimming row leaves "a= x  y",
    // with name "a" and value " x  y", whose leading blank stays. An empty line also names a
    // section, which is why "b" is found under "" in that row.
    const TCaso casos[] = {
        {"CR LF", u"config\r\n\ta=1\r\n\tb=2\r\n", "config", "b", "2"},
        {"só LF", u"config\n\ta=1\n\tb=2\n", "config", "b", "2"},
        {"só CR", u"config\r\ta=1\r\tb=2\r", "config", "b", "2"},
        {"misto, sem quebra no fim", u"config\r\ta=1\n\tb=2\r\n\tc=3", "config", "c", "3"},
        {"aparo dos controles", u"config\r\n\t \t\x01 a= x  y \t\x1F\r\n", "config", "a", " x  y"},
        {"só espaços no valor", u"config\r\n\ta=   \r\n", "config", "a", ""},
        {"entrada sem = não tem nome", u"config\r\n\tsemigual\r\n\tb=2\r\n", "config", "semigual", padrao},
        {"nome repetido: vale o primeiro", u"config\r\n\ta=1\r\n\tA=2\r\n", "config", "a", "1"},
        {"maiúsculas ignoradas", u"CONFIG\r\n\tNomeUsuario=Ana\r\n", "config", "NOMEUSUARIO", "Ana"},
        {"valor com =", u"config\r\n\ta=b=c\r\n", "config", "a", "b=c"},
        {"valor vazio presente", u"config\r\n\ta=\r\n", "config", "a", ""},
        {"segunda seção", u"config\r\n\ta=1\r\nconfig2\r\n\tb=2\r\n", "config2", "b", "2"},
        {"segunda seção não é entrada", u"config\r\n\ta=1\r\nb=2\r\n", "config", "b", padrao},
        {"linha da segunda seção é seu nome", u"config\r\n\ta=1\r\nb=2\r\n\tc=3\r\n", "b=2", "c", "3"},
        {"primeira linha com TAB é nome", u"\tconfig\r\n\ta=1\r\n", "\tconfig", "a", "1"},
        {"primeira linha com TAB: não aparada", u"\tconfig\r\n\ta=1\r\n", "config", "a", padrao},
        {"linha vazia no meio", u"config\r\n\ta=1\r\n\r\n\tb=2\r\n", "config", "a", "1"},
        {"linha vazia abre seção sem nome", u"config\r\n\ta=1\r\n\r\n\tb=2\r\n", "", "b", "2"},
        {"texto vazio", u"", "config", "a", padrao},
        {"só uma quebra", u"\r\n", "config", "a", padrao},
    };
    for (const TCaso& c : casos) {
        SCOPED_TRACE(c.Nome);
        // The file is written anew for each row, because Ler saves its own normalised version over
        // the one before.
        GravarBytes(FArquivo, Arquivo(c.Texto));
        EXPECT_EQ(Ler(c.Secao, c.Chave), c.Esperado);
    }
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
}

TEST_F(TCryptIniFileTeste, RegravaOQueLeuNaMesmaOrdem)
{
    // Entries without "=" and duplicates are kept; trimming and line breaks are normalised.
    GravarBytes(FArquivo, Arquivo(u"config\n\t  b=2  \n\tsemigual\n\ta=1\n\tA=3\nsegunda\rultima\r\n\tz=9"));
    Ler(QStringLiteral("config"), QStringLiteral("a"));  // a read-only access still saves
    // Four changes show here: "  b=2  " loses its blanks, LF and lone CR become CR LF, the last
    // line gains its break, and "segunda" and "ultima" become two sections. Both "a" and "A" are
    // still there, though a read would find just the first.
    EXPECT_EQ(LerBytes(FArquivo).toHex(),
              Arquivo(u"config\r\n\tb=2\r\n\tsemigual\r\n\ta=1\r\n\tA=3\r\nsegunda\r\nultima\r\n\tz=9\r\n").toHex());
}

TEST_F(TCryptIniFileTeste, AceitaQualquerFluxoZlibSemDicionario)
{
    const QByteArray bruto = Utf16LE(u"config\r\n\ta=1\r\n");
    // The reader must not depend on how the stream was made. Window bits of 9 mean 2^9, or 512
    // bytes; bytes after the end of the stream are ignored; and the odd byte 0x41, half a code
    // unit, is dropped. None of these counts as an invalid file.
    const struct {
        const char* Nome;
        QByteArray Bytes;
    } casos[] = {
        {"nível 0 (armazenado)", Zlib(bruto, 0)},
        {"nível 9", Zlib(bruto, 9)},
        {"janela de 512 bytes", Zlib(bruto, 6, 9)},
        {"bytes depois do fim do fluxo", Zlib(bruto) + QByteArray("lixo depois do fluxo")},
        {"byte ímpar no fim do texto", Zlib(bruto + QByteArray("\x41", 1))},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        GravarBytes(FArquivo, c.Bytes);
        EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("a")), QStringLiteral("1"));
    }
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
}

TEST_F(TCryptIniFileTeste, ArquivoInvalidoEGuardadoAParteComUmAviso)
{
    const QByteArray bom = Arquivo(u"config\r\n\ta=1\r\n\tb=2\r\n");
    QByteArray somaErrada = bom;
    // The last byte belongs to the Adler-32 checksum that closes the stream. Flipping one bit
    // leaves the compressed data whole, so the text inflates completely and just the final check
    // fails.
    somaErrada[somaErrada.size() - 1] = static_cast<char>(somaErrada.back() ^ 0x01);
    const struct {
        const char* Nome;
        QByteArray Bytes;
    } casos[] = {
        {"não é zlib", QByteArray("config\r\n\ta=1\r\n")},
        {"cortado sem a soma", bom.left(bom.size() - 4)},
        {"cortado no meio", bom.left(bom.size() / 2)},
        {"só o cabeçalho", bom.left(2)},
        {"soma Adler-32 errada", somaErrada},
        {"dicionário predefinido", Zlib(Utf16LE(u"config\r\n\ta=1\r\n"), 6, 15, QByteArray("config"))},
        // A settings file is a few kB: one that inflates beyond 1 MB is refused.
        {"1 MB e 2 bytes descomprimido", Zlib(Utf16LE(u"config\r\n\ta=1\r\n") + QByteArray(1024 * 1024, ' '))},
        {"bomba de 64 MB", Zlib(Utf16LE(u"config\r\n\ta=1\r\n") + QByteArray(64 * 1024 * 1024, '\0'), 9)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        // The receiver is shared by all rows, so it is emptied to let each row prove that it
        // causes exactly one notice.
        FAviso.Mensagens.clear();
        GravarBytes(FArquivo, c.Bytes);
        // Read-only first: nothing on disk changes, whatever the file holds.
        EXPECT_THROW(TCryptIniFile(FArquivo, &FAviso, TCryptIniFile::TAcesso::SomenteLeitura), EErro);
        // A read-only open reports the problem by exception alone: the file is neither moved nor
        // announced, so the next, writable open still finds it.
        EXPECT_EQ(LerBytes(FArquivo), c.Bytes);
        EXPECT_TRUE(FAviso.Mensagens.isEmpty());

        // The same bytes opened for writing raise no exception. The object starts empty and
        // answers with the default, after moving the file aside and giving the notice.
        EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("a")), QStringLiteral("<padrão>"));
        EXPECT_EQ(FAviso.Mensagens, QStringList{MensagemInvalido});
        // Moved aside, byte for byte, under a name of its own (two in one second do not collide).
        EXPECT_FALSE(QFile::exists(FArquivo));
        // The name is made at the moment of the move, so the test has to ask for it; its fixed
        // part is checked below.
        const QString guardado = TCryptIniFile::InvalidoGuardadoEm();
        EXPECT_TRUE(QFileInfo(guardado).fileName().startsWith(QStringLiteral("config.ini.invalido-"))) << guardado.toStdString();
        EXPECT_EQ(LerBytes(guardado), c.Bytes);
    }
    // One kept file for each row and nothing else: no copy replaced an earlier one, and no new
    // config.ini was saved from the empty object.
    EXPECT_EQ(ArquivosNaPasta().size(), std::size(casos));

    // A write after an invalid load creates a file with only what was written.
    GravarBytes(FArquivo, QByteArray("isto não é zlib"));
    {
        // The load fails and leaves the object empty but usable, so the write and the save at the
        // end of the block work as on a new file.
        TCryptIniFile ini(FArquivo, &FAviso);
        ini.WriteString(QStringLiteral("config"), QStringLiteral("novo"), QStringLiteral("sim"));
    }
    EXPECT_EQ(LerBytes(FArquivo).toHex(), Arquivo(u"config\r\n\tnovo=sim\r\n").toHex());
}

TEST_F(TCryptIniFileTeste, SomenteLeituraNaoGrava)
{
    const QByteArray bytes = Arquivo(u"config\r\n\ta=1\r\n");
    GravarBytes(FArquivo, bytes);
    {
        TCryptIniFile ini(FArquivo, &FAviso, TCryptIniFile::TAcesso::SomenteLeitura);
        EXPECT_EQ(ini.ReadString(QStringLiteral("config"), QStringLiteral("a"), QString()), QStringLiteral("1"));
        // The write raises no error, yet it must not reach the disk when the object is destroyed.
        ini.WriteString(QStringLiteral("config"), QStringLiteral("b"), QStringLiteral("2"));
    }
    EXPECT_EQ(LerBytes(FArquivo), bytes);
    // The folder is checked too, since a temporary file left behind would not show in the bytes of
    // config.ini.
    EXPECT_EQ(ArquivosNaPasta(), QStringList{QStringLiteral("config.ini")});
}

TEST_F(TCryptIniFileTeste, AteUmMegabyteDescomprimidoECarregado)
{
    // Exactly 1 MB once inflated: the text, then blank lines up to the limit.
    const QByteArray texto = Utf16LE(u"config\r\n\ta=1\r\n");
    // The text is 14 code units, or 28 bytes, and each added "\n" is 2 bytes. The loop therefore
    // lands on the limit exactly, after (1048576 - 28) / 2 = 524274 line breaks.
    QByteArray bruto = texto;
    while (bruto.size() < 1024 * 1024)
        bruto += Utf16LE(u"\n");
    ASSERT_EQ(bruto.size(), 1024 * 1024);
    GravarBytes(FArquivo, Zlib(bruto));
    // Exactly 1 MB must still load, so the limit is inclusive; the test of invalid files covers
    // sizes above it.
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
}

// A file written with LF that inflates to exactly the limit: the reader takes it, and saving it
// with CR LF would make it unreadable. A read leaves it as it is; a write is refused, with the
// reason, and leaves it as it is too.
TEST_F(TCryptIniFileTeste, ArquivoComLFNoLimiteNaoViraIlegivel)
{
    QByteArray bruto = Utf16LE(u"config\n\tIPConcentrador=10.0.0.5\n");
    while (bruto.size() < TCryptIniFile::LimiteDescomprimido)
        bruto += Utf16LE(u"\n");
    ASSERT_EQ(bruto.size(), 1024 * 1024);
    const QByteArray bytes = Zlib(bruto, 9);
    GravarBytes(FArquivo, bytes);

    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("IPConcentrador")), QStringLiteral("10.0.0.5"));
    EXPECT_TRUE(LerBytes(FArquivo) == bytes);
    // The same value stored again changes nothing: no error, nothing written.
    {
        TCryptIniFile ini(FArquivo, &FAviso);
        ini.WriteString(QStringLiteral("CONFIG"), QStringLiteral("IPConcentrador"), QStringLiteral("10.0.0.5"));
    }
    EXPECT_TRUE(LerBytes(FArquivo) == bytes);
    try {
        {
            TCryptIniFile ini(FArquivo, &FAviso);
            ini.WriteString(QStringLiteral("config"), QStringLiteral("ModoSerial"), QStringLiteral("1"));
        }
        ADD_FAILURE() << "saved";
    } catch (const EErro& e) {
        EXPECT_TRUE(e.Mensagem().contains(QStringLiteral("Configuração não gravada"))) << e.Mensagem().toStdString();
        EXPECT_TRUE(e.Mensagem().contains(QStringLiteral("o arquivo ficou como estava"))) << e.Mensagem().toStdString();
    }
    EXPECT_TRUE(LerBytes(FArquivo) == bytes);
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("IPConcentrador")), QStringLiteral("10.0.0.5"));
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
    EXPECT_EQ(ArquivosNaPasta(), QStringList{QStringLiteral("config.ini")});
}

// The writer's limit is the reader's, measured the same way: up to it the file is written and
// read back; one code unit more is refused and the file stays as it was.
TEST_F(TCryptIniFileTeste, GravacaoAteOLimiteDoLeitor)
{
    // "config\r\n\ta=" and the value's CR LF, two bytes per code unit.
    const qsizetype fixo = (8 + 3 + 2) * 2;
    const QString cabe((TCryptIniFile::LimiteDescomprimido - fixo) / 2, u'x');
    {
        TCryptIniFile ini(FArquivo, &FAviso);
        ini.WriteString(QStringLiteral("config"), QStringLiteral("a"), cabe);
    }
    // Compared whole, not printed: a megabyte of text.
    EXPECT_TRUE(Ler(QStringLiteral("config"), QStringLiteral("a")) == cabe);
    const QByteArray antes = LerBytes(FArquivo);

    const struct {
        const char* Nome;
        QString Secao, Chave, Valor;
    } casos[] = {
        {"o mesmo valor com um caractere a mais", QStringLiteral("config"), QStringLiteral("a"), cabe + u'x'},
        {"uma chave a mais", QStringLiteral("config"), QStringLiteral("b"), QStringLiteral("1")},
        {"uma seção a mais", QStringLiteral("outra"), QStringLiteral("b"), QStringLiteral("1")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        EXPECT_THROW(
            {
                TCryptIniFile ini(FArquivo, &FAviso);
                ini.WriteString(c.Secao, c.Chave, c.Valor);
            },
            EErro);
        EXPECT_TRUE(LerBytes(FArquivo) == antes);
    }
    EXPECT_TRUE(Ler(QStringLiteral("config"), QStringLiteral("a")) == cabe);
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
    EXPECT_EQ(ArquivosNaPasta(), QStringList{QStringLiteral("config.ini")});
}

TEST_F(TCryptIniFileTeste, ArquivoVazioOuAusenteNaoEAlterado)
{
    // Missing file: defaults, and a read-only access creates nothing.
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("a")), QStringLiteral("<padrão>"));
    EXPECT_FALSE(QFile::exists(FArquivo));

    // Zero bytes: no sections, no message, left as it is.
    GravarBytes(FArquivo, QByteArray());
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("a")), QStringLiteral("<padrão>"));
    EXPECT_TRUE(QFile::exists(FArquivo));
    // Ler opens for writing, so this shows that an object without sections does not save: a
    // compressed empty text would be some bytes long, not zero.
    EXPECT_EQ(QFileInfo(FArquivo).size(), 0);
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());

    // Removing a value that is not there creates the section, which is then saved.
    {
        TCryptIniFile ini(FArquivo, &FAviso);
        ini.WriteString(QStringLiteral("config"), QStringLiteral("a"), QString());
    }
    // Existence of the section decides whether there is something to save, even when it holds no
    // entry.
    EXPECT_EQ(LerBytes(FArquivo).toHex(), Arquivo(u"config\r\n").toHex());
}

TEST_F(TCryptIniFileTeste, EscritaNaMemoria)
{
    {
        TCryptIniFile ini(FArquivo, &FAviso);
        const QString s = QStringLiteral("config");
        ini.WriteString(s, QStringLiteral("Primeiro"), QStringLiteral("1"));
        ini.WriteString(s, QStringLiteral("Segundo"), QStringLiteral("2"));
        ini.WriteString(s, QStringLiteral("Terceiro"), QStringLiteral("3"));
        // Same name in other letters: replaced in its place, with the new spelling.
        ini.WriteString(QStringLiteral("CONFIG"), QStringLiteral("PRIMEIRO"), QStringLiteral("um"));
        // An empty value removes the entry.
        ini.WriteString(s, QStringLiteral("segundo"), QString());
        // The removal counts at once in the same object, before any save, and the key then behaves
        // as if it had never been written.
        EXPECT_EQ(ini.ReadString(s, QStringLiteral("Segundo"), QStringLiteral("d")), QStringLiteral("d"));
        // Blanks stay in memory until the next load.
        ini.WriteString(s, QStringLiteral("Brancos"), QStringLiteral("   "));
        ini.WriteString(s, QStringLiteral("Margens"), QStringLiteral("  meio  "));
        // Trimming belongs to the load. The same value is read again further down, after a save
        // and a load, and is empty there.
        EXPECT_EQ(ini.ReadString(s, QStringLiteral("brancos"), QStringLiteral("d")), QStringLiteral("   "));
        // A value with a line break is written as it is; the class does not check.
        ini.WriteString(s, QStringLiteral("Quebra"), QStringLiteral("a\r\nb"));
    }
    // The line break inside Quebra splits the entry in two: "\tQuebra=a" stays an entry, but "b"
    // has no TAB in front, so the next load will take it as the name of a section.
    EXPECT_EQ(TextoDoArquivo(FArquivo),
              QString::fromStdU16String(u"config\r\n\tPRIMEIRO=um\r\n\tTerceiro=3\r\n\tBrancos=   \r\n"
                                        u"\tMargens=  meio  \r\n\tQuebra=a\r\nb\r\n"));
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("Primeiro")), QStringLiteral("um"));
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("Brancos")), QString());  // present, empty
    // The whole line is trimmed, not the value: "Margens=  meio  " loses the blanks at its end,
    // while those after the "=" are inside the line and stay.
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("Margens")), QStringLiteral("  meio"));
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("Quebra")), QStringLiteral("a"));
    // The section "b" does exist after the reload, but it has no entries, so the default is
    // returned.
    EXPECT_EQ(Ler(QStringLiteral("b"), QStringLiteral("x")), QStringLiteral("<padrão>"));
}

TEST_F(TCryptIniFileTeste, FalhaAoGravarPreservaOArquivoAnterior)
{
    const QByteArray antes = Arquivo(u"config\r\n\tIPConcentrador=10.0.0.1\r\n");
    GravarBytes(FArquivo, antes);
    // The new bytes cannot be written beside the file (a folder stands in their place).
    const QString temporario = FArquivo + u'.' + QString::number(QCoreApplication::applicationPid()) +
                               QStringLiteral(".tmp");
    // The name has to match the one the class gives its temporary file: the settings path, the
    // process id and ".tmp". If that scheme changes, the save succeeds here and the test fails for
    // that reason.
    ASSERT_TRUE(QDir().mkdir(temporario));
    // The save runs in the destructor, so the exception comes out of the closing brace of the
    // inner block. That block must end inside the try for the catch to see it.
    try {
        {
            TCryptIniFile ini(FArquivo, &FAviso);
            ini.WriteString(QStringLiteral("config"), QStringLiteral("IPConcentrador"), QStringLiteral("10.0.0.2"));
        }  // saves here
        ADD_FAILURE() << "the save should have failed";
    } catch (const EErro& e) {
        EXPECT_TRUE(e.Mensagem().contains(FArquivo)) << e.what();
    }
    // The old file is replaced only once the new one is complete, so a failure while writing
    // leaves every byte of it in place.
    EXPECT_EQ(LerBytes(FArquivo).toHex(), antes.toHex());
    // The folder must go before the next read, because Ler saves as well and would fail in the
    // same way.
    QDir().rmdir(temporario);
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("IPConcentrador")), QStringLiteral("10.0.0.1"));
}

TEST_F(TCryptIniFileTeste, SemSecoesNaoTocaNoArquivo)
{
    // A file that decompresses to nothing holds no sections, so nothing is written back.
    const QByteArray vazio = Zlib(QByteArray());
    GravarBytes(FArquivo, vazio);
    // Equal bytes would not reveal that the file had been rewritten with the same content, so the
    // time of change is noted after the file is prepared and compared at the end.
    const QDateTime antes = QFileInfo(FArquivo).lastModified();
    { TCryptIniFile ini(FArquivo, &FAviso); }
    EXPECT_EQ(LerBytes(FArquivo), vazio);
    EXPECT_EQ(QFileInfo(FArquivo).lastModified(), antes);
}

#ifndef _WIN32
TEST_F(TCryptIniFileTeste, ArquivoEmUsoPorOutroEErroClaro)
{
    const QByteArray antes = Arquivo(u"config\r\n\ta=1\r\n");
    GravarBytes(FArquivo, antes);
    // Another process (simulated by another open file description) holds the file.
    const int fd = ::open(FArquivo.toUtf8().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description and not to the process, so this lock also shuts
    // out the class when it opens the same file here.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    try {
        // The constructor itself must throw. No object then exists, so no destructor runs to save
        // over the file that is in use.
        TCryptIniFile ini(FArquivo, &FAviso);
        ADD_FAILURE() << "opening a held file should fail";
    } catch (const EErro& e) {
        EXPECT_TRUE(e.Mensagem().contains(FArquivo)) << e.what();
    }
    ::close(fd);
    EXPECT_EQ(LerBytes(FArquivo), antes);
    // A file in use is not an invalid one: there is no notice, and the bytes checked above are
    // still under their own name.
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
    // Closing the descriptor released the lock, so the same file now opens normally.
    EXPECT_EQ(Ler(QStringLiteral("config"), QStringLiteral("a")), QStringLiteral("1"));
}

TEST_F(TCryptIniFileTeste, ArquivoPresoPorUmMomentoEEsperado)
{
    GravarBytes(FArquivo, Arquivo(u"config\r\n\ta=1\r\n"));
    const int fd = ::open(FArquivo.toUtf8().constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The other program lets go a moment later, as the ganvo-config tool or a backup would.
    std::thread outro([fd] {
        // The lock is held for 300 ms, so the constructor below has to keep trying for longer than
        // that before it gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
    });
    {
        // The wait happens inside this constructor. The load must come after the lock is obtained,
        // so that "a" is read from the file as the other holder left it.
        TCryptIniFile ini(FArquivo, &FAviso);
        EXPECT_EQ(ini.ReadString(QStringLiteral("config"), QStringLiteral("a"), QString()), QStringLiteral("1"));
        ini.WriteString(QStringLiteral("config"), QStringLiteral("b"), QStringLiteral("2"));
    }
    // A std::thread that is still joinable when destroyed ends the program, so it is joined before
    // the test goes on.
    outro.join();
    // Both keys are there: the object that had to wait still loads the old entry and saves it
    // together with the new one.
    EXPECT_EQ(LerBytes(FArquivo).toHex(), Arquivo(u"config\r\n\ta=1\r\n\tb=2\r\n").toHex());
    EXPECT_TRUE(FAviso.Mensagens.isEmpty());
}
#endif

}  // namespace
