// The activity log's lines and bytes, and the business system's data folder.
#include "auxiliar.h"

#include "regional/TConfiguracaoRegional.h"
#include "settings/EErro.h"
#include "settings/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

class LogTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FPasta.isValid());
        TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
        DefinirArquivoLog(FArquivo);
    }
    void TearDown() override
    {
        DefinirArquivoLog(QString());
        DefinirRotacao(static_cast<qint64>(LogTamanhoMaximoMBPadrao) << 20, LogArquivosPadrao);
        DefinirRenomearLog({});
    }

    QString Numerado(int ANumero) const { return FPasta.filePath(QStringLiteral("ganvo.%1.log").arg(ANumero)); }

    QTemporaryDir FPasta;
    QString FArquivo = FPasta.filePath(QStringLiteral("ganvo.log"));
};

// The log's lines, each checked whole: date, time when not midnight, " - ", message, CR LF.
QStringList Mensagens(const QByteArray& ABytes)
{
    static const QRegularExpression linha(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}( \\d\\d:\\d\\d:\\d\\d)? - (.*)$"));
    QStringList mensagens;
    QList<QByteArray> partes = ABytes.split('\n');
    EXPECT_TRUE(partes.takeLast().isEmpty()) << "the last line is cut";
    for (const QByteArray& parte : partes) {
        EXPECT_TRUE(parte.endsWith('\r')) << parte.toStdString();
        const QRegularExpressionMatch m = linha.match(QString::fromLatin1(parte.chopped(1)));
        EXPECT_TRUE(m.hasMatch()) << parte.toStdString();
        mensagens << m.captured(2);
    }
    return mensagens;
}

// Lines of the same size, so that a limit of 3.5 lines puts three in every file.
QString Mensagem(int AGeracao, int ALinha) { return QStringLiteral("geração %1 linha %2").arg(AGeracao, 3, 10, QChar(u'0')).arg(ALinha); }

TDataHora Momento(int AAno, int AMes, int ADia, int AH, int AM, int AS)
{
    return DataHoraParaValor(QDateTime(QDate(AAno, AMes, ADia), QTime(AH, AM, AS)));
}

TEST_F(LogTeste, LinhaComDataHoraRegional)
{
    const TDataHora tarde = Momento(2025, 3, 7, 13, 5, 9);
    const TDataHora meiaNoite = Momento(2025, 3, 7, 0, 0, 0);
    const TDataHora umSegundo = Momento(2025, 3, 7, 0, 0, 1);
    EXPECT_EQ(LinhaLog(tarde, QStringLiteral("Iniciado...")), QByteArray("07/03/2025 13:05:09 - Iniciado...\r\n"));
    EXPECT_EQ(LinhaLog(meiaNoite, QStringLiteral("Iniciado...")), QByteArray("07/03/2025 - Iniciado...\r\n"));
    EXPECT_EQ(LinhaLog(umSegundo, QString()), QByteArray("07/03/2025 00:00:01 - \r\n"));
    // The message goes as it is, line breaks included.
    EXPECT_EQ(LinhaLog(tarde, QStringLiteral("a\r\nb")), QByteArray("07/03/2025 13:05:09 - a\r\nb\r\n"));

    TConfiguracaoRegional::Definir(TConfiguracaoRegional::EstadosUnidos());
    EXPECT_EQ(LinhaLog(tarde, QStringLiteral("x")), QByteArray("3/7/2025 1:05:09 PM - x\r\n"));
    EXPECT_EQ(LinhaLog(meiaNoite, QStringLiteral("x")), QByteArray("3/7/2025 - x\r\n"));
}

TEST_F(LogTeste, TextoNaPaginaDeCodigoAnsi)
{
    const TDataHora m = Momento(2025, 3, 7, 13, 5, 9);
    // Windows-1252: ç ã é € are single bytes; what it cannot hold becomes '?'.
    EXPECT_EQ(LinhaLog(m, QString::fromUtf8("Conexão ç é € 日本 😀")),
              QByteArray("07/03/2025 13:05:09 - Conex\xE3o \xE7 \xE9 \x80 ?? ?\r\n"));
}

TEST_F(LogTeste, AcrescentaSemTocarNoQueJaExiste)
{
    const QRegularExpression linha(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}( \\d\\d:\\d\\d:\\d\\d)? - "));

    // First call: the file is created with exactly one line.
    GravarLog(QStringLiteral("Iniciado..."));
    QByteArray bytes = LerBytes(FArquivo);
    EXPECT_TRUE(bytes.endsWith(" - Iniciado...\r\n")) << bytes.toStdString();
    EXPECT_EQ(bytes.count("\r\n"), 1);
    EXPECT_TRUE(linha.match(QString::fromLatin1(bytes)).hasMatch()) << bytes.toStdString();

    // A log written by another tool in another encoding, without a final line end.
    const QByteArray alheio = QByteArray("\xFF\xFE" "a\0b\0\r\0\n\0\x80\x81 sem fim", 18);
    GravarBytes(FArquivo, alheio);
    GravarLog(QString::fromUtf8("LerAbastecimento: Válido"));
    GravarLog(QString());
    bytes = LerBytes(FArquivo);
    ASSERT_TRUE(bytes.startsWith(alheio));
    const QList<QByteArray> novas = bytes.mid(alheio.size()).split('\n');
    ASSERT_EQ(novas.size(), 3);  // two lines and what follows the last line end
    EXPECT_TRUE(novas[0].endsWith(" - LerAbastecimento: V\xE1lido\r")) << novas[0].toStdString();
    EXPECT_TRUE(novas[1].endsWith(" - \r"));
    EXPECT_TRUE(novas[2].isEmpty());
    EXPECT_TRUE(linha.match(QString::fromLatin1(novas[1])).hasMatch());
}

TEST_F(LogTeste, ErroChegaAoChamador)
{
    DefinirArquivoLog(FPasta.filePath(QStringLiteral("não existe/ganvo.log")));
    try {
        GravarLog(QStringLiteral("x"));
        FAIL() << "no error";
    } catch (const EErro& e) {
        EXPECT_TRUE(e.Mensagem().contains(FPasta.filePath(QStringLiteral("não existe/ganvo.log")))) << e.what();
    }
}

TEST_F(LogTeste, ArquivoPadraoEOExecutavelComExtensaoLog)
{
    DefinirArquivoLog(QString());
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    EXPECT_EQ(QDir::fromNativeSeparators(ArquivoLog()), exe.path() + u'/' + exe.completeBaseName() + QStringLiteral(".log"));
}

TEST_F(LogTeste, NomesDasCopias)
{
    const struct {
        const char* Log;
        const char* Copia;
    } casos[] = {
        {"/pasta/GanvoCBC.log", "/pasta/GanvoCBC.3.log"},
        {"/pasta/X.log", "/pasta/X.3.log"},
        {"/pasta.d/sem-extensao", "/pasta.d/sem-extensao.3"},
        {"C:\\Ganvo\\GanvoCBC.log", "C:\\Ganvo\\GanvoCBC.3.log"},
        {"/pasta/.oculto", "/pasta/.oculto.3"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.Log);
        DefinirArquivoLog(QString::fromUtf8(caso.Log));
        EXPECT_EQ(ArquivoLogNumerado(3), QString::fromUtf8(caso.Copia));
    }
}

TEST_F(LogTeste, RotacaoNoLimiteGuardaAsCopiasMaisNovas)
{
    // Generation g is three lines; the first line of g + 1 finds no room and rotates.
    // After G generations the log holds G, "ganvo.k.log" G - k, for k up to the kept count.
    const qint64 tamanhoLinha = LinhaLog(Agora(), Mensagem(0, 0)).size();
    const struct {
        int Arquivos;
        int Geracoes;
    } casos[] = {{1, 1}, {1, 4}, {3, 3}, {3, 7}, {10, 5}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(QStringLiteral("%1 arquivos, %2 gerações").arg(caso.Arquivos).arg(caso.Geracoes).toStdString());
        for (const QString& nome : QDir(FPasta.path()).entryList(QDir::Files))
            QFile::remove(FPasta.filePath(nome));
        DefinirRotacao(3 * tamanhoLinha + tamanhoLinha / 2, caso.Arquivos);
        for (int g = 1; g <= caso.Geracoes; ++g)
            for (int l = 1; l <= 3; ++l)
                GravarLog(Mensagem(g, l));

        for (int k = 0; k <= caso.Arquivos + 1; ++k) {
            const QString arquivo = k == 0 ? FArquivo : Numerado(k);
            const int geracao = caso.Geracoes - k;
            if (geracao < 1 || k > caso.Arquivos) {
                EXPECT_FALSE(QFileInfo::exists(arquivo)) << arquivo.toStdString();
                continue;
            }
            const QByteArray bytes = LerBytes(arquivo);
            EXPECT_LE(bytes.size(), 3 * tamanhoLinha + tamanhoLinha / 2) << arquivo.toStdString();
            EXPECT_EQ(Mensagens(bytes), (QStringList{Mensagem(geracao, 1), Mensagem(geracao, 2), Mensagem(geracao, 3)}))
                << arquivo.toStdString();
        }
    }
}

TEST_F(LogTeste, ContagemReduzidaRemoveAsCopiasAlemDela)
{
    // Copies left by a larger kept count, with what another tool wrote in them.
    GravarBytes(FArquivo, QByteArray("atual\r\n"));
    for (int k = 1; k <= 5; ++k)
        GravarBytes(Numerado(k), QByteArray("copia ") + QByteArray::number(k));
    DefinirRotacao(10, 2);
    GravarLog(QStringLiteral("nova"));

    EXPECT_EQ(Mensagens(LerBytes(FArquivo)), QStringList{QStringLiteral("nova")});
    EXPECT_EQ(LerBytes(Numerado(1)), QByteArray("atual\r\n"));  // bytes as they were
    EXPECT_EQ(LerBytes(Numerado(2)), QByteArray("copia 1"));
    for (int k = 3; k <= 5; ++k)
        EXPECT_FALSE(QFileInfo::exists(Numerado(k))) << k;
}

TEST_F(LogTeste, LinhaMaiorQueOLimiteFicaInteiraSozinha)
{
    DefinirRotacao(100, 3);
    const QString longa(300, u'x');
    GravarLog(longa);  // an empty log takes it as it is
    GravarLog(QStringLiteral("curta"));
    GravarLog(longa);
    EXPECT_EQ(Mensagens(LerBytes(Numerado(2))), QStringList{longa});
    EXPECT_EQ(Mensagens(LerBytes(Numerado(1))), QStringList{QStringLiteral("curta")});
    EXPECT_EQ(Mensagens(LerBytes(FArquivo)), QStringList{longa});
}

TEST_F(LogTeste, DuasThreadsAtravesDasRotacoes)
{
    // About fifty rotations while two threads write: every line whole, in one file, once.
    constexpr int PorThread = 2000;
    DefinirRotacao(4096, 1000);
    std::atomic<bool> partida = false;
    auto escrever = [&](char AThread) {
        while (!partida)
            std::this_thread::yield();
        for (int i = 0; i < PorThread; ++i)
            GravarLog(QStringLiteral("thread %1 linha %2").arg(QChar(AThread)).arg(i));
    };
    std::thread a(escrever, 'A');
    std::thread b(escrever, 'B');
    partida = true;
    a.join();
    b.join();

    int copias = 0;
    while (QFileInfo::exists(Numerado(copias + 1)))
        ++copias;
    QStringList mensagens;
    for (int k = copias; k >= 1; --k)
        mensagens << Mensagens(LerBytes(Numerado(k)));
    mensagens << Mensagens(LerBytes(FArquivo));
    EXPECT_GT(copias, 20);
    ASSERT_EQ(mensagens.size(), 2 * PorThread);
    // Each thread's lines in its own order, oldest copy first.
    int proxima[2] = {0, 0};
    static const QRegularExpression formato(QStringLiteral("^thread ([AB]) linha (\\d+)$"));
    for (const QString& m : mensagens) {
        const QRegularExpressionMatch partes = formato.match(m);
        ASSERT_TRUE(partes.hasMatch()) << m.toStdString();
        int& esperada = proxima[partes.captured(1) == u"A" ? 0 : 1];
        EXPECT_EQ(partes.captured(2).toInt(), esperada) << m.toStdString();
        esperada = partes.captured(2).toInt() + 1;
    }
    EXPECT_EQ(proxima[0], PorThread);
    EXPECT_EQ(proxima[1], PorThread);
}

TEST_F(LogTeste, ArquivoPresoContinuaETentaDeNovoDepois)
{
    // Another program holds the log, or its newest copy: the rename is refused, as Windows
    // refuses it. The copy "ganvo.1.log" is there from an earlier rotation.
    for (const int preso : {0, 1}) {
        SCOPED_TRACE(preso == 0 ? "o log" : "a cópia mais nova");
        for (const QString& nome : QDir(FPasta.path()).entryList(QDir::Files))
            QFile::remove(FPasta.filePath(nome));
        GravarBytes(Numerado(1), QByteArray("copia\r\n"));
        const QString arquivoPreso = preso == 0 ? FArquivo : Numerado(1);
        bool solto = false;
        int tentativas = 0;
        DefinirRenomearLog([&](const QString& ADe, const QString& APara, QString& AMotivo) {
            if (ADe == arquivoPreso) {
                ++tentativas;
                if (!solto) {
                    AMotivo = QStringLiteral("arquivo em uso");
                    return false;
                }
            }
            return RenomearArquivoLog(ADe, APara, AMotivo);
        });
        DefinirRotacao(2048, 3);
        const QString longa(1000, u'x');  // about a thousand lines to a megabyte
        QStringList escritas;
        auto gravar = [&](int AQuantas) {
            for (int i = 0; i < AQuantas; ++i) {
                escritas << QStringLiteral("%1 %2").arg(escritas.size()).arg(longa);
                GravarLog(escritas.last());
            }
        };

        gravar(3);
        EXPECT_EQ(tentativas, 1);
        // Not tried again at every line: after another megabyte.
        gravar(500);
        EXPECT_EQ(tentativas, 1);
        gravar(600);
        EXPECT_EQ(tentativas, 2);
        // The copy is kept: moved up already when only the log's own rename was refused.
        EXPECT_EQ(LerBytes(Numerado(preso == 0 ? 2 : 1)), QByteArray("copia\r\n"));
        EXPECT_FALSE(QFileInfo::exists(Numerado(preso == 0 ? 1 : 2)));

        // Released: the next attempt, another megabyte on, rotates the whole file, notice and all.
        solto = true;
        for (int i = 0; i < 1100 && tentativas == 2; ++i)
            gravar(1);
        EXPECT_EQ(tentativas, 3);
        EXPECT_EQ(LerBytes(Numerado(2)), QByteArray("copia\r\n"));
        QStringList antes = Mensagens(LerBytes(Numerado(1)));
        const QStringList depois = Mensagens(LerBytes(FArquivo));
        ASSERT_FALSE(antes.isEmpty());
        // Said once, just before the second line (the first that found no room), naming the
        // file held; the retry that failed again said nothing.
        const QString aviso = QStringLiteral("Log: não foi possível renomear \"%1\" para \"%2\" (arquivo em uso); "
                                             "o log continua neste arquivo")
                                  .arg(arquivoPreso, preso == 0 ? Numerado(1) : Numerado(2));
        EXPECT_EQ(antes.count(aviso), 1);
        EXPECT_EQ(antes.indexOf(aviso), 1);
        antes.removeAll(aviso);
        EXPECT_EQ(depois, QStringList{escritas.last()});
        EXPECT_TRUE(antes + depois == escritas) << antes.size() << " + " << depois.size() << " lines of " << escritas.size();
        EXPECT_GT(escritas.size(), 2000);
    }
}

#ifdef _WIN32
TEST_F(LogTeste, LogAbertoPorOutroProgramaNoWindows)
{
    // Opened the way an editor or a viewer opens it: reading, others may write, not rename.
    DefinirRotacao(2048, 3);
    GravarLog(QString(1000, u'a'));
    QFile leitor(FArquivo);
    ASSERT_TRUE(leitor.open(QIODevice::ReadOnly));
    GravarLog(QString(1000, u'b'));
    GravarLog(QString(1000, u'c'));
    if (QFileInfo::exists(Numerado(1)))
        GTEST_SKIP() << "this system renames a file another program holds open";
    // The first two lines fill the 2048 bytes exactly; the third finds no room, the rename is
    // refused, and it is said just before that line, which follows in the same file.
    const QStringList mensagens = Mensagens(LerBytes(FArquivo));
    ASSERT_EQ(mensagens.size(), 4);
    EXPECT_EQ(mensagens[0], QString(1000, u'a'));
    EXPECT_EQ(mensagens[1], QString(1000, u'b'));
    EXPECT_TRUE(mensagens[2].startsWith(QStringLiteral("Log: não foi possível renomear"))) << mensagens[2].toStdString();
    EXPECT_EQ(mensagens[3], QString(1000, u'c'));
    leitor.close();
}
#endif

#ifndef _WIN32
class DiretorioSistemaTeste : public ::testing::Test {
protected:
    void SetUp() override { FAntes = qgetenv("XDG_CONFIG_HOME"); }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", FAntes); }
    QTemporaryDir FPasta;
    QByteArray FAntes;
};

TEST_F(DiretorioSistemaTeste, CriaKZMQuandoFalta)
{
    const QString base = FPasta.filePath(QStringLiteral("perfil/Roaming"));
    qputenv("XDG_CONFIG_HOME", base.toUtf8());
    EXPECT_EQ(DiretorioSistema(), base + QStringLiteral("/KZM"));
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/KZM")).isDir());

    // Present already (with a file in it): returned as it is.
    GravarBytes(base + QStringLiteral("/KZM/KZM.INI"), QByteArray("[GERAL]\r\n"));
    qputenv("XDG_CONFIG_HOME", (base + u'/').toUtf8());
    EXPECT_EQ(DiretorioSistema(), base + QStringLiteral("/KZM"));
    EXPECT_EQ(LerBytes(base + QStringLiteral("/KZM/KZM.INI")), QByteArray("[GERAL]\r\n"));
}

TEST_F(DiretorioSistemaTeste, LinkParaPastaConta)
{
    ASSERT_TRUE(QDir().mkpath(FPasta.filePath(QStringLiteral("real"))));
    ASSERT_TRUE(QFile::link(FPasta.filePath(QStringLiteral("real")), FPasta.filePath(QStringLiteral("KZM"))));
    qputenv("XDG_CONFIG_HOME", FPasta.path().toUtf8());
    EXPECT_EQ(DiretorioSistema(), FPasta.filePath(QStringLiteral("KZM")));
}

TEST_F(DiretorioSistemaTeste, ErroNomeiaOCaminhoCompleto)
{
    // A file stands where a folder should be: creation fails even for root.
    GravarBytes(FPasta.filePath(QStringLiteral("arquivo")), QByteArray("x"));
    const QString base = FPasta.filePath(QStringLiteral("arquivo/AppData"));
    qputenv("XDG_CONFIG_HOME", base.toUtf8());
    try {
        DiretorioSistema();
        FAIL() << "no error";
    } catch (const EErro& e) {
        EXPECT_EQ(e.Mensagem(), QStringLiteral("Não foi possível acessar diretório \"%1/KZM\"").arg(base));
    }
}
#endif

}  // namespace
