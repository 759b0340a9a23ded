#include "settings/uLog.h"

#include "platform/platform.h"
#include "settings/EErro.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

using TRelogio = std::chrono::steady_clock;

// A log that could not be rotated is tried again after this much more or this long, not
// at every line.
constexpr qint64 RetentarAposBytes = 1 << 20;
constexpr auto RetentarAposTempo = std::chrono::minutes(1);

QString GArquivoLog;
// The reader, the writer and the window all write lines: one at a time, never interleaved.
// Everything below is guarded by it.
std::mutex GTravaLog;
qint64 GBytesMaximos = static_cast<qint64>(LogTamanhoMaximoMBPadrao) << 20;
int GArquivos = LogArquivosPadrao;
bool GRotacionando = false;  // one thread moves the copies; the others keep appending
bool GFalhou = false;
qint64 GRetentarNoTamanho = 0;
TRelogio::time_point GRetentarEm;
TRenomearLog GRenomear;

QString Numerado(const QString& ACaminho, int ANumero)
{
    const qsizetype barra = std::max(ACaminho.lastIndexOf(u'/'), ACaminho.lastIndexOf(u'\\'));
    const qsizetype ponto = ACaminho.lastIndexOf(u'.');
    if (ponto <= barra + 1)  // no extension (a leading dot names, it does not extend)
        return ACaminho + u'.' + QString::number(ANumero);
    return ACaminho.left(ponto) + u'.' + QString::number(ANumero) + ACaminho.mid(ponto);
}

bool RotacaoDevida(qint64 ATamanho, qint64 ALinha)
{
    if (GBytesMaximos <= 0 || GRotacionando || ATamanho == 0 || ATamanho + ALinha <= GBytesMaximos)
        return false;
    return !GFalhou || ATamanho >= GRetentarNoTamanho || TRelogio::now() >= GRetentarEm;
}

// False with AMotivo saying which rename failed and why.
bool Renomear(const TRenomearLog& ARenomear, const QString& ADe, const QString& APara, QString& AMotivo)
{
    QString motivo;
    try {
        if (ARenomear ? ARenomear(ADe, APara, motivo) : RenomearArquivoLog(ADe, APara, motivo))
            return true;
    } catch (const std::exception& erro) {
        motivo = QString::fromLocal8Bit(erro.what());
    }
    AMotivo = QStringLiteral("não foi possível renomear \"%1\" para \"%2\" (%3)").arg(ADe, APara, motivo);
    return false;
}

// Makes room for "X.1": drops what the kept count leaves out, moves the rest up one. Runs
// without the lock; the names it touches are no line's.
bool DeslocarCopias(const TRenomearLog& ARenomear, const QString& ACaminho, int AArquivos, QString& AMotivo)
{
    // The copies from "X.1" up to the first gap: one left missing costs nothing.
    int ultimo = 0;
    while (QFileInfo::exists(Numerado(ACaminho, ultimo + 1)))
        ++ultimo;
    // A kept count lowered since leaves more than one to drop.
    for (int n = ultimo; n >= AArquivos; --n) {
        QFile copia(Numerado(ACaminho, n));
        if (!copia.remove()) {
            AMotivo = QStringLiteral("não foi possível remover \"%1\" (%2)").arg(copia.fileName(), copia.errorString());
            return false;
        }
    }
    for (int n = std::min(ultimo, AArquivos - 1); n >= 1; --n)
        if (!Renomear(ARenomear, Numerado(ACaminho, n), Numerado(ACaminho, n + 1), AMotivo))
            return false;
    return true;
}

// Appends the bytes (whole lines) or leaves the file as it was.
void Acrescentar(QFile& AArquivo, const QByteArray& ALinhas)
{
    // Appended: the cost of a line does not grow with the file, and a failure can cost at
    // most this line, never what is already there.
    const qint64 tamanhoAntes = AArquivo.size();
    if (AArquivo.write(ALinhas) != ALinhas.size() || !AArquivo.flush()) {
        const QString motivo = AArquivo.errorString();
        AArquivo.resize(tamanhoAntes);  // no half line left behind
        throw EErro(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(AArquivo.fileName(), motivo));
    }
}

void Abrir(QFile& AArquivo)
{
    if (!AArquivo.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EErro(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2").arg(AArquivo.fileName(), AArquivo.errorString()));
}

}  // namespace

void DefinirArquivoLog(const QString& ACaminho)
{
    std::lock_guard trava(GTravaLog);
    GArquivoLog = ACaminho;
    GFalhou = false;
}

void DefinirRotacao(qint64 ABytes, int AArquivos)
{
    std::lock_guard trava(GTravaLog);
    GBytesMaximos = std::max<qint64>(ABytes, 0);
    GArquivos = std::max(AArquivos, 1);
    GFalhou = false;
}

qint64 TamanhoMaximoLog()
{
    std::lock_guard trava(GTravaLog);
    return GBytesMaximos;
}

int ArquivosLog()
{
    std::lock_guard trava(GTravaLog);
    return GArquivos;
}

QString ArquivoLogNumerado(int ANumero) { return Numerado(ArquivoLog(), ANumero); }

void DefinirRenomearLog(TRenomearLog ARenomear)
{
    std::lock_guard trava(GTravaLog);
    GRenomear = std::move(ARenomear);
}

bool RenomearArquivoLog(const QString& ADe, const QString& APara, QString& AMotivo)
{
    // Never over a file: a copy that is there belongs to nobody's rotation but its own.
    if (QFileInfo::exists(APara)) {
        AMotivo = QStringLiteral("\"%1\" já existe").arg(APara);
        return false;
    }
    // Not QFile::rename: on a refusal it copies the whole file instead.
    std::error_code erro;
    std::filesystem::rename(std::filesystem::path(ADe.toStdU16String()), std::filesystem::path(APara.toStdU16String()), erro);
    if (erro) {
        AMotivo = QString::fromLocal8Bit(erro.message());
        return false;
    }
    return true;
}

QString ArquivoLog()
{
    if (!GArquivoLog.isEmpty())
        return GArquivoLog;
    // The executable's path with its extension (if any) replaced.
    const QString exe = QString::fromUtf8(Plataforma::CaminhoExecutavel());
    const qsizetype barra = std::max(exe.lastIndexOf(u'/'), exe.lastIndexOf(u'\\'));
    const qsizetype ponto = exe.lastIndexOf(u'.');
    return (ponto > barra ? exe.left(ponto) : exe) + QStringLiteral(".log");
}

QByteArray LinhaLog(TDataHora AMomento, const QString& AMensagem)
{
    const QString linha = DataHoraParaTexto(AMomento) + QStringLiteral(" - ") + AMensagem + QStringLiteral("\r\n");
    return QByteArray::fromStdString(Plataforma::Utf8ParaAnsi(linha.toStdString()));
}

void GravarLog(const QString& AMensagem)
{
    const QByteArray linha = LinhaLog(Agora(), AMensagem);
    const QString caminho = ArquivoLog();
    std::unique_lock trava(GTravaLog);
    {
        QFile arquivo(caminho);
        Abrir(arquivo);
        if (!RotacaoDevida(arquivo.size(), linha.size())) {
            Acrescentar(arquivo, linha);
            return;
        }
    }

    // This thread rotates. Moving the older copies takes a few renames and a removal: the
    // other threads keep appending meanwhile; only the log's own rename is done under the lock.
    GRotacionando = true;
    const int arquivos = GArquivos;
    const TRenomearLog renomear = GRenomear;
    trava.unlock();
    QString motivo;
    bool rotacionado = DeslocarCopias(renomear, caminho, arquivos, motivo);
    trava.lock();
    GRotacionando = false;
    if (rotacionado)
        rotacionado = Renomear(renomear, caminho, Numerado(caminho, 1), motivo);

    QByteArray linhas;
    QFile arquivo(caminho);
    Abrir(arquivo);
    if (rotacionado) {
        GFalhou = false;
    } else {
        // Held by another program, most likely: the log goes on in this file.
        if (!GFalhou)
            linhas = LinhaLog(Agora(), QStringLiteral("Log: %1; o log continua neste arquivo").arg(motivo));
        GFalhou = true;
        GRetentarNoTamanho = arquivo.size() + RetentarAposBytes;
        GRetentarEm = TRelogio::now() + RetentarAposTempo;
    }
    Acrescentar(arquivo, linhas + linha);
}

void GravarLogSemFalha(const QString& AMensagem)
{
    try {
        GravarLog(AMensagem);
    } catch (const std::exception&) {
    }
}

QString DiretorioSistema()
{
    QString pasta = QString::fromUtf8(Plataforma::PastaDadosAplicativo());
    if (pasta.isEmpty())
        return {};
    if (!pasta.endsWith(u'/') && !pasta.endsWith(u'\\'))
#ifdef _WIN32
        pasta += u'\\';
#else
        pasta += u'/';
#endif
    pasta += QStringLiteral("KZM");

    const std::string nativo = pasta.toUtf8().toStdString();
    if (!Plataforma::PastaExiste(nativo) && !Plataforma::CriarPastas(nativo))
        throw EErro(QStringLiteral("Não foi possível acessar diretório \"%1\"").arg(pasta));
    return pasta;
}
