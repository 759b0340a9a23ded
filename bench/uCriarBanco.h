// The business database for a benchmark, made by the project's own db/criar-banco; the
// benchmark ends at once when it cannot be made. Needs GANVO_RAIZ (the source tree).
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>
#include <cstdlib>

inline void CriarBanco(const QString& ABanco, const QString& ASenha)
{
    QProcess processo;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    if (!ASenha.isEmpty()) {
        ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        ambiente.insert(QStringLiteral("ISC_PASSWORD"), ASenha);
    }
    processo.setProcessEnvironment(ambiente);
    processo.start(QStringLiteral(GANVO_RAIZ "/db/criar-banco"), {ABanco});
    if (!processo.waitForFinished(120000) || processo.exitCode() != 0) {
        std::fprintf(stderr, "criar-banco falhou: %s\n", processo.readAllStandardError().constData());
        std::exit(1);
    }
}
