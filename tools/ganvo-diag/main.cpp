// ganvo-diag: the installer's check of the link to the concentrator, through the same
// concentrator object and vendor library as the program.
#include "capture/uConexao.h"
#include "concentrator/uBibliotecaConcentrador.h"
#include "concentrator/uComInt.h"
#include "settings/uLog.h"
#include "linhacomando/uLinhaComando.h"
#include "protocolo.h"
#include "server/uHistoricoPrecos.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char* const NomePrograma = "ganvo-diag";

// The first piece is made a std::string so that the common options can be joined on with +. The
// exit codes listed at the end are a contract with scripts, so a change to a return value in
// Executar or Banco belongs here too.
const std::string TextoAjuda = std::string(
    "Uso: ganvo-diag (--rede IP | --serial N) COMANDO [ARGUMENTOS]\n"
    "     ganvo-diag historico [--de DD/MM/AAAA] [--ate DD/MM/AAAA] [--bico NN] [--arquivo CAMINHO]\n"
    "     ganvo-diag banco [--usuario NOME]\n"
    "\n"
    "Testa o link com o concentrador pelo mesmo objeto e a mesma biblioteca do programa,\n"
    "ou mostra o histórico das alterações de preço pedidas na porta 5577.\n"
    "\n"
    "Comandos:\n"
    "  conectar                diz \"conectado\" ou \"sem resposta\"\n"
    "  ppl BICO                preço por litro do bico\n"
    "  ler padrao|paf|fid      registro atual, sem avançar, em JSON\n"
    "  alterapreco BICO PRECO DECIMAIS\n"
    "                          altera o preço (4,599 ou 4.599); diz \"OK\" ou a palavra do erro\n"
    "  incrementar             avança o ponteiro de registros; diz \"OK\"\n"
    "  banco                   abre o banco de dados que o KZM.INI do sistema de gestão indica,\n"
    "                          com o usuário dado (sysdba sem --usuario) e a senha lida da\n"
    "                          entrada padrão (uma linha); diz \"banco de dados aberto: LOCAL\"\n"
    "                          (saída 0) ou \"banco de dados não aberto: MOTIVO\" (saída 1)\n"
    "  historico               um objeto JSON por linha para cada alteração de preço pedida,\n"
    "                          da mais antiga à mais nova (sem link com o concentrador)\n"
    "\n"
    "Opções:\n"
    "  --rede IP               pela rede, no endereço IPv4 do concentrador\n"
    "  --serial N              pela porta serial N (1 = COM1)\n"
    "  --de DD/MM/AAAA         historico: a partir deste dia (hora local)\n"
    "  --ate DD/MM/AAAA        historico: até este dia, inclusive\n"
    "  --bico NN               historico: só deste bico, escrito como foi pedido\n"
    "  --arquivo CAMINHO       historico: este arquivo em vez do GanvoCBC.precos ao lado\n"
    "                          deste programa; só é lido, nunca criado nem alterado\n") +
    LinhaComando::OpcoesComuns +
    "\n"
    "Ambiente:\n"
    "  CBC_EMULADOR_PORTA      porta TCP do emulador para a biblioteca substituta (17001)\n"
    "\n"
    "Saída:\n"
    "  0                       feito\n"
    "  1                       sem resposta do concentrador (banco: o banco não abriu)\n"
    "  2                       uso errado\n"
    "  3                       a COMPANYTEC.DLL falta ou não serve (outra arquitetura, sem uma\n"
    "                          das funções); o motivo em palavras na saída de erro\n";

// Results go to standard output through this one stream and explanations to Erro, so a script can
// read the first without the second. The stream buffers its text and writes out what is left when
// it is destroyed at exit.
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

// Callers return the result directly as the exit code, so a usage error ends the command at that
// point.
int UsoErrado(const QString& AMotivo)
{
    return LinhaComando::UsoErrado(NomePrograma, AMotivo.toStdString());
}

// Four decimal parts of one to three digits, each at most 255.
bool EnderecoIPv4(const QString& ATexto)
{
    const QStringList partes = ATexto.split(u'.');
    if (partes.size() != 4)
        return false;
    for (const QString& parte : partes) {
        bool ok = false;
        // The order of the tests counts: the empty check comes before front(), and toInt runs
        // before ok is read. A failed conversion gives 0, which passes the 255 test and is then
        // caught by !ok. The digit test refuses a sign, as in "+12".
        if (parte.isEmpty() || parte.size() > 3 || parte.toInt(&ok) > 255 || !ok || !parte.front().isDigit())
            return false;
    }
    return true;
}

// A price with a decimal comma or a decimal point ("4,599", "4.599"), whatever the
// regional settings; thousands separators are not taken.
std::optional<double> LerPreco(const QString& ATexto)
{
    QString texto = ATexto.trimmed();
    // One separator at most, whichever it is: "1.234,50" has two and is refused rather than
    // guessed at.
    if (texto.count(u',') + texto.count(u'.') > 1)
        return std::nullopt;
    texto.replace(u',', u'.');
    static const QRegularExpression padrao(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!padrao.match(texto).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The C locale reads the point as the decimal sign on every machine, so "4,599", by now
    // "4.599", gives 4.599.
    const double valor = QLocale::c().toDouble(texto, &ok);
    if (!ok || !std::isfinite(valor))
        return std::nullopt;
    return valor;
}

// Where the library was asked to go, for the "no answer" line. The stand-in library dials
// the port in CBC_EMULADOR_PORTA (17001 when unset); the serial port N is COMN.
QString DestinoTentado(bool ARede, const QString& AParametro)
{
    if (!ARede)
        return QStringLiteral("porta serial COM%1").arg(AParametro);
    bool ok = false;
    // An unset variable, a text that is not a number and a port outside 1 to 65535, such as 70000,
    // all fall back to the default port. The value is only used in the message; nothing is dialled
    // from here.
    int porta = qEnvironmentVariableIntValue("CBC_EMULADOR_PORTA", &ok);
    if (!ok || porta < 1 || porta > 65535)
        porta = Protocolo::PortaRedePadrao;
    return QStringLiteral("%1, porta %2").arg(AParametro).arg(porta);
}

// The two flags say which parts of the value carry meaning, so a duration or an hour is not
// printed with a date nobody recorded. With AData false the result is a time, whatever AHora says.
QString TextoIso(TDataHora AValor, bool AData, bool AHora)
{
    if (AData && AHora)
        return ValorParaDataHora(AValor).toString(Qt::ISODateWithMs);
    if (AData)
        return ValorParaData(AValor).toString(Qt::ISODate);
    return ValorParaHora(AValor).toString(Qt::ISODateWithMs);
}

// Writes two members for one value: the raw number under the name itself and a readable text under
// the name plus "_iso", as in "Hora" and "Hora_iso". The number stays available for comparing with
// what the program holds.
void DataHora(QJsonObject& AObjeto, const char* ANome, TDataHora AValor, bool AData, bool AHora)
{
    AObjeto.insert(QLatin1String(ANome), AValor);
    AObjeto.insert(QLatin1String(ANome) + QLatin1String("_iso"), TextoIso(AValor, AData, AHora));
}

// The overload is picked by the record type that the LerAbastecimento call in Executar returns. A
// is dereferenced without a test, so it must not be null. QJsonObject keeps its keys sorted, so
// the order of the inserts does not show in the output.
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
    // The verdict comes from the concentrator class and is not worked out again here. A record
    // that fails it is still printed in full, with "valido" false.
    o.insert("valido", TConcentrador::AbastecimentoValido(A));
    return o;
}

QJsonObject Json(const std::shared_ptr<IAbastecimentoPAF>& A)
{
    QJsonObject o;
    o.insert("Checksum", A->Checksum());
    o.insert("CodBico", A->CodBico());
    o.insert("CodCombustivel", A->CodCombustivel());
    // This form has separate date and hour fields, so each is written with only its own part,
    // unlike the single DataHora of the standard record.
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
    // Turned into a QString so that it is written as JSON text.
    o.insert("TipoCBC", QString(A->TipoCBC()));
    o.insert("TotalDinheiro", A->TotalDinheiro());
    o.insert("TotalLitros", A->TotalLitros());
    o.insert("Valor", A->Valor());
    o.insert("VolTanque", A->VolTanque());
    o.insert("valido", TConcentrador::AbastecimentoValido(A));
    return o;
}

// Date and hour are separate here too, but there is one Encerrante and one Tag where the PAF
// record has two of each.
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
    // The compact form has no line breaks, and any inside a text are escaped, so each object takes
    // exactly one line. Readers of "historico" can therefore split the output by lines.
    Saida() << QJsonDocument(AObjeto).toJson(QJsonDocument::Compact) << '\n';
}

template <typename T>
QJsonValue JsonOpcional(const std::optional<T>& AValor)
{
    // An absent value is written as null instead of being left out, so every entry has the same
    // keys and a missing price cannot be mistaken for 0.
    return AValor ? QJsonValue(*AValor) : QJsonValue(QJsonValue::Null);
}

// A null QString becomes JSON null, while one that is empty but not null stays "". Testing isEmpty
// instead would merge the two.
QJsonValue JsonTexto(const QString& ATexto) { return ATexto.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(ATexto); }

QJsonObject Json(const TEntradaHistorico& E)
{
    const QDateTime local = E.Momento.toLocalTime();
    QJsonObject o;
    // Qt writes no offset for a plain local time, so the moment is converted to a fixed offset
    // first. The text then ends like "14:30:00.000-03:00" and stays unambiguous when the clocks
    // change.
    o.insert("momento", local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs));
    o.insert("resultado", TextoResultado(E.Resultado));
    o.insert("endereco", E.Endereco);
    o.insert("porta", E.Porta);
    o.insert("bico", JsonTexto(E.Bico));
    o.insert("preco", JsonTexto(E.PrecoTexto));
    o.insert("decimais", JsonTexto(E.DecimaisTexto));
    o.insert("preco_enviado", JsonOpcional(E.Preco));
    o.insert("decimais_enviados", JsonOpcional(E.Decimais));
    o.insert("resposta", E.Resposta ? QJsonValue(*E.Resposta) : QJsonValue(QJsonValue::Null));
    o.insert("erro", E.Erro);
    o.insert("preco_lido", JsonOpcional(E.PrecoLido));
    o.insert("divergente", JsonOpcional(E.Divergente));
    return o;
}

// "historico [--de DD/MM/AAAA] [--ate DD/MM/AAAA] [--bico NN] [--arquivo CAMINHO]"
int Historico(const QStringList& AArgs)
{
    TFiltroHistorico filtro;
    QString arquivo;
    // Options come in pairs of name and value. An option given twice keeps the last value.
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        const QString& opcao = AArgs[i];
        const bool conhecida = opcao == QLatin1String("--de") || opcao == QLatin1String("--ate")
                               || opcao == QLatin1String("--bico") || opcao == QLatin1String("--arquivo");
        if (!conhecida)
            return UsoErrado(QStringLiteral("\"historico\" não conhece \"%1\"").arg(opcao));
        if (i + 1 >= AArgs.size() || AArgs[i + 1].isEmpty())
            return UsoErrado(QStringLiteral("falta o valor de %1").arg(opcao));
        // The extra step consumes the value, so the loop's own step lands on the next option.
        const QString valor = AArgs[++i];
        if (opcao == QLatin1String("--bico")) {
            filtro.Bico = valor;
        } else if (opcao == QLatin1String("--arquivo")) {
            arquivo = valor;
        } else {
            static const QRegularExpression padrao(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"));
            const QDate dia = QDate::fromString(valor, QStringLiteral("dd/MM/yyyy"));
            // Both tests are needed: the pattern fixes the number of digits, and isValid refuses
            // days that do not exist. "31/02/2000" passes the pattern and fails the second.
            if (!padrao.match(valor).hasMatch() || !dia.isValid())
                return UsoErrado(QStringLiteral("data inválida \"%1\" em %2, use DD/MM/AAAA").arg(valor, opcao));
            (opcao == QLatin1String("--de") ? filtro.De : filtro.Ate) = dia;
        }
    }
    // The limits are compared only when both were given, as either may be absent. The same day in
    // both is accepted.
    if (filtro.De && filtro.Ate && *filtro.De > *filtro.Ate)
        return UsoErrado(QStringLiteral("--de %1 vem depois de --ate %2")
                             .arg(filtro.De->toString(QStringLiteral("dd/MM/yyyy")),
                                  filtro.Ate->toString(QStringLiteral("dd/MM/yyyy"))));
    if (arquivo.isEmpty())
        arquivo = THistoricoPrecos::ArquivoPadrao();
    // When Ler returns no entries nothing is printed, and the exit code is still 0.
    for (const TEntradaHistorico& e : THistoricoPrecos::Ler(arquivo, filtro))
        Imprimir(Json(e));
    return 0;
}

// The database as the program would open it (KZM.INI's location), with the user and the
// password the installer was given; the password never goes on a command line.
int Banco(const QStringList& AArgs)
{
    TCredenciaisBanco credenciais;
    // The arguments are checked before standard input is read, so a wrong option is reported
    // without waiting for a password.
    for (qsizetype i = 0; i < AArgs.size(); ++i) {
        if (AArgs[i] != QLatin1String("--usuario"))
            return UsoErrado(QStringLiteral("\"banco\" não conhece \"%1\"").arg(AArgs[i]));
        if (i + 1 >= AArgs.size() || AArgs[i + 1].isEmpty())
            return UsoErrado(QStringLiteral("falta o valor de --usuario"));
        credenciais.Usuario = AArgs[++i];
    }
    std::string linha;
    std::getline(std::cin, linha);
    // getline removes the line feed but can leave the carriage return of a Windows line ending,
    // which would otherwise become part of the password. Other spaces are kept. With no input at
    // all the password is empty and the connection is still tried.
    if (!linha.empty() && linha.back() == '\r')
        linha.pop_back();
    credenciais.Senha = QString::fromStdString(linha);
    // The connection logs its failures; that log is this run's only, not the program's.
    QTemporaryDir pastaLog;
    // Must come before the connection is configured, so that its messages go to the temporary
    // folder. The folder is removed when the function returns.
    DefinirArquivoLog(pastaLog.isValid() ? pastaLog.filePath(QStringLiteral("banco.log")) : QString());
    QString motivo;
    bool aberto = false;
    {
        // The inner block destroys the connection before the result is returned and before the
        // temporary log folder goes away.
        TConexao conexao(QStringLiteral("ganvo-diag"));
        try {
            aberto = ConfiguraConexao(conexao, credenciais, &motivo);
        } catch (const std::exception& e) {
            // When the call throws, its result is not assigned, so aberto stays false and the
            // failure takes the same path as a refusal, with the exception's text as the reason.
            motivo = QString::fromUtf8(e.what());
        }
        if (aberto) {
            Saida() << "banco de dados aberto: " << conexao.Database() << "\n";
            conexao.Fechar();
        }
    }
    if (aberto)
        return 0;
    Saida() << "banco de dados não aberto: " << motivo << "\n";
    return 1;
}

int Executar(const QStringList& AArgs)
{
    if (AArgs.isEmpty())
        return UsoErrado(QStringLiteral("falta --rede IP ou --serial N"));
    // These two commands need no concentrator, so they branch off before the link options and the
    // library check.
    if (AArgs[0] == QLatin1String("historico"))
        return Historico(AArgs.mid(1));
    if (AArgs[0] == QLatin1String("banco"))
        return Banco(AArgs.mid(1));
    const bool rede = AArgs[0] == QLatin1String("--rede");
    if (!rede && AArgs[0] != QLatin1String("--serial"))
        return UsoErrado(QStringLiteral("comece com --rede IP ou --serial N, não \"%1\"").arg(AArgs[0]));
    if (AArgs.size() < 2)
        return UsoErrado(QStringLiteral("falta o valor de %1").arg(AArgs[0]));
    const QString parametro = AArgs[1];
    if (rede && !EnderecoIPv4(parametro))
        return UsoErrado(QStringLiteral("endereço IP inválido \"%1\"").arg(parametro));
    bool numero = false;
    const int portaSerial = parametro.toInt(&numero);
    // numero is tested before front(), so an empty text does not reach it. The digit test refuses
    // "+3", which toInt would accept. For --rede the converted number is ignored.
    if (!rede && (!numero || portaSerial < 1 || portaSerial > 255 || !parametro.front().isDigit()))
        return UsoErrado(QStringLiteral("porta serial inválida \"%1\", use de 1 a 255").arg(parametro));
    if (AArgs.size() < 3)
        return UsoErrado(QStringLiteral("falta o comando"));
    const QString comando = AArgs[2];
    const QStringList resto = AArgs.mid(3);

    struct TComando {
        const char* Nome;
        qsizetype Argumentos;
    };
    // The number of arguments is checked against this table before any of them is used, which is
    // what allows resto[0] to resto[2] to be read further down. A new command needs a row here and
    // a branch below.
    static const TComando comandos[] = {{"conectar", 0}, {"ppl", 1}, {"ler", 1}, {"alterapreco", 3}, {"incrementar", 0}};
    const auto conhecido = std::find_if(std::begin(comandos), std::end(comandos),
                                        [&](const TComando& c) { return comando == QLatin1String(c.Nome); });
    if (conhecido == std::end(comandos))
        return UsoErrado(QStringLiteral("comando desconhecido \"%1\"").arg(comando));
    if (resto.size() != conhecido->Argumentos)
        return UsoErrado(QStringLiteral("\"%1\" leva %2 argumento(s), não %3")
                             .arg(comando)
                             .arg(conhecido->Argumentos)
                             .arg(resto.size()));
    if (comando == QLatin1String("ler") && !QStringList{"padrao", "paf", "fid"}.contains(resto[0]))
        return UsoErrado(QStringLiteral("forma de registro desconhecida \"%1\", use padrao, paf ou fid").arg(resto[0]));
    // Filled only for "alterapreco", and read only in that command's branch. Price and decimals
    // are checked before the link is opened, so a typing mistake does not reach the concentrator.
    std::optional<double> preco;
    int decimais = 0;
    if (comando == QLatin1String("alterapreco")) {
        preco = LerPreco(resto[1]);
        if (!preco)
            return UsoErrado(QStringLiteral("preço inválido \"%1\", use por exemplo 4,599 ou 4.599").arg(resto[1]));
        bool ok = false;
        decimais = resto[2].trimmed().toInt(&ok);
        if (!ok || decimais < 0 || decimais > 9)
            return UsoErrado(QStringLiteral("número de decimais inválido \"%1\", use de 0 a 9").arg(resto[2]));
    }
    // Said in words before the first call, which would otherwise end the program unexplained.
    if (const auto problema = ProblemaBibliotecaConcentrador()) {
        Erro() << *problema << '\n';
        return 3;
    }
    // The two ways of connecting differ only in this object; from here on the concentrator is used
    // alike. The parameter is passed as typed, an IP address or a port number.
    std::shared_ptr<IComunicacao> link;
    if (rede)
        link = std::make_shared<TComunicacaoSocket>();
    else
        link = std::make_shared<TComunicacaoSerial>();

    TConcentrador concentrador(link);
    concentrador.Conectar(parametro);
    const bool conectado = concentrador.Conectado();
    // For this command a missing answer is the result asked for, so it goes to standard output.
    // For the others it is a failure and goes to the error stream. The exit code is 1 in both
    // cases.
    if (comando == QLatin1String("conectar")) {
        if (conectado)
            Saida() << "conectado\n";
        else
            Saida() << "sem resposta (" << DestinoTentado(rede, parametro) << ")\n";
        if (conectado)
            concentrador.Desconectar();
        return conectado ? 0 : 1;
    }
    if (!conectado) {
        Erro() << "sem resposta (" << DestinoTentado(rede, parametro) << ")\n";
        return 1;
    }

    int codigo = 0;
    if (comando == QLatin1String("ppl")) {
        const double ppl = concentrador.LerPrecoPorLitro(resto[0]);
        // Zero or less counts as no answer. The price comes in thousandths: 4599 is divided into
        // 4.599 and printed as "4,599" where the regional decimal separator is a comma.
        if (ppl > 0) {
            Saida() << QString::number(ppl / 1000.0, 'f', 3).replace(u'.', TConfiguracaoRegional::Atual().SeparadorDecimal)
                    << '\n';
        } else {
            Saida() << "sem resposta\n";
            codigo = 1;
        }
    } else if (comando == QLatin1String("ler")) {
        // The exit code stays 0 whatever the record holds, so a script has to look at "valido" to
        // know whether it can be used.
        if (resto[0] == QLatin1String("padrao"))
            Imprimir(Json(concentrador.LerAbastecimento()));
        else if (resto[0] == QLatin1String("paf"))
            Imprimir(Json(concentrador.LerAbastecimentoPAF()));
        else
            Imprimir(Json(concentrador.LerAbastecimentoFId()));
    } else if (comando == QLatin1String("alterapreco")) {
        QString resposta;
        // resposta is filled by the call and printed only when the change is not confirmed. The
        // cast loses nothing, since decimais was limited to 0 to 9 above.
        const bool alterado = concentrador.AlterarPrecoComResposta(resto[0], *preco,
                                                                   static_cast<std::uint8_t>(decimais), resposta);
        Saida() << (alterado ? QStringLiteral("OK") : resposta) << '\n';
        codigo = alterado ? 0 : 1;
    } else if (comando == QLatin1String("incrementar")) {
        concentrador.Incrementar();
        Saida() << "OK\n";
    }
    // Reached by each command that got past the connection test, including a "ppl" or
    // "alterapreco" that failed; "conectar" has already closed its own link.
    concentrador.Desconectar();
    return codigo;
}

}  // namespace

int main(int argc, char* argv[])
{
    // When a code comes back the run ends here, before a QCoreApplication exists and before
    // Executar looks at the arguments.
    if (const auto codigo = LinhaComando::Responder(NomePrograma, TextoAjuda, argc, argv))
        return *codigo;
    QCoreApplication app(argc, argv);
    try {
        // The first argument is the program's name and is dropped, so Executar finds the link
        // option or command at index 0.
        return Executar(app.arguments().mid(1));
    } catch (const EErro& e) {
        Erro() << e.Mensagem() << '\n';
    } catch (const std::exception& e) {
        Erro() << e.what() << '\n';
    }
    Saida().flush();
    return 1;
}
