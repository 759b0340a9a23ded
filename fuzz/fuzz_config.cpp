// The settings file: any bytes are read without harm, and what the program saves its reader
// takes back, the same: saved as read, or with one value written, it reads back as it was,
// and a save the reader would refuse is refused and leaves the file as it was.
#include "settings/EErro.h"
#include "settings/IAvisoConfig.h"
#include "settings/TCryptIniFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

class TAvisoCalado final : public IAvisoConfig {
public:
    void MostrarErro(const QString&) override {}
};

QByteArray GEntrada;

[[noreturn]] void Falha(const char* AMotivo)
{
    std::fprintf(stderr, "fuzz_config: %s\n", AMotivo);
    std::abort();
}

QByteArray LerArquivo(const QString& ACaminho)
{
    QFile f(ACaminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void GravarArquivo(const QString& ACaminho, const QByteArray& ABytes)
{
    QFile f(ACaminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ABytes) != ABytes.size())
        Falha("não foi possível preparar o arquivo");
}

// What a file holds as the program sees it: the sections' names and, for each name the first
// time it comes, its entries.
struct TConteudo {
    QStringList Secoes;
    QList<QStringList> Entradas;
    bool operator==(const TConteudo&) const = default;
};

TConteudo Conteudo(const TCryptIniFile& AIni)
{
    TConteudo c;
    c.Secoes = AIni.Secoes();
    for (const QString& nome : std::as_const(c.Secoes))
        c.Entradas.append(AIni.ReadSectionValues(nome));
    return c;
}

// Read-only: the reader's verdict on the file, without touching it.
std::optional<TConteudo> LerSemAlterar(const QString& ACaminho, TAvisoCalado& AAviso)
{
    try {
        const TCryptIniFile ini(ACaminho, &AAviso, TCryptIniFile::TAcesso::SomenteLeitura);
        return Conteudo(ini);
    } catch (const EErro&) {
        return std::nullopt;
    }
}

// How much the saved file inflates to: each line and its CR LF, two bytes per code unit.
qsizetype TamanhoGravado(const TConteudo& AConteudo)
{
    qsizetype unidades = 0;
    for (qsizetype i = 0; i < AConteudo.Secoes.size(); ++i) {
        unidades += AConteudo.Secoes[i].size() + 2;
        for (const QString& e : AConteudo.Entradas[i])
            unidades += 1 + e.size() + 2;
    }
    return unidades * 2;
}

// Blanks and control characters at either end are not kept by the reader.
QString Aparado(const QString& ATexto)
{
    qsizetype ini = 0, fim = ATexto.size();
    while (ini < fim && ATexto.at(ini).unicode() <= 0x20)
        ++ini;
    while (fim > ini && ATexto.at(fim - 1).unicode() <= 0x20)
        --fim;
    return ATexto.mid(ini, fim - ini);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* ADados, std::size_t ATamanho)
{
    static QTemporaryDir pasta;
    static TAvisoCalado aviso;
    const QString arquivo = pasta.filePath(QStringLiteral("config.ini"));
    if (ATamanho == 0)
        return 0;
    // The first byte says what the rest is: odd, the file's bytes as they are; even, the text
    // inside (UTF-16LE), compressed here, so that mutations reach the lines and not only zlib.
    const QByteArray resto(reinterpret_cast<const char*>(ADados + 1), static_cast<qsizetype>(ATamanho - 1));
    const QByteArray bytes = (ADados[0] & 1) ? resto : qCompress(resto).mid(4);
    GravarArquivo(arquivo, bytes);

    const std::optional<TConteudo> lido = LerSemAlterar(arquivo, aviso);
    if (LerArquivo(arquivo) != bytes)
        Falha("leitura somente que alterou o arquivo");
    if (!lido) {
        // An invalid file is moved aside by a normal access; settings start empty.
        {
            TCryptIniFile ini(arquivo, &aviso);
            if (!ini.Secoes().isEmpty())
                Falha("arquivo inválido com seções");
        }
        for (const QString& nome : QDir(pasta.path()).entryList(QDir::Files))
            QFile::remove(pasta.filePath(nome));
        return 0;
    }

    // Saved as read (or left alone): it reads back the same.
    { TCryptIniFile ini(arquivo, &aviso); }
    const std::optional<TConteudo> relido = LerSemAlterar(arquivo, aviso);
    if (!relido)
        Falha("arquivo salvo como foi lido que o leitor recusa");
    if (*relido != *lido)
        Falha("arquivo salvo como foi lido que volta diferente");

    // One value written, taken from the input's last bytes (no line breaks: the settings tool
    // refuses those).
    QString valor = QString::fromLatin1(resto.right(40));
    valor.remove(u'\r');
    valor.remove(u'\n');
    const QString chave = QStringLiteral("Chave%1").arg(ATamanho % 5);
    const QByteArray antes = LerArquivo(arquivo);
    bool recusado = false;
    try {
        TCryptIniFile ini(arquivo, &aviso);
        ini.WriteString(QStringLiteral("config"), chave, valor);
    } catch (const EErro&) {
        recusado = true;
    }
    const std::optional<TConteudo> depois = LerSemAlterar(arquivo, aviso);
    if (!depois)
        Falha("arquivo gravado que o leitor recusa");
    if (recusado) {
        if (LerArquivo(arquivo) != antes)
            Falha("gravação recusada que alterou o arquivo");
        if (TamanhoGravado(*depois) + (2 + chave.size() + 1 + valor.size() + 2) * 2 <= TCryptIniFile::LimiteDescomprimido)
            Falha("gravação recusada que caberia");
        return 0;
    }
    if (TamanhoGravado(*depois) > TCryptIniFile::LimiteDescomprimido)
        Falha("arquivo gravado além do limite do leitor");
    {
        const TCryptIniFile ini(arquivo, &aviso, TCryptIniFile::TAcesso::SomenteLeitura);
        const QString esperado = Aparado(chave + u'=' + valor);
        const std::optional<QString> gravado = ini.LerValor(QStringLiteral("config"), chave);
        if (valor.isEmpty() ? gravado.has_value() : (!gravado || chave + u'=' + *gravado != esperado))
            Falha("valor gravado que volta diferente");
    }
    // Every other section as it was.
    for (qsizetype i = 0; i < relido->Secoes.size(); ++i) {
        const qsizetype j = depois->Secoes.indexOf(relido->Secoes[i]);
        if (j < 0)
            Falha("seção perdida ao gravar");
        if (relido->Secoes[i].compare(QStringLiteral("config"), Qt::CaseInsensitive) != 0 &&
            depois->Entradas[j] != relido->Entradas[i])
            Falha("outra seção alterada ao gravar");
    }
    return 0;
}
