#include "capture/uTabelaAbastecimento.h"

#include "capture/uConexao.h"
#include "platform/platform.h"
#include "regional/TConfiguracaoRegional.h"
#include "settings/EErro.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <cmath>
#include <limits>
#include <memory>

namespace {

const TDefinicaoColuna Colunas[NumColunasAbast] = {
    {"IDABASTECIMENTO", TTipoColuna::Inteiro, true},
    {"CODEMPRESA", TTipoColuna::Inteiro, true},
    {"TOTALDINHEIRO", TTipoColuna::Decimal, false},
    {"TOTALLITROS", TTipoColuna::Real, false},
    {"PRECOPORLITRO", TTipoColuna::Decimal, false},
    {"TEMPOABASTEC", TTipoColuna::Texto, false},
    {"DATA", TTipoColuna::Data, false},
    {"HORA", TTipoColuna::Texto, false},
    {"STRINGLEITURA", TTipoColuna::Texto, false},
    {"REGISTRO", TTipoColuna::Inteiro, false},
    {"ENCERRANTE", TTipoColuna::Real, false},
    {"NRBICO", TTipoColuna::Texto, false},
    {"DATAHORASISTEMA", TTipoColuna::DataHora, false},
    {"STATUS", TTipoColuna::Texto, false},
    {"DATAHORABAIXA", TTipoColuna::DataHora, false},
    {"USUARIOBAIXA", TTipoColuna::Texto, false},
    {"IDABASTDIV", TTipoColuna::Inteiro, false},
    {"CLIENTE", TTipoColuna::Texto, false},
    {"FRENTISTA", TTipoColuna::Texto, false},
};

int Indice(TColunaAbast AColuna)
{
    return static_cast<int>(AColuna);
}

QString NomeColuna(int AIndice)
{
    return QString::fromLatin1(Colunas[AIndice].Nome);
}

// Firebird's name of the ANSI code page. The driver always talks UTF-8; a text parameter
// declared in this character set is converted by the server to exactly the code page's
// bytes, and those bytes go into the column as they are, whatever its own character set.
QString CharsetAnsi()
{
    const unsigned pagina = Plataforma::PaginaCodigoAnsi();
    if (pagina >= 1250 && pagina <= 1258)
        return QStringLiteral("WIN%1").arg(pagina);
    return QString();
}

// Decimal(18,4): the largest magnitude the driver can scale into 64 bits.
constexpr double LimiteDecimal = 9.0e14;

[[noreturn]] void ValorInvalido(int AIndice, const QVariant& AValor)
{
    throw EErro(QStringLiteral("'%1' não é um valor válido para o campo %2.")
                    .arg(AValor.toString(), NomeColuna(AIndice)));
}

std::optional<TDataHora> ValorDataHora(const QVariant& AValor)
{
    switch (AValor.typeId()) {
    case QMetaType::QDate:
        return AValor.toDate().isValid() ? std::optional(DataParaValor(AValor.toDate())) : std::nullopt;
    case QMetaType::QDateTime:
        return AValor.toDateTime().isValid() ? std::optional(DataHoraParaValor(AValor.toDateTime()))
                                             : std::nullopt;
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const double valor = AValor.toDouble();
        if (!std::isfinite(valor))
            return std::nullopt;
        return valor;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

const TDefinicaoColuna& DefinicaoColuna(TColunaAbast AColuna)
{
    return Colunas[Indice(AColuna)];
}

QString TextoParaColunaAnsi(const QString& ATexto, int ALargura)
{
    std::string ansi = Plataforma::Utf8ParaAnsi(ATexto.toStdString());
    if (ALargura >= 0 && ansi.size() > static_cast<size_t>(ALargura))
        ansi.resize(static_cast<size_t>(ALargura));
    return QString::fromStdString(Plataforma::AnsiParaUtf8(ansi));
}

TTabelaAbastecimento::TTabelaAbastecimento(TConexao& AConexao, IExibicaoErro* AExibicao,
                                           const QString& ATabela)
    : FConexao(AConexao), FExibicao(AExibicao), FTabela(ATabela)
{
}

TTabelaAbastecimento::~TTabelaAbastecimento()
{
    Fechar();
}

void TTabelaAbastecimento::Abrir()
{
    if (FAberta)
        return;
    auto uso = std::make_unique<TUsoConexao>(FConexao);
    std::array<int, NumColunasAbast> larguras{};
    larguras.fill(-1);
    {
        QSqlQuery query(FConexao.BancoDados());
        if (!query.exec(QStringLiteral("SELECT FIRST 0 * FROM ") + FTabela))
            throw EErro(MensagemCliente(query.lastError()));
        const QSqlRecord registro = query.record();
        for (int i = 0; i < NumColunasAbast; ++i)
            if (registro.indexOf(NomeColuna(i)) < 0)
                throw EErro(QStringLiteral("cdsAbast: Campo '%1' não encontrado.").arg(NomeColuna(i)));
        query.finish();

        // The widths in characters, as declared (the driver reports bytes of its UTF-8).
        if (!query.prepare(QStringLiteral(
                "SELECT TRIM(RF.RDB$FIELD_NAME), COALESCE(F.RDB$CHARACTER_LENGTH, F.RDB$FIELD_LENGTH) "
                "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                "WHERE RF.RDB$RELATION_NAME = ? AND F.RDB$FIELD_TYPE IN (14, 37)")))
            throw EErro(MensagemCliente(query.lastError()));
        query.addBindValue(FTabela);
        if (!query.exec())
            throw EErro(MensagemCliente(query.lastError()));
        while (query.next()) {
            const QString nome = query.value(0).toString();
            for (int i = 0; i < NumColunasAbast; ++i)
                if (nome == NomeColuna(i))
                    larguras[i] = query.value(1).toInt();
        }
    }
    for (int i = 0; i < NumColunasAbast; ++i)
        if (Colunas[i].Tipo == TTipoColuna::Texto && larguras[i] < 0)
            throw EErro(QStringLiteral("cdsAbast: Campo '%1' não é de texto.").arg(NomeColuna(i)));
    FLarguras = larguras;
    FUso = uso.release();
    FAberta = true;
    FEstado = TEstadoLinha::Nenhuma;
}

void TTabelaAbastecimento::Fechar()
{
    FLinha.fill(std::nullopt);
    FEstado = TEstadoLinha::Nenhuma;
    if (!FAberta)
        return;
    FAberta = false;
    delete FUso;  // may close the connection
    FUso = nullptr;
}

void TTabelaAbastecimento::Acrescentar()
{
    if (!FAberta)
        throw EErro(QStringLiteral("cdsAbast: Não é possível executar esta operação em uma tabela fechada."));
    FLinha.fill(std::nullopt);
    FEstado = TEstadoLinha::Editando;
}

int TTabelaAbastecimento::Largura(TColunaAbast AColuna) const
{
    return FLarguras[Indice(AColuna)];
}

void TTabelaAbastecimento::Definir(TColunaAbast AColuna, const QVariant& AValor)
{
    const int i = Indice(AColuna);
    if (FEstado != TEstadoLinha::Editando)
        throw EErro(QStringLiteral("cdsAbast: A tabela não está em modo de edição."));
    if (!AValor.isValid() || AValor.isNull()) {
        FLinha[i] = QVariant();
        return;
    }
    switch (Colunas[i].Tipo) {
    case TTipoColuna::Inteiro: {
        bool ok = false;
        const double valor = AValor.toDouble(&ok);
        if (!ok || !std::isfinite(valor) || valor != std::trunc(valor)
            || valor < std::numeric_limits<qint32>::min() || valor > std::numeric_limits<qint32>::max())
            ValorInvalido(i, AValor);
        FLinha[i] = QVariant(static_cast<qint32>(valor));
        break;
    }
    case TTipoColuna::Decimal: {
        bool ok = false;
        const double valor = AValor.toDouble(&ok);
        if (!ok || !std::isfinite(valor) || std::fabs(valor) >= LimiteDecimal)
            ValorInvalido(i, AValor);
        // Half away from zero at the fourth place.
        FLinha[i] = QVariant(std::round(valor * 10000.0) / 10000.0);
        break;
    }
    case TTipoColuna::Real: {
        bool ok = false;
        const double valor = AValor.toDouble(&ok);
        if (!ok || !std::isfinite(valor))
            ValorInvalido(i, AValor);
        FLinha[i] = QVariant(valor);
        break;
    }
    case TTipoColuna::Texto:
        FLinha[i] = QVariant(TextoParaColunaAnsi(AValor.toString(), FLarguras[i]));
        break;
    case TTipoColuna::Data: {
        const auto valor = ValorDataHora(AValor);
        const QDate data = valor ? ValorParaData(*valor) : QDate();
        if (!data.isValid())
            ValorInvalido(i, AValor);
        FLinha[i] = QVariant(data);
        break;
    }
    case TTipoColuna::DataHora: {
        const auto valor = ValorDataHora(AValor);
        const QDateTime dataHora = valor ? ValorParaDataHora(*valor) : QDateTime();
        if (!dataHora.isValid())
            ValorInvalido(i, AValor);
        FLinha[i] = QVariant(dataHora);
        break;
    }
    }
}

std::optional<QVariant> TTabelaAbastecimento::Valor(TColunaAbast AColuna) const
{
    return FLinha[Indice(AColuna)];
}

void TTabelaAbastecimento::Postar()
{
    if (FEstado != TEstadoLinha::Editando)
        throw EErro(QStringLiteral("cdsAbast: A tabela não está em modo de edição."));
    for (int i = 0; i < NumColunasAbast; ++i)
        if (Colunas[i].Obrigatoria && (!FLinha[i] || FLinha[i]->isNull()))
            throw EErro(QStringLiteral("Campo '%1' precisa ter um valor.").arg(NomeColuna(i)));
    FEstado = TEstadoLinha::Postada;
}

int TTabelaAbastecimento::AplicarAtualizacoes()
{
    if (!FAberta)
        throw EErro(QStringLiteral("cdsAbast: Não é possível executar esta operação em uma tabela fechada."));
    if (FEstado == TEstadoLinha::Editando)
        Postar();
    if (FEstado != TEstadoLinha::Postada)
        return 0;

    // Column names come from the fixed list above; every value is a parameter.
    const QString charset = CharsetAnsi();
    QStringList nomes, marcadores;
    QVariantList valores;
    for (int i = 0; i < NumColunasAbast; ++i) {
        if (!FLinha[i])
            continue;
        nomes << NomeColuna(i);
        if (Colunas[i].Tipo == TTipoColuna::Texto && !charset.isEmpty())
            marcadores << QStringLiteral("CAST(? AS VARCHAR(%1) CHARACTER SET %2)")
                              .arg(qMax(1, FLarguras[i])).arg(charset);
        else
            marcadores << QStringLiteral("?");
        valores << *FLinha[i];
    }
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(FTabela, nomes.join(QStringLiteral(", ")), marcadores.join(QStringLiteral(", ")));

    // Failures up to here are raised; from the INSERT on, the row is counted as refused.
    TUsoConexao uso(FConexao);
    QSqlDatabase banco = FConexao.BancoDados();
    if (!banco.transaction())
        throw EErro(MensagemCliente(banco.lastError()));

    QString erro;
    {
        QSqlQuery query(banco);
        if (!query.prepare(sql)) {
            erro = MensagemCliente(query.lastError());
        } else {
            for (const QVariant& valor : valores)
                query.addBindValue(valor);
            if (!query.exec())
                erro = MensagemCliente(query.lastError());
        }
    }
    if (erro.isEmpty() && !banco.commit())
        erro = MensagemCliente(banco.lastError());

    // Either way the row leaves the view: sent, or abandoned after its message is shown.
    FLinha.fill(std::nullopt);
    FEstado = TEstadoLinha::Nenhuma;
    if (erro.isEmpty())
        return 0;
    banco.rollback();
    FUltimaRecusa = erro;
    if (FExibicao)
        FExibicao->ExibirErro(erro);
    return 1;
}
