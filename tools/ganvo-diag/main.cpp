// ganvo-diag: the installer's check of the link to the concentrator, through the same
// concentrator object and vendor library as the program.
#include "concentrator/uComInt.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cstdio>

namespace {

const char* const Uso =
    "uso: ganvo-diag (--rede IP | --serial N) COMANDO\n"
    "comandos:\n"
    "  conectar                         diz \"conectado\" ou \"sem resposta\"\n"
    "  ppl BICO                         preço por litro do bico\n"
    "  ler padrao|paf|fid               registro atual, sem avançar, em JSON\n"
    "  alterapreco BICO PRECO DECIMAIS  altera o preço; diz \"OK\" ou a palavra do erro\n"
    "  incrementar                      avança o ponteiro de registros\n";

QTextStream& Saida()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream& Erro()
{
    static QTextStream s(stderr);
    return s;
}

int UsoErrado()
{
    Erro() << Uso;
    return 2;
}

QString TextoIso(TDataHora AValor, bool AData, bool AHora)
{
    if (AData && AHora)
        return ValorParaDataHora(AValor).toString(Qt::ISODateWithMs);
    if (AData)
        return ValorParaData(AValor).toString(Qt::ISODate);
    return ValorParaHora(AValor).toString(Qt::ISODateWithMs);
}

void DataHora(QJsonObject& AObjeto, const char* ANome, TDataHora AValor, bool AData, bool AHora)
{
    AObjeto.insert(QLatin1String(ANome), AValor);
    AObjeto.insert(QLatin1String(ANome) + QLatin1String("_iso"), TextoIso(AValor, AData, AHora));
}

QJsonObject Json(const std::shared_ptr<IAbastecimento>& A)
{
    QJsonObject o;
    o.insert("Canal", A->Canal());
    o.insert("Checksum", A->Checksum());
    DataHora(o, "DataHora", A->DataHora(), true, true);
    o.insert("Encerrante", A->Encerrante());
    o.insert("Integridade", A->Integridade());
    o.insert("PrecoUnitario", A->PrecoUnitario());
    o.insert("Registro", A->Registro());
    DataHora(o, "Tempo", A->Tempo(), false, true);
    o.insert("TotalDinheiro", A->TotalDinheiro());
    o.insert("TotalLitros", A->TotalLitros());
    o.insert("Valor", A->Valor());
    o.insert("StringLeitura", A->StringLeitura());
    o.insert("valido", TConcentrador::AbastecimentoValido(A));
    return o;
}

QJsonObject Json(const std::shared_ptr<IAbastecimentoPAF>& A)
{
    QJsonObject o;
    o.insert("Checksum", A->Checksum());
    o.insert("CodBico", A->CodBico());
    o.insert("CodCombustivel", A->CodCombustivel());
    DataHora(o, "Data", A->Data(), true, false);
    o.insert("EncerranteF", A->EncerranteF());
    o.insert("EncerranteI", A->EncerranteI());
    DataHora(o, "Hora", A->Hora(), false, true);
    o.insert("Integridade", A->Integridade());
    o.insert("NumBico", A->NumBico());
    o.insert("NumTanque", A->NumTanque());
    o.insert("PrecoUnitario", A->PrecoUnitario());
    o.insert("Registro", A->Registro());
    o.insert("SerieCBC", A->SerieCBC());
    o.insert("StringLeitura", A->StringLeitura());
    o.insert("Tag1", A->Tag1());
    o.insert("Tag2", A->Tag2());
    DataHora(o, "Tempo", A->Tempo(), false, true);
    o.insert("TipoCBC", QString(A->TipoCBC()));
    o.insert("TotalDinheiro", A->TotalDinheiro());
    o.insert("TotalLitros", A->TotalLitros());
    o.insert("Valor", A->Valor());
    o.insert("VolTanque", A->VolTanque());
    o.insert("valido", TConcentrador::AbastecimentoValido(A));
    return o;
}

QJsonObject Json(const std::shared_ptr<IAbastecimentoFId>& A)
{
    QJsonObject o;
    o.insert("Valor", A->Valor());
    o.insert("TotalDinheiro", A->TotalDinheiro());
    o.insert("TotalLitros", A->TotalLitros());
    o.insert("PrecoUnitario", A->PrecoUnitario());
    DataHora(o, "Tempo", A->Tempo(), false, true);
    o.insert("Canal", A->Canal());
    DataHora(o, "Hora", A->Hora(), false, true);
    DataHora(o, "Data", A->Data(), true, false);
    o.insert("StringLeitura", A->StringLeitura());
    o.insert("Registro", A->Registro());
    o.insert("Encerrante", A->Encerrante());
    o.insert("Integridade", A->Integridade());
    o.insert("Checksum", A->Checksum());
    o.insert("Tag", A->Tag());
    o.insert("valido", TConcentrador::AbastecimentoValido(A));
    return o;
}

void Imprimir(const QJsonObject& AObjeto)
{
    Saida() << QJsonDocument(AObjeto).toJson(QJsonDocument::Compact) << '\n';
}

int Executar(const QStringList& AArgs)
{
    if (AArgs.size() < 3)
        return UsoErrado();
    std::shared_ptr<IComunicacao> link;
    if (AArgs[0] == QLatin1String("--rede"))
        link = std::make_shared<TComunicacaoSocket>();
    else if (AArgs[0] == QLatin1String("--serial"))
        link = std::make_shared<TComunicacaoSerial>();
    else
        return UsoErrado();
    const QString parametro = AArgs[1];
    const QString comando = AArgs[2];
    const QStringList resto = AArgs.mid(3);

    const bool argumentosCertos = (comando == QLatin1String("conectar") && resto.isEmpty()) ||
                                  (comando == QLatin1String("ppl") && resto.size() == 1) ||
                                  (comando == QLatin1String("ler") && resto.size() == 1 &&
                                   QStringList{"padrao", "paf", "fid"}.contains(resto[0])) ||
                                  (comando == QLatin1String("alterapreco") && resto.size() == 3) ||
                                  (comando == QLatin1String("incrementar") && resto.isEmpty());
    if (!argumentosCertos)
        return UsoErrado();

    TConcentrador concentrador(link);
    concentrador.Conectar(parametro);
    const bool conectado = concentrador.Conectado();
    if (comando == QLatin1String("conectar")) {
        Saida() << (conectado ? "conectado" : "sem resposta") << '\n';
        if (conectado)
            concentrador.Desconectar();
        return conectado ? 0 : 1;
    }
    if (!conectado) {
        Erro() << "sem resposta\n";
        return 1;
    }

    int codigo = 0;
    if (comando == QLatin1String("ppl")) {
        const double ppl = concentrador.LerPrecoPorLitro(resto[0]);
        if (ppl > 0) {
            Saida() << QString::number(ppl / 1000.0, 'f', 3).replace(u'.', TConfiguracaoRegional::Atual().SeparadorDecimal)
                    << '\n';
        } else {
            Saida() << "sem resposta\n";
            codigo = 1;
        }
    } else if (comando == QLatin1String("ler")) {
        if (resto[0] == QLatin1String("padrao"))
            Imprimir(Json(concentrador.LerAbastecimento()));
        else if (resto[0] == QLatin1String("paf"))
            Imprimir(Json(concentrador.LerAbastecimentoPAF()));
        else
            Imprimir(Json(concentrador.LerAbastecimentoFId()));
    } else if (comando == QLatin1String("alterapreco")) {
        const auto preco = TextoParaNumero(resto[1]);
        bool ok = false;
        const int decimais = resto[2].trimmed().toInt(&ok);
        if (!preco || !ok) {
            Erro() << "preço ou número de decimais inválido\n";
            codigo = 2;
        } else {
            QString resposta;
            const bool alterado =
                concentrador.AlterarPrecoComResposta(resto[0], *preco, static_cast<std::uint8_t>(decimais & 0xFF), resposta);
            Saida() << (alterado ? QStringLiteral("OK") : resposta) << '\n';
            codigo = alterado ? 0 : 1;
        }
    } else if (comando == QLatin1String("incrementar")) {
        concentrador.Incrementar();
    }
    concentrador.Desconectar();
    return codigo;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    try {
        return Executar(app.arguments().mid(1));
    } catch (const EErro& e) {
        Erro() << e.Mensagem() << '\n';
    } catch (const std::exception& e) {
        Erro() << e.what() << '\n';
    }
    Saida().flush();
    return 1;
}
