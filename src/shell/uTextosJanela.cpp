#include "shell/uTextosJanela.h"

#include "regional/TConfiguracaoRegional.h"
#include "shell/uAplicacao.h"

#include <QFileInfo>
#include <QStringList>

namespace {

QString TextoDataHora(const QDateTime& ADataHora)
{
    const TConfiguracaoRegional& regional = TConfiguracaoRegional::Atual();
    return ADataHora.date().toString(regional.FormatoDataCurta) + u' ' + ADataHora.time().toString(regional.FormatoHoraLonga);
}

}  // namespace

QString TextoEstadoFila(int AEmEspera, const QDateTime& AUltimoGravado)
{
    const QString gravado = AUltimoGravado.isValid()
                                ? QStringLiteral("Último abastecimento gravado: %1").arg(TextoDataHora(AUltimoGravado))
                                : QStringLiteral("Nenhum abastecimento gravado desde a abertura");
    const QString fila = AEmEspera > 0 ? QStringLiteral("Na fila: %1 a gravar").arg(AEmEspera)
                                       : QStringLiteral("Fila vazia");
    return gravado + u'\n' + fila;
}

QString DicaBandeja(const QString& AStatus, int AEmEspera, const QDateTime& AUltimoGravado, const QString& AAviso)
{
    // Windows shows no more of a tray hint than this.
    constexpr qsizetype MaxDica = 127;
    const QString gravado = AUltimoGravado.isValid()
                                ? QStringLiteral("Última gravação: %1").arg(TextoDataHora(AUltimoGravado))
                                : QStringLiteral("Nenhuma gravação desde a abertura");
    const QString fila =
        AEmEspera > 0 ? QStringLiteral("Na fila: %1 a gravar").arg(AEmEspera) : QStringLiteral("Fila vazia");
    const QString inicio = QStringLiteral("%1\r\nStatus: %2").arg(TAplicacao::Titulo(), AStatus);
    if (AAviso.isEmpty())
        return inicio + QStringLiteral("\r\n") + gravado + QStringLiteral("\r\n") + fila;
    // The notice matters more than the queue's lines: they go first when all would not fit.
    for (const QStringList& linhas : {QStringList{inicio, AAviso, gravado, fila}, QStringList{inicio, AAviso, fila},
                                      QStringList{inicio, AAviso}}) {
        const QString dica = linhas.join(QStringLiteral("\r\n"));
        if (dica.size() <= MaxDica)
            return dica;
    }
    // Its end (the date and time in the name) says the most: the start of the name gives way.
    const QString dica = inicio + QStringLiteral("\r\n") + AAviso;
    const qsizetype excesso = dica.size() - MaxDica + 1;
    const qsizetype nome = AAviso.indexOf(QStringLiteral(" em ")) + 4;
    if (nome >= 4 && AAviso.size() - nome > excesso)
        return inicio + QStringLiteral("\r\n") + AAviso.left(nome) + u'\u2026' + AAviso.mid(nome + excesso);
    return dica.left(MaxDica - 1) + u'\u2026';
}

QString TextoConfigGuardada(const QString& AGuardadoEm)
{
    return QStringLiteral("Configuração inválida; guardada em %1").arg(QFileInfo(AGuardadoEm).fileName());
}

QString FormatarPrecoPorLitro(double APreco)
{
    // "#0.000": at least one digit before the separator, three after, no thousands separator.
    QString texto = QString::number(APreco, 'f', 3);
    texto.replace(u'.', TConfiguracaoRegional::Atual().SeparadorDecimal);
    return texto;
}
