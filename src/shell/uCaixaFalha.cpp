/*
 * Builds the Portuguese texts of the two failure boxes and manages the message box behind a
 * TCaixaFalha. The text functions only return strings, the short ones being joined into the
 * longer, and the caller hands the result to Mostrar or Atualizar. The methods share FCaixa, which
 * empties itself once its box is deleted.
 */
#include "shell/uCaixaFalha.h"

#include "capture/uCausaFalhaBanco.h"
#include "regional/TConfiguracaoRegional.h"
#include "shell/uAplicacao.h"

#include <QMessageBox>

QString TextoFilaAguardando(int AEmEspera)
{
    if (AEmEspera <= 0)
        return QStringLiteral("Nenhum abastecimento aguarda na fila; os próximos serão gravados quando o banco voltar.");
    if (AEmEspera == 1)
        return QStringLiteral("1 abastecimento aguarda na fila e será gravado quando o banco voltar.");
    return QStringLiteral("%1 abastecimentos aguardam na fila e serão gravados quando o banco voltar.").arg(AEmEspera);
}

QString TextoDesde(const QDateTime& ADesde)
{
    const TConfiguracaoRegional& regional = TConfiguracaoRegional::Atual();
    const QString hora = ADesde.time().toString(regional.FormatoHoraLonga);
    // Compared when the text is built: a failure from 23:50 gains its date if the text is rebuilt
    // after midnight.
    if (ADesde.date() == QDate::currentDate())
        return QStringLiteral("desde ") + hora;
    return QStringLiteral("desde ") + ADesde.date().toString(regional.FormatoDataCurta) + u' ' + hora;
}

QString TextoCaixaBanco(const QString& AMotivo, const QDateTime& ADesde, int AEmEspera)
{
    // The client's text on one line: Firebird puts each of its parts on a line of its own.
    const QString detalhes = AMotivo.simplified();
    // The cause is classified from the raw text; only the details use the single-line form.
    QString texto = TextoCausaBanco(ClassificarFalhaBanco(AMotivo)) + QStringLiteral(", ") + TextoDesde(ADesde) + u'.';
    if (!detalhes.isEmpty())
        texto += QStringLiteral("\n\nDetalhes: ") + detalhes;
    return texto + QStringLiteral("\n\n") + TextoFilaAguardando(AEmEspera);
}

QString TextoCaixaConcentrador(bool ASerial, const QString& AParametro, const QDateTime& ADesde)
{
    // AParametro is the bare port number in serial mode ("3" gives COM3), otherwise the address.
    const QString onde = ASerial ? QStringLiteral("na porta COM%1 (cabo solto ou concentrador desligado)").arg(AParametro)
                                 : QStringLiteral("em %1 (cabo, rede ou concentrador desligado)").arg(AParametro);
    // Both arguments go in one call, so a percent sign inside the address is not taken for a
    // placeholder.
    return QStringLiteral("A conexão com o concentrador caiu: ele deixou de responder %1, %2.\n\n"
                          "Os abastecimentos ficam guardados no concentrador e serão lidos quando a conexão voltar; "
                          "o Ganvo tenta reconectar sozinho.")
        .arg(onde, TextoDesde(ADesde));
}

void TCaixaFalha::Mostrar(const QString& ATexto)
{
    if (Aberta()) {
        Atualizar(ATexto);
        return;
    }
    auto* caixa = new QMessageBox(QMessageBox::Warning, TAplicacao::Titulo(), ATexto, QMessageBox::Ok, FDona);
    caixa->setObjectName(FNome);
    // The client's text is shown as it is, never read as markup.
    caixa->setTextFormat(Qt::PlainText);
    caixa->setAttribute(Qt::WA_DeleteOnClose);
    caixa->setWindowModality(Qt::NonModal);
    FCaixa = caixa;
    caixa->show();
}

void TCaixaFalha::Atualizar(const QString& ATexto)
{
    // Setting an unchanged text would only make the open box lay itself out again.
    if (Aberta() && FCaixa->text() != ATexto)
        FCaixa->setText(ATexto);
}

void TCaixaFalha::Fechar()
{
    if (FCaixa)
        FCaixa->close();
}

// The pointer alone is not enough: a closed box is deleted later, from the event loop, and until
// then FCaixa still points to it, hidden.
bool TCaixaFalha::Aberta() const { return FCaixa && FCaixa->isVisible(); }
