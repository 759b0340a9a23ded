// The activity log's lines and bytes, and the business system's data folder.
#include "auxiliar.h"

#include "regional/TConfiguracaoRegional.h"
#include "settings/EErro.h"
#include "settings/uLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

class LogTeste : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FPasta.isValid());
        TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());
        DefinirArquivoLog(FArquivo);
    }
    void TearDown() override { DefinirArquivoLog(QString()); }

    QTemporaryDir FPasta;
    QString FArquivo = FPasta.filePath(QStringLiteral("ganvo.log"));
};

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
