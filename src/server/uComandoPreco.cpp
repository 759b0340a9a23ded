#include "server/uComandoPreco.h"

#include "regional/EErro.h"
#include "server/uProtocoloComando.h"

#include <QDateTime>
#include <QStringList>

TResultadoComando ExecutarLinha(const QString& ALinha, const QString& AIP, TEntradaHistorico* AEntrada,
                                IAlteracaoPreco& AAlteracao)
{
    TResultadoComando resultado;
    try {
        if (AEntrada) {
            ProcessarComando(ALinha, resultado.Resposta, *AEntrada, AAlteracao);
            AEntrada->Resposta = resultado.Resposta;
        } else {
            ProcessarComando(ALinha, resultado.Resposta, AAlteracao);
        }
    } catch (const EErroPreco& erro) {
        resultado.Encerrar = true;
        resultado.Aviso = QStringLiteral("Servidor de comandos: %1 (cliente %2)").arg(erro.Mensagem(), AIP);
    } catch (...) {
        // Any other error while serving a line ends this connection, silently.
        resultado.Encerrar = true;
    }
    return resultado;
}

// AEntrada, when given, learns what happened; only then is the price read back.
static bool Processar(const QString& ALinha, QString& AResposta, TEntradaHistorico* AEntrada,
                      IAlteracaoPreco& AAlteracao)
{
    AResposta.clear();
    TPedido pedido;
    if (!AEntrada) {
        pedido = LerPedido(ALinha);
    } else {
        AEntrada->Momento = QDateTime::currentDateTimeUtc();
        // The fields as they came, also when they cannot be read.
        const QStringList campos = ALinha.split(u'|', Qt::KeepEmptyParts);
        const auto campo = [&campos](qsizetype AIndice) {
            return AIndice < campos.size() ? (campos[AIndice].isNull() ? QStringLiteral("") : campos[AIndice]) : QString();
        };
        AEntrada->Bico = campo(1);
        AEntrada->PrecoTexto = campo(2);
        AEntrada->DecimaisTexto = campo(3);
        try {
            pedido = LerPedido(ALinha);
        } catch (const EErroPreco& erro) {
            AEntrada->Resultado = TResultadoHistorico::PrecoRecusado;
            AEntrada->Erro = erro.Mensagem();
            throw;
        } catch (const EErroConversao& erro) {
            AEntrada->Resultado = TResultadoHistorico::ValorInvalido;
            AEntrada->Erro = erro.Mensagem();
            throw;
        }
        if (pedido.Tipo == TPedido::TTipo::Incompleto)
            AEntrada->Resultado = TResultadoHistorico::Incompleto;
    }
    switch (pedido.Tipo) {
    case TPedido::TTipo::Vazio:
        return false;
    case TPedido::TTipo::Outro:
        return true;
    case TPedido::TTipo::Incompleto:
        // Not executed; the empty reply keeps one reply per line.
        return false;
    case TPedido::TTipo::AlterarPreco:
        break;
    }
    if (AEntrada) {
        AEntrada->Preco = pedido.Preco;
        AEntrada->Decimais = pedido.Decimais;
    }

    TAlteracaoPreco alteracao;
    alteracao.Bico = pedido.Bico;
    alteracao.Preco = pedido.Preco;
    alteracao.Decimais = pedido.Decimais;
    alteracao.LerDeVolta = AEntrada != nullptr;
    const TRespostaAlteracao feita = AAlteracao.Alterar(alteracao);
    switch (feita.Tipo) {
    case TRespostaAlteracao::TTipo::SemConcentrador:
        if (AEntrada)
            AEntrada->Resultado = TResultadoHistorico::SemConcentrador;
        return false;
    case TRespostaAlteracao::TTipo::Recusado:
        AResposta = feita.Erro;
        if (AEntrada) {
            AEntrada->Resultado = TResultadoHistorico::ErroConcentrador;
            AEntrada->Erro = feita.Erro;
        }
        return false;
    case TRespostaAlteracao::TTipo::Alterado:
        break;
    }
    AResposta = RespostaDeSucesso(pedido);
    if (AEntrada) {
        AEntrada->Resultado = TResultadoHistorico::Alterado;
        // Zero or less: the concentrator did not answer; nothing can be said either way.
        if (feita.PrecoLido > 0) {
            AEntrada->PrecoLido = feita.PrecoLido / 1000.0;
            AEntrada->Divergente = PrecoDiverge(pedido.Preco, pedido.Decimais, feita.PrecoLido);
        }
    }
    return true;
}

bool ProcessarComando(const QString& ALinha, QString& AResposta, IAlteracaoPreco& AAlteracao)
{
    return Processar(ALinha, AResposta, nullptr, AAlteracao);
}

bool ProcessarComando(const QString& ALinha, QString& AResposta, TEntradaHistorico& AEntrada,
                      IAlteracaoPreco& AAlteracao)
{
    return Processar(ALinha, AResposta, &AEntrada, AAlteracao);
}
