// ganvo-fila: the installer's look into GanvoCBC's local queue of read fuellings. Lists the
// records not yet stored and puts the set-aside ones back in line for the running program;
// proves from the business table that no fuelling of a period was missed.
#include "uConferir.h"

#include "capture/uFilaAbastecimentos.h"
#include "linhacomando/uLinhaComando.h"
#include "settings/EErro.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <string>

namespace {

// Handed to every LinhaComando call in main. The messages main writes to standard error spell the
// name out again, so a rename touches both places.
const char* const NomePrograma = "ganvo-fila";

// Kept in step with main by hand: the commands, the options and the exit codes told here are
// parsed and returned there, with no table shared between the two. The options common to the tools
// are appended in main.
const char* const TextoAjuda =
    "Uso: ganvo-fila [--arquivo CAMINHO] listar|contar|reenviar\n"
    "     ganvo-fila conferir --de DD/MM/AAAA --ate DD/MM/AAAA [--json] [--banco CAMINHO] [--usuario NOME]\n"
    "\n"
    "Mostra e libera os abastecimentos que o GanvoCBC ainda não gravou no banco de dados, e\n"
    "confere pelos encerrantes que nenhum abastecimento se perdeu ou se repetiu.\n"
    "\n"
    "Comandos:\n"
    "  listar                  um objeto JSON por linha para cada registro em espera:\n"
    "                          pendente (ainda será gravado) ou retido (o banco o recusou)\n"
    "  contar                  o número de registros em espera (pendentes e retidos); sem\n"
    "                          fila, 0. Sai com 0 quando contou e 1 quando uma fila não pôde\n"
    "                          ser lida (nada é impresso)\n"
    "  reenviar                devolve os registros retidos à fila; o programa em execução\n"
    "                          tenta gravá-los de novo\n"
    "  conferir                lê TPOSABASTECIMENTO no período (só lê) e mostra, por bico, os\n"
    "                          abastecimentos, os litros, o primeiro e o último encerrante e\n"
    "                          cada lacuna (litros que faltam) ou sobreposição (litros\n"
    "                          repetidos); sai com 0 sem quebras e 3 com alguma. A senha do\n"
    "                          banco vem de ISC_PASSWORD, senão da SenhaBanco do config.ini\n"
    "\n"
    "Opções:\n"
    "  --arquivo CAMINHO       usa esta fila em vez do GanvoCBC.fila ao lado deste programa\n"
    "                          (e do que o programa usa na pasta de dados da máquina quando\n"
    "                          aquele não pode ser usado)\n"
    "  --de DD/MM/AAAA         primeiro dia conferido\n"
    "  --ate DD/MM/AAAA        último dia conferido\n"
    "  --json                  o resultado de conferir em JSON\n"
    "  --banco CAMINHO         confere este banco em vez do indicado no KZM.INI\n"
    "  --usuario NOME          usuário do banco (senão ISC_USER ou o UsuarioBanco do config.ini)\n";

// Writes one line as UTF-8, whatever the locale. The flush after each line keeps standard output
// and standard error in order when both go to the same place, and lets a reader at the other end
// of a pipe have each record at once.
void Escrever(std::FILE* ASaida, const QString& ATexto)
{
    std::fputs(ATexto.toUtf8().constData(), ASaida);
    std::fputc('\n', ASaida);
    std::fflush(ASaida);
}

// One waiting record as listar prints it. The keys are what a script reads, so renaming one
// changes the command's output format.
QJsonObject ParaJson(const TRegistroFila& R)
{
    QJsonObject o;
    o.insert(QStringLiteral("registro"), R.Registro);
    o.insert(QStringLiteral("bico"), R.Bico);
    o.insert(QStringLiteral("estado"), R.Estado);
    o.insert(QStringLiteral("erro"), R.Erro);
    o.insert(QStringLiteral("tentativas"), R.Tentativas);
    // Two words only: a form other than PAF comes out as "padrao", so a new form would need its
    // own word here.
    o.insert(QStringLiteral("forma"), R.Forma == TFormaRegistro::PAF ? QStringLiteral("paf") : QStringLiteral("padrao"));
    o.insert(QStringLiteral("total"), R.TotalDinheiro);
    o.insert(QStringLiteral("preco"), R.PrecoUnitario);
    o.insert(QStringLiteral("litros"), R.TotalLitros);
    o.insert(QStringLiteral("leitura"), R.StringLeitura);
    o.insert(QStringLiteral("lido_em"), ValorParaDataHora(R.LidoEm).toString(Qt::ISODate));
    // The key is left out, not written as null or 0, when the record has no ID yet; a reader must
    // test for its presence.
    if (R.IdAbastecimento)
        o.insert(QStringLiteral("idabastecimento"), *R.IdAbastecimento);
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string ajuda = std::string(TextoAjuda) + LinhaComando::OpcoesComuns;
    // Runs before any argument is judged, so a common option is answered even when the rest of the
    // line is wrong. A value returned here is the exit code; an empty one means the line is still
    // to be parsed.
    if (const auto saida = LinhaComando::Responder(NomePrograma, ajuda, argc, argv))
        return *saida;

    QString arquivo;
    QString comando;
    TOpcoesConferir conferir;
    QString de, ate;
    // The command may come after its options, so the loop can only note that an option of conferir
    // was seen; whether it was allowed is settled once the command is known.
    bool opcaoDeConferir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argumento = argv[i];
        // Takes the next argument as the value of the current option. It captures i by reference
        // and moves it on, so the loop does not meet the value again: in "--arquivo X listar" it
        // reads X at 2 and the loop goes on at 3. When nothing follows it returns false and leaves
        // the destination alone.
        auto valor = [&](QString& ADestino) {
            if (i + 1 >= argc)
                return false;
            ADestino = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        if (argumento == "--arquivo") {
            if (!valor(arquivo))
                return LinhaComando::UsoErrado(NomePrograma, "--arquivo sem o caminho");
        } else if (argumento == "--de" || argumento == "--ate" || argumento == "--banco" || argumento == "--usuario") {
            // The last arm stands for --usuario without testing it, which holds because the
            // condition above admits just these four names. A fifth name added there without an
            // arm here would land in the user.
            QString& destino = argumento == "--de" ? de
                               : argumento == "--ate" ? ate
                               : argumento == "--banco" ? conferir.Banco
                                                        : conferir.Usuario;
            // An empty value is refused as well, because an empty field in TOpcoesConferir means
            // "not given": an empty --banco would otherwise quietly check the database of KZM.INI.
            if (!valor(destino) || destino.isEmpty())
                return LinhaComando::UsoErrado(NomePrograma, argumento + " sem o valor");
            opcaoDeConferir = true;
        } else if (argumento == "--json") {
            conferir.Json = true;
            opcaoDeConferir = true;
        } else if (argumento.rfind("-", 0) == 0 && argumento != "-") {
            // rfind from position 0 is a "starts with" test. A lone "-" is let past it, becomes
            // the command and is refused below as unknown.
            return LinhaComando::UsoErrado(NomePrograma, "opção desconhecida '" + argumento + "'");
        } else if (comando.isEmpty()) {
            comando = QString::fromLocal8Bit(argv[i]);
        } else {
            return LinhaComando::UsoErrado(NomePrograma, "argumento a mais '" + argumento + "'");
        }
    }
    if (comando.isEmpty())
        return LinhaComando::UsoErrado(NomePrograma, "falta o comando (listar, contar, reenviar ou conferir)");
    // The queue loop further down treats whatever is neither listar nor contar as reenviar, so
    // this check is what keeps a mistyped command from releasing records. A new command needs a
    // branch there too.
    if (comando != QLatin1String("listar") && comando != QLatin1String("contar") && comando != QLatin1String("reenviar") &&
        comando != QLatin1String("conferir"))
        return LinhaComando::UsoErrado(NomePrograma, "comando desconhecido '" + comando.toStdString() + "'");
    if (comando == QLatin1String("conferir")) {
        if (!arquivo.isEmpty())
            return LinhaComando::UsoErrado(NomePrograma, "--arquivo não vale para conferir");
        if (de.isEmpty() || ate.isEmpty())
            return LinhaComando::UsoErrado(NomePrograma, "conferir precisa de --de e --ate");
        // Impossible days fail here instead of rolling over: 31/02/2024 gives an invalid date, not
        // 2 March.
        conferir.De = QDate::fromString(de, QStringLiteral("dd/MM/yyyy"));
        conferir.Ate = QDate::fromString(ate, QStringLiteral("dd/MM/yyyy"));
        if (!conferir.De.isValid())
            return LinhaComando::UsoErrado(NomePrograma, "data inválida em --de '" + de.toStdString() + "', use DD/MM/AAAA");
        if (!conferir.Ate.isValid())
            return LinhaComando::UsoErrado(NomePrograma, "data inválida em --ate '" + ate.toStdString() + "', use DD/MM/AAAA");
        // The same day in both is accepted and means a period of one day, since both ends are
        // included.
        if (conferir.Ate < conferir.De)
            return LinhaComando::UsoErrado(NomePrograma, "--ate antes de --de");
        // Qt's SQL drivers need the application object, so it must live until Conferir returns.
        // This branch leaves main, and the one made below for the queue commands never coexists
        // with it.
        QCoreApplication aplicacao(argc, argv);
        return Conferir(conferir);
    }
    if (opcaoDeConferir)
        return LinhaComando::UsoErrado(NomePrograma, "--de, --ate, --json, --banco e --usuario só valem para conferir");

    QCoreApplication aplicacao(argc, argv);
    // Without --arquivo: the queue beside the program, and the one in the machine's data
    // folder that the program uses when that one cannot be (records may be in either).
    QStringList arquivos;
    if (!arquivo.isEmpty()) {
        arquivos << arquivo;
    } else {
        // Goes first even when it does not exist, because the "não existe" message names the first
        // path of the list.
        arquivos << TFilaAbastecimentos::ArquivoPadrao();
        // The comparison keeps one file from being opened twice when both paths are the same;
        // contar would then give 6 for 3 records.
        if (const QString alternativo = TFilaAbastecimentos::ArquivoAlternativo();
            alternativo != arquivos.first() && QFileInfo::exists(alternativo))
            arquivos << alternativo;
    }
    // Counts queues opened, not records. Zero after the loop means that no path existed or that
    // none could be opened, and falhou tells the two apart.
    int lidos = 0;
    int devolvidos = 0;
    int emEspera = 0;
    bool falhou = false;
    for (const QString& caminho : arquivos) {
        // A missing file would be created empty.
        if (!QFileInfo::exists(caminho))
            continue;
        // The try is inside the loop so that one unreadable queue does not keep the other from
        // being listed or released; the failure is remembered for the exit code.
        try {
            TFilaAbastecimentos fila(caminho);
            // Only reached when the constructor did not throw, so a queue that failed to open is
            // not taken as read.
            ++lidos;
            if (comando == QLatin1String("listar")) {
                for (const TRegistroFila& r : fila.EmEspera())
                    Escrever(stdout, QString::fromUtf8(QJsonDocument(ParaJson(r)).toJson(QJsonDocument::Compact)));
            } else if (comando == QLatin1String("contar")) {
                emEspera += fila.ContarEmEspera();
            } else {
                devolvidos += fila.Reenviar();
            }
        } catch (const EErro& erro) {
            Escrever(stderr, QStringLiteral("ganvo-fila: ") + erro.Mensagem());
            falhou = true;
        }
    }
    // The uninstaller asks before removing a queue: no queue at all holds nothing, and a queue
    // that could not be read gives no number, never a 0 that would let it go.
    if (comando == QLatin1String("contar")) {
        // With 4 records in one queue and the other unreadable, the 4 is not printed either: a
        // partial count would pass for the whole.
        if (falhou)
            return 1;
        Escrever(stdout, QString::number(emEspera));
        return 0;
    }
    // Only listar and reenviar get here. If an opening failed, its reason has already been
    // written, and saying that the queue does not exist would be false.
    if (lidos == 0) {
        if (!falhou)
            Escrever(stderr, QStringLiteral("ganvo-fila: a fila %1 não existe").arg(arquivos.first()));
        return 1;
    }
    // Said even when one of the queues failed, because the records of the other are already back
    // in line; the exit code then reports the failure.
    if (comando == QLatin1String("reenviar"))
        Escrever(stdout, QStringLiteral("%1 registro(s) devolvido(s) à fila").arg(devolvidos));
    return falhou ? 1 : 0;
}

