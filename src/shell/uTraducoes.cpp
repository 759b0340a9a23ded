/*
 * Finds Qt's own Portuguese texts by trying each folder of PastasTraducoesQt in turn, and installs
 * the first file that loads.
 */
#include "shell/uTraducoes.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

QStringList PastasTraducoesQt()
{
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool CarregarTraducoesQt()
{
    static const bool carregadas = [] {
        auto* tradutor = new QTranslator(QCoreApplication::instance());
        for (const QString& pasta : PastasTraducoesQt())
            if (tradutor->load(QStringLiteral("qtbase_pt_BR"), pasta))
                return QCoreApplication::installTranslator(tradutor);
        // The application, its parent, would keep an empty translator until exit.
        delete tradutor;
        return false;
    }();
    return carregadas;
}
