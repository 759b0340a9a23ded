#include "shell/uAplicacao.h"

#include "regional/EErro.h"
#include "settings/TCryptIniFile.h"
#include "settings/uLog.h"

#include <QDir>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

QString GTitulo;
bool GErroAberto = false;

}  // namespace

TAplicacao::TAplicacao(int& argc, char** argv) : QApplication(argc, argv) {}

TAplicacao::~TAplicacao() = default;

QString TAplicacao::Titulo() { return GTitulo; }

void TAplicacao::DefinirTitulo(const QString& ATitulo) { GTitulo = ATitulo; }

bool TAplicacao::notify(QObject* AReceptor, QEvent* AEvento)
{
    // The box is shown after the handler has been left, not inside the catch.
    std::optional<QString> mensagem;
    try {
        return QApplication::notify(AReceptor, AEvento);
    } catch (const EErro& erro) {
        mensagem = erro.Mensagem();
    } catch (const std::exception& erro) {
        mensagem = QString::fromUtf8(erro.what());
    }
    if (QThread::currentThread() != thread()) {
        // A stage's own thread: no widget may be built here. Logged now, and shown by the
        // window's thread when it gets to it.
        GravarLogSemFalha(TextoErroPadrao(*mensagem));
        QMetaObject::invokeMethod(this, [texto = *mensagem] { ExibirErroPadrao(texto); }, Qt::QueuedConnection);
        return false;
    }
    ExibirErroPadrao(*mensagem);
    return false;
}

QFont FonteJanela()
{
    QFont fonte(QStringLiteral("Tahoma"));
    // Where Tahoma is missing, a narrow face of similar width keeps the captions inside
    // their controls, which are laid out for it.
    fonte.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed"),
                       QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Arial")});
    // In pixels, as the windows are laid out; points would scale with the DPI.
    fonte.setPixelSize(11);
    return fonte;
}

QString TextoErroPadrao(const QString& AMensagem)
{
    if (!AMensagem.isEmpty() && AMensagem.back().unicode() > u'.')
        return AMensagem + u'.';
    return AMensagem;
}

bool ErroPadraoAberto() { return GErroAberto; }

void ExibirErroPadrao(const QString& AMensagem)
{
    const QString texto = TextoErroPadrao(AMensagem);
    if (GErroAberto) {
        // Each box is a nested event loop: a second one would stack on the first.
        try {
            GravarLog(texto);
        } catch (const std::exception&) {
            std::fprintf(stderr, "%s\n", texto.toUtf8().constData());
        }
        return;
    }
    GErroAberto = true;
    struct TFechar {
        ~TFechar() { GErroAberto = false; }
    } fechar;
    QMessageBox caixa(QMessageBox::Critical, TAplicacao::Titulo(), texto, QMessageBox::Ok);
    caixa.setObjectName(QLatin1String(NomeCaixaErroPadrao));
    caixa.exec();
}

void TAvisoConfigJanela::MostrarErro(const QString& AMensagem)
{
    const QString guardado = TCryptIniFile::InvalidoGuardadoEm();
    if (!guardado.isEmpty())
        GravarLogSemFalha(QStringLiteral("Configuração inválida; guardada em %1").arg(QDir::toNativeSeparators(guardado)));
    // Never modal: with nobody at the screen the program must go on starting (the price port
    // listening, capture running) with the defaults. No title of its own: the system's default
    // title of such boxes.
    auto* caixa = new QMessageBox(QMessageBox::Critical, QStringLiteral("Erro"), AMensagem, QMessageBox::Ok);
    caixa->setObjectName(QStringLiteral("caixaAvisoConfig"));
    caixa->setAttribute(Qt::WA_DeleteOnClose);
    caixa->setModal(false);
    caixa->show();
}
