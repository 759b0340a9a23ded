#include "settings/uLog.h"

#include "platform/platform.h"
#include "settings/EErro.h"

#include <QFile>

#include <mutex>

namespace {

QString GArquivoLog;
// The reader, the writer and the window all write lines: one at a time, never interleaved.
std::mutex GTravaLog;

}  // namespace

void DefinirArquivoLog(const QString& ACaminho) { GArquivoLog = ACaminho; }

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
    std::lock_guard trava(GTravaLog);

    // Appended: the cost of a line does not grow with the file, and a failure can cost at
    // most this line, never what is already there.
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EErro(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2").arg(caminho, arquivo.errorString()));
    const qint64 tamanhoAntes = arquivo.size();
    if (arquivo.write(linha) != linha.size() || !arquivo.flush()) {
        const QString motivo = arquivo.errorString();
        arquivo.resize(tamanhoAntes);  // no half line left behind
        throw EErro(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(caminho, motivo));
    }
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
