/*
 * Turns the start-at-logon choice into one platform call, handing it the executable's path and the
 * autostart folder held in a file-level variable, which has to be set before that call to count.
 */
#include "shell/uInicializacao.h"

#include "platform/platform.h"
#include "regional/EErro.h"

namespace {
QString GPastaAutostart;
}

void DefinirPastaAutostart(const QString& APasta) { GPastaAutostart = APasta; }

QString PastaAutostart()
{
    return GPastaAutostart.isEmpty() ? QStringLiteral("/etc/xdg/autostart") : GPastaAutostart;
}

bool InicializarComWindows(TTipoInicializacao ATipo)
{
    bool ativar = false;
    switch (ATipo) {
    case tiAdicionar: ativar = true; break;
    case tiRemover: ativar = false; break;
    default: throw EErro(QStringLiteral("Tipo desconhecido"));
    }
    // Only the platform's own error type is rethrown as EErro, its text read as UTF-8; other
    // exceptions pass through unchanged.
    try {
        Plataforma::GravarInicializacaoAutomatica(ativar, Plataforma::CaminhoExecutavel(),
                                                  PastaAutostart().toStdString());
    } catch (const Plataforma::EErroPlataforma& e) {
        // Not handled here: the operator sees the system's reason in the error box.
        throw EErro(QString::fromUtf8(e.what()));
    }
    return true;
}
