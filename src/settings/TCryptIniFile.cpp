#include "settings/TCryptIniFile.h"

#include "platform/platform.h"
#include "settings/EErro.h"
#include "settings/IAvisoConfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <zlib.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

namespace {

const QString MensagemArquivoInvalido = QStringLiteral("Arquivo de configuração invalído, necessário reconfigurar!");

std::string Nativo(const QString& ACaminho) { return ACaminho.toUtf8().toStdString(); }

std::mutex GTravaGuardado;
QString GInvalidoGuardado;

// Keeps an invalid settings file as evidence under a free name beside it. The name moved to,
// or empty with the reason in AErro.
QString GuardarInvalido(const QString& AArquivo, QString& AErro)
{
    const QString base = AArquivo + QStringLiteral(".invalido-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString destino = base;
    for (int n = 2; QFile::exists(destino); ++n)
        destino = base + u'-' + QString::number(n);
    QFile arquivo(AArquivo);
    if (arquivo.rename(destino))
        return destino;
    // Held open elsewhere (Windows refuses the rename): a copy keeps the evidence all the same.
    if (QFile::copy(AArquivo, destino))
        return destino;
    AErro = arquivo.errorString();
    return {};
}

constexpr qsizetype LimiteDescomprimido = TCryptIniFile::LimiteDescomprimido;

// How long a file another program holds for a moment is waited for, and the step.
constexpr auto EsperaOcupado = std::chrono::milliseconds(2000);
constexpr auto PassoOcupado = std::chrono::milliseconds(50);

// Runs AAcao, again while the file is held by another program, up to EsperaOcupado.
template <typename F>
auto RepetirSeOcupado(F&& AAcao)
{
    const auto limite = std::chrono::steady_clock::now() + EsperaOcupado;
    for (;;) {
        try {
            return AAcao();
        } catch (const Plataforma::EArquivoOcupado&) {
            if (std::chrono::steady_clock::now() >= limite)
                throw;
        }
        std::this_thread::sleep_for(PassoOcupado);
    }
}

// One zlib stream, any window size, no preset dictionary; bytes after its end are ignored.
// False for anything else, including a stream cut short or one that inflates beyond
// LimiteDescomprimido.
bool Descomprimir(const std::string& ABytes, QByteArray& ASaida)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    size_t usados = 0;
    char bloco[64 * 1024];
    int r = Z_OK;
    for (;;) {
        if (z.avail_in == 0 && usados < ABytes.size()) {
            const size_t parte = std::min<size_t>(ABytes.size() - usados, 1u << 30);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ABytes.data() + usados));
            z.avail_in = static_cast<uInt>(parte);
            usados += parte;
        }
        z.next_out = reinterpret_cast<Bytef*>(bloco);
        z.avail_out = sizeof bloco;
        r = inflate(&z, Z_NO_FLUSH);
        ASaida.append(bloco, static_cast<qsizetype>(sizeof bloco - z.avail_out));
        if (ASaida.size() > LimiteDescomprimido) {
            r = Z_DATA_ERROR;
            break;
        }
        // Z_BUF_ERROR here means the input ran out before the end of the stream.
        if (r != Z_OK)
            break;
    }
    inflateEnd(&z);
    return r == Z_STREAM_END;
}

// Code units as they are: no byte-order mark is looked for, lone surrogates are kept.
QString DeUtf16LE(const QByteArray& ABytes)
{
    const qsizetype n = ABytes.size() / 2;  // an odd last byte is dropped
    QString texto(n, Qt::Uninitialized);
    const auto* b = reinterpret_cast<const unsigned char*>(ABytes.constData());
    char16_t* d = reinterpret_cast<char16_t*>(texto.data());
    for (qsizetype i = 0; i < n; ++i)
        d[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return texto;
}

QByteArray ParaUtf16LE(const QString& ATexto)
{
    QByteArray bytes(ATexto.size() * 2, Qt::Uninitialized);
    const char16_t* s = reinterpret_cast<const char16_t*>(ATexto.constData());
    for (qsizetype i = 0; i < ATexto.size(); ++i) {
        bytes[2 * i] = static_cast<char>(s[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
    return bytes;
}

// Lines end at CR LF, a lone CR or a lone LF; a break at the very end adds no empty line.
QStringList DividirLinhas(const QString& ATexto)
{
    QStringList linhas;
    qsizetype inicio = 0;
    const qsizetype n = ATexto.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = ATexto.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        linhas.append(ATexto.mid(inicio, i - inicio));
        if (c == u'\r' && i + 1 < n && ATexto.at(i + 1) == u'\n')
            ++i;
        inicio = i + 1;
    }
    if (inicio < n)
        linhas.append(ATexto.mid(inicio));
    return linhas;
}

// Strips every character up to and including the blank from both ends.
QString AparaControles(const QString& ALinha)
{
    qsizetype ini = 0, fim = ALinha.size();
    while (ini < fim && ALinha.at(ini).unicode() <= 0x20)
        ++ini;
    while (fim > ini && ALinha.at(fim - 1).unicode() <= 0x20)
        --fim;
    return ALinha.mid(ini, fim - ini);
}

// Index of the first entry named AIdent (the text before the first "="), -1 when none.
qsizetype IndiceEntrada(const QStringList& AEntradas, const QString& AIdent)
{
    for (qsizetype i = 0; i < AEntradas.size(); ++i) {
        const QString& e = AEntradas.at(i);
        const qsizetype igual = e.indexOf(u'=');
        if (igual >= 0 && QStringView(e).left(igual).compare(AIdent, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QByteArray Comprimir(const QByteArray& ABruto)
{
    z_stream z{};
    int r = deflateInit(&z, Z_DEFAULT_COMPRESSION);
    if (r != Z_OK)
        throw EErro(QString::fromUtf8(z.msg ? z.msg : zError(r)));
    QByteArray saida(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(ABruto.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ABruto.constData()));
    z.avail_in = static_cast<uInt>(ABruto.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    do
        r = deflate(&z, Z_FINISH);
    while (r == Z_OK);
    const QString mensagem = QString::fromUtf8(z.msg ? z.msg : zError(r));
    const auto tamanho = static_cast<qsizetype>(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END)
        throw EErro(mensagem);
    saida.resize(tamanho);
    return saida;
}

}  // namespace

TCryptIniFile::TCryptIniFile(const QString& AFileName, IAvisoConfig* AAviso, TAcesso AAcesso)
    : FFileName(AFileName), FAcesso(AAcesso), FSemGravar(AAcesso == TAcesso::SomenteLeitura),
      FExcecoesAoCriar(std::uncaught_exceptions())
{
    Load(AAviso ? *AAviso : AvisoConfig());
}

QString TCryptIniFile::InvalidoGuardadoEm()
{
    std::lock_guard trava(GTravaGuardado);
    return GInvalidoGuardado;
}

void TCryptIniFile::EsquecerInvalidoGuardado()
{
    std::lock_guard trava(GTravaGuardado);
    GInvalidoGuardado.clear();
}

TCryptIniFile::~TCryptIniFile() noexcept(false)
{
    if (std::uncaught_exceptions() > FExcecoesAoCriar) {
        // Unwinding already: still save, but the error in flight is the one to report.
        try {
            Save();
        } catch (...) {
        }
        return;
    }
    Save();
}

void TCryptIniFile::Load(IAvisoConfig& AAviso)
{
    std::optional<std::string> bytes;
    try {
        bytes = RepetirSeOcupado([this] { return Plataforma::LerArquivoExclusivo(Nativo(FFileName)); });
    } catch (const Plataforma::EErroPlataforma& e) {
        throw EErro(QString::fromUtf8(e.what()));
    }
    if (!bytes || bytes->empty())
        return;

    QByteArray bruto;
    if (!Descomprimir(*bytes, bruto)) {
        if (FAcesso == TAcesso::SomenteLeitura)
            throw EErro(QStringLiteral("\"%1\" não é um arquivo de configuração válido; nada foi alterado.").arg(FFileName));
        FSection.clear();
        QString erro;
        const QString guardado = GuardarInvalido(FFileName, erro);
        // Not kept anywhere else: nothing is saved over it either.
        FSemGravar = guardado.isEmpty();
        {
            std::lock_guard trava(GTravaGuardado);
            GInvalidoGuardado = guardado.isEmpty() ? FFileName : guardado;
        }
        AAviso.MostrarErro(MensagemArquivoInvalido);
        return;
    }

    FSection.clear();
    const QStringList linhas = DividirLinhas(DeUtf16LE(bruto));
    for (qsizetype i = 0; i < linhas.size(); ++i) {
        const QString& linha = linhas.at(i);
        // The first line always names a section; after it, TAB lines are entries.
        if (i > 0 && linha.startsWith(u'\t'))
            FSection.last().Entradas.append(AparaControles(linha));
        else
            FSection.append(TSecao{linha, {}});
    }
}

void TCryptIniFile::Save()
{
    if (FSection.isEmpty() || FSemGravar)
        return;

    QString texto;
    for (const TSecao& secao : std::as_const(FSection)) {
        texto += secao.Nome;
        texto += u"\r\n";
        for (const QString& entrada : secao.Entradas) {
            texto += u'\t';
            texto += entrada;
            texto += u"\r\n";
        }
    }
    const QByteArray bruto = ParaUtf16LE(texto);
    // Measured as the reader will measure it: what is over the limit would be refused, and
    // moved aside, at the next start, with every setting in it.
    if (bruto.size() > LimiteDescomprimido) {
        if (!FAlterado)
            return;
        throw EErro(QStringLiteral("Configuração não gravada em \"%1\": ficaria com %2 bytes, mais que os %3 "
                                   "(1 MiB) que o programa lê; o arquivo ficou como estava.")
                        .arg(FFileName)
                        .arg(bruto.size())
                        .arg(LimiteDescomprimido));
    }
    const QByteArray comprimido = Comprimir(bruto);

    // The new bytes go to a file beside the old one, which is replaced only once they are
    // all on disk: a crash or a full disk mid-write leaves the old settings intact.
    const QString temporario = FFileName + u'.' + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".tmp");
    try {
        Plataforma::GravarArquivoExclusivo(Nativo(temporario),
                                           std::string_view(comprimido.constData(), comprimido.size()));
        RepetirSeOcupado([&] { Plataforma::SubstituirArquivo(Nativo(temporario), Nativo(FFileName)); });
    } catch (const Plataforma::EErroPlataforma& e) {
        QFile::remove(temporario);
        throw EErro(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(FFileName, QString::fromUtf8(e.what())));
    }
}

const TCryptIniFile::TSecao* TCryptIniFile::AcharSecao(const QString& ASection) const
{
    for (const TSecao& secao : FSection)
        if (secao.Nome.compare(ASection, Qt::CaseInsensitive) == 0)
            return &secao;
    return nullptr;
}

std::optional<QString> TCryptIniFile::LerValor(const QString& ASection, const QString& AIdent) const
{
    const TSecao* secao = AcharSecao(ASection);
    if (!secao)
        return std::nullopt;
    const qsizetype i = IndiceEntrada(secao->Entradas, AIdent);
    if (i < 0)
        return std::nullopt;
    const QString& entrada = secao->Entradas.at(i);
    return entrada.mid(entrada.indexOf(u'=') + 1);
}

QString TCryptIniFile::ReadString(const QString& ASection, const QString& AIdent, const QString& ADefaultValue) const
{
    return LerValor(ASection, AIdent).value_or(ADefaultValue);
}

void TCryptIniFile::WriteString(const QString& ASection, const QString& AIdent, const QString& AValue)
{
    // Only what changes the settings counts as a write (a value stored again as it was does not).
    qsizetype s = 0;
    while (s < FSection.size() && FSection.at(s).Nome.compare(ASection, Qt::CaseInsensitive) != 0)
        ++s;
    if (s == FSection.size()) {
        FSection.append(TSecao{ASection, {}});
        FAlterado = true;
    }
    QStringList& entradas = FSection[s].Entradas;

    const qsizetype i = IndiceEntrada(entradas, AIdent);
    if (AValue.isEmpty()) {
        if (i >= 0) {
            entradas.removeAt(i);
            FAlterado = true;
        }
        return;
    }
    // The caller's spelling of the name replaces the stored one, in its place.
    const QString entrada = AIdent + u'=' + AValue;
    if (i >= 0) {
        FAlterado = FAlterado || entradas[i] != entrada;
        entradas[i] = entrada;
    } else {
        entradas.append(entrada);
        FAlterado = true;
    }
}

QStringList TCryptIniFile::Secoes() const
{
    QStringList nomes;
    for (const TSecao& secao : FSection)
        nomes.append(secao.Nome);
    return nomes;
}

QStringList TCryptIniFile::ReadSectionValues(const QString& ASection) const
{
    const TSecao* secao = AcharSecao(ASection);
    return secao ? secao->Entradas : QStringList();
}
