// ganvo-config: the installer's settings tool. Reads and writes "config.ini" (the
// program's compressed settings file), stores the secret settings protected and computes
// the technician's day code for support.
#include "settings/EErro.h"
#include "settings/TCryptIniFile.h"
#include "settings/uConfiguracoes.h"
#include "settings/uSenhaDoDia.h"
#include "linhacomando/uLinhaComando.h"
#include "uChaves.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Reads, checks and changes entries of the settings file from the command line. main lets
// LinhaComando::Responder answer first; then Executar sorts the arguments into options and
// operands, checks that they fit together and calls one Cmd function, whose result is the exit
// code. Wrong usage leaves through Uso, failures and exceptions through Erro. The path of the
// settings file is program-wide state, so it is set before any command that uses ArquivoConfig().
// The Problema functions return the reason for a refusal, or an empty text, and are shared by
// writing and validating so that both judge a value alike.
constexpr int SaidaErro = 1;

const char* const NomePrograma = "ganvo-config";

// The shared options and the key list are appended from their own modules, not typed here. The
// command-line test checks the layout: headings at the margin as one capitalised word and a colon,
// with an optional remark in brackets, and entries indented.
QString TextoAjuda()
{
    return QStringLiteral(
               "Uso: ganvo-config [--arquivo CAMINHO] [--forcar] COMANDO\n"
               "\n"
               "Lê e grava o config.ini do Ganvo e mostra a senha do dia do técnico.\n"
               "\n"
               "Comandos:\n"
               "  ler CHAVE               mostra o valor da chave\n"
               "  gravar CHAVE VALOR      grava o valor (um valor vazio remove a chave)\n"
               "  gravar-segredo CHAVE    lê o valor da entrada padrão e o grava protegido\n"
               "                          (SenhaBanco, DataBaseSenha)\n"
               "  validar CHAVE VALOR     diz se gravar aceitaria o valor, sem tocar em arquivo algum\n"
               "  validar CHAVE           o mesmo para um segredo, lido da entrada padrão\n"
               "  remover CHAVE           remove a chave\n"
               "  listar                  mostra todas as chaves, CHAVE=VALOR, na ordem do arquivo\n"
               "  senha-do-dia [--base DD/MM/AAAA] [--data DD/MM/AAAA]\n"
               "                          mostra a senha do dia para a data (hoje) e a data base\n"
               "                          (a gravada em DataBaseSenha)\n"
               "\n"
               "Opções:\n"
               "  --arquivo CAMINHO       usa este arquivo em vez do config.ini ao lado do programa\n"
               "  --forcar                grava também chaves desconhecidas e valores fora do tipo\n"
               "  --                      o que vem depois não é opção (valores que começam com \"--\")\n") +
           QString::fromUtf8(LinhaComando::OpcoesComuns) +
           QStringLiteral("\n"
                          "Saída:\n"
                          "  0                       feito (validar: o valor seria aceito)\n"
                          "  1                       erro (validar: o valor seria recusado; o motivo na saída de erro)\n"
                          "  2                       uso errado\n"
                          "\n"
                          "Chaves (PADRÃO: o que o programa usa quando a chave falta):\n") +
           TextoChaves();
}

// Printed in place of a secret's value, so that ler and listar tell how it is stored without
// showing it.
const QString TextoProtegido = QStringLiteral("(protegido)");
const QString TextoNaoProtegido = QStringLiteral("(não protegido)");

// Writes UTF-8 whatever the locale. The flush makes a prompt appear before the program blocks on
// standard input.
void Escrever(std::FILE* ASaida, const QString& ATexto)
{
    std::fputs(ATexto.toUtf8().constData(), ASaida);
    std::fputc('\n', ASaida);
    std::fflush(ASaida);
}

int Uso(const QString& AMotivo)
{
    return LinhaComando::UsoErrado(NomePrograma, AMotivo.toStdString());
}

int Erro(const QString& AMensagem)
{
    Escrever(stderr, QStringLiteral("ganvo-config: ") + AMensagem);
    return SaidaErro;
}

// What may stand where it would break the file: a name is what comes before "=", and each
// entry is one line whose surrounding blanks are dropped when the file is read back.
QString ProblemaChave(const QString& AChave)
{
    if (AChave.isEmpty())
        return QStringLiteral("a chave não pode ser vazia.");
    // The first "=" ends the name: a key "A=B" with the value "C" would be stored as "A=B=C" and
    // come back as key "A" with value "B=C".
    if (AChave.contains(u'=') || AChave.contains(u'\r') || AChave.contains(u'\n'))
        return QStringLiteral("a chave não pode conter \"=\" nem quebras de linha.");
    // front() and back() need a non-empty text, which the first check guarantees. The limit 0x20
    // takes in tabs and other control characters besides the space.
    if (AChave.front().unicode() <= 0x20 || AChave.back().unicode() <= 0x20)
        return QStringLiteral("a chave não pode começar nem terminar com espaços.");
    return {};
}

QString ProblemaValor(const QString& AValor)
{
    if (AValor.contains(u'\r') || AValor.contains(u'\n'))
        return QStringLiteral("o valor não pode conter quebras de linha.");
    // Only the end is checked: a leading blank stands after the "=", inside the line, and is not
    // at its edge.
    if (!AValor.isEmpty() && AValor.back().unicode() <= 0x20)
        return QStringLiteral("o valor não pode terminar com espaços (eles se perderiam ao ler o arquivo).");
    return {};
}

// DD/MM/AAAA, always day first, whatever the regional settings.
QDate LerDataDMA(const QString& ATexto)
{
    const QStringList partes = ATexto.split(u'/');
    // The year needs four digits, while day and month may have one: "1/2/2024" is 1 February 2024,
    // but "01/02/24" is refused.
    if (partes.size() != 3 || partes.at(2).size() != 4)
        return {};
    bool okD = false, okM = false, okA = false;
    const int d = partes.at(0).toInt(&okD), m = partes.at(1).toInt(&okM), a = partes.at(2).toInt(&okA);
    if (!okD || !okM || !okA || partes.at(0).size() > 2 || partes.at(1).size() > 2)
        return {};
    // QDate turns a day that does not exist, such as 30/02/2024, into an invalid date, so callers
    // test isValid() for wrong form and wrong date alike.
    return QDate(a, m, d);
}

// One line from standard input, without echo when it is a terminal.
std::string LerSegredo(const QString& AChave)
{
    std::string linha;
#ifdef _WIN32
    HANDLE entrada = GetStdHandle(STD_INPUT_HANDLE);
    DWORD modo = 0;
    // GetConsoleMode fails when the input is a pipe or a file; then there is no prompt and no mode
    // to change or restore.
    const bool terminal = GetConsoleMode(entrada, &modo) != 0;
    if (terminal) {
        // The prompt goes to standard error, leaving standard output to results.
        Escrever(stderr, QStringLiteral("Valor de %1 (não será mostrado):").arg(AChave));
        SetConsoleMode(entrada, modo & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    }
    std::getline(std::cin, linha);
    if (terminal) {
        // The console mode belongs to the console and outlasts this process, so it has to be put
        // back. The line break replaces the Enter that was not echoed.
        SetConsoleMode(entrada, modo);
        std::fputc('\n', stderr);
    }
#else
    termios antes{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &antes) == 0;
    if (terminal) {
        Escrever(stderr, QStringLiteral("Valor de %1 (não será mostrado):").arg(AChave));
        // Only the echo bit changes, and on a copy, so that "antes" can restore the terminal
        // exactly as it was.
        termios semEco = antes;
        semEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed before the echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &semEco);
    }
    std::getline(std::cin, linha);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &antes);
        std::fputc('\n', stderr);
    }
#endif
    // getline removes only the line feed, so piped input ending in CR LF can leave a "\r", which
    // ProblemaValor would refuse. At end of input the line stays empty, and the callers treat that
    // as no value.
    if (!linha.empty() && linha.back() == '\r')
        linha.pop_back();
    return linha;
}

QString Mostrado(const QString& AChave, const QString& AValor)
{
    // Tested first and for any key, so a protected value stays hidden even under a name that is
    // not a known secret.
    if (ValorProtegido(AValor))
        return TextoProtegido;
    if (ChaveSecreta(AChave))
        return TextoNaoProtegido;  // an old plain value: still never shown
    return AValor;
}

int CmdLer(const QString& AChave)
{
    std::optional<QString> valor;
    {
        // Opened read-only: looking up a value must not change the file. The inner scope closes it
        // before anything is printed.
        TCryptIniFile ini(ArquivoConfig(), nullptr, TCryptIniFile::TAcesso::SomenteLeitura);
        valor = ini.LerValor(SecaoConfig, AChave);
    }
    // The optional separates a missing key, which is an error, from a key present with an empty
    // value, which prints an empty line.
    if (!valor)
        return Erro(QStringLiteral("a chave \"%1\" não existe em \"%2\".").arg(AChave, ArquivoConfig()));
    Escrever(stdout, Mostrado(AChave, *valor));
    // The warning goes to standard error and the exit code stays 0, so a script reading standard
    // output gets only the answer.
    if (!ValorProtegido(*valor) && ChaveSecreta(AChave))
        Escrever(stderr, QStringLiteral("Aviso: \"%1\" está gravada sem proteção; use \"ganvo-config gravar-segredo %1\".")
                             .arg(AChave));
    return 0;
}

// Key and value are taken by copy because both may be replaced by their normal form before
// writing.
int CmdGravar(QString AChave, QString AValor, bool AForcar)
{
    // --forcar does not lift this refusal, nor the one for line breaks and trailing blanks below;
    // it only overrides the checks on known keys and types.
    if (ChaveSecreta(AChave))
        return Erro(QStringLiteral("\"%1\" é um segredo e não é gravada em texto claro; use \"ganvo-config "
                                   "gravar-segredo %1\".")
                        .arg(AChave));
    if (const QString problema = ProblemaValor(AValor); !problema.isEmpty())
        return Erro(problema);
    // What the program would misread is refused, unless the installer insists.
    const TChave* conhecida = ChaveConhecida(AChave);
    if (!conhecida && !AForcar)
        return Erro(QStringLiteral("chave desconhecida \"%1\"; as chaves conhecidas estão em --help "
                                   "(--forcar grava mesmo assim).")
                        .arg(AChave));
    // An empty value removes the key, so there is no type to check.
    if (conhecida && !AValor.isEmpty()) {
        const QString problema = ProblemaTipo(*conhecida, AValor);
        if (!problema.isEmpty() && !AForcar)
            return Erro(QStringLiteral("valor inválido \"%1\": %2 (--forcar grava mesmo assim).").arg(AValor, problema));
        // Only a value that passed the type check is normalised; a forced one is written as typed.
        if (problema.isEmpty())
            AValor = ValorNormalizado(*conhecida, AValor);
    }
    // The table's spelling of the name replaces the typed one. A forced unknown key has no entry
    // there and keeps its own.
    if (conhecida)
        AChave = conhecida->Nome;
    ConfigTexto(mcGravar, AChave, AValor);
    return 0;
}

// Why a secret would not be stored, or the empty text. The value itself is never repeated.
QString ProblemaSegredo(const QString& AChave, const QString& AValor)
{
    if (const QString problema = ProblemaValor(AValor); !problema.isEmpty())
        return problema;
    // Checked here because senha-do-dia later depends on this date. Other secrets only have to fit
    // on one line.
    if (AChave.compare(u"DataBaseSenha", Qt::CaseInsensitive) == 0 && !LerDataDMA(AValor).isValid())
        return QStringLiteral("DataBaseSenha deve ser uma data que existe, no formato DD/MM/AAAA (por exemplo 29/02/2024).");
    return {};
}

int CmdGravarSegredo(const QString& AChave)
{
    const QString valor = QString::fromStdString(LerSegredo(AChave));
    // Input that ends at once also arrives here as empty, so it is refused and not taken as a
    // removal, unlike an empty value in gravar.
    if (valor.isEmpty())
        return Erro(QStringLiteral("nenhum valor foi lido; nada foi gravado (para remover a chave use \"remover\")."));
    if (const QString problema = ProblemaSegredo(AChave, valor); !problema.isEmpty())
        return Erro(problema);
    GravarSegredo(AChave, valor);
    return 0;
}

// What gravar (or gravar-segredo, for a secret read from standard input) would say of the
// value, without writing anything: the installer checks its pages with it.
int CmdValidar(const QString& AChave, const std::optional<QString>& AValor)
{
    // A secret given as an argument is wrong usage, not an invalid value, so the exit code differs
    // from that of a refused value.
    if (ChaveSecreta(AChave)) {
        if (AValor)
            return Uso(QStringLiteral("\"%1\" é um segredo: o valor vem da entrada padrão, não da linha de comando.")
                           .arg(AChave));
        const QString valor = QString::fromStdString(LerSegredo(AChave));
        if (valor.isEmpty())
            return Erro(QStringLiteral("%1 não pode ficar vazia.").arg(AChave));
        if (const QString problema = ProblemaSegredo(AChave, valor); !problema.isEmpty())
            return Erro(problema);
        return 0;
    }
    if (!AValor)
        return Uso(QStringLiteral("falta o valor de \"%1\".").arg(AChave));
    if (const QString problema = ProblemaValor(*AValor); !problema.isEmpty())
        return Erro(problema);
    const TChave* conhecida = ChaveConhecida(AChave);
    // There is no --forcar for validar, so an unknown key is always refused here.
    if (!conhecida)
        return Erro(QStringLiteral("chave desconhecida \"%1\"; as chaves conhecidas estão em --help.").arg(AChave));
    // An empty value passes, since gravar would accept it as a removal.
    if (!AValor->isEmpty())
        if (const QString problema = ProblemaTipo(*conhecida, *AValor); !problema.isEmpty())
            return Erro(QStringLiteral("valor inválido \"%1\": %2.").arg(*AValor, problema));
    return 0;
}

int CmdRemover(const QString& AChave)
{
    TCryptIniFile ini(ArquivoConfig());
    // Looked up first so that a mistyped key is reported instead of seeming to have been removed.
    if (!ini.LerValor(SecaoConfig, AChave))
        return Erro(QStringLiteral("a chave \"%1\" não existe em \"%2\".").arg(AChave, ArquivoConfig()));
    ini.WriteString(SecaoConfig, AChave, QString());
    return 0;  // saved as ini goes out of scope
}

int CmdListar()
{
    // Tells a missing file apart from one without keys, which prints nothing and returns 0.
    if (!QFileInfo::exists(ArquivoConfig()))
        return Erro(QStringLiteral("o arquivo \"%1\" não existe.").arg(ArquivoConfig()));
    QStringList entradas;
    {
        TCryptIniFile ini(ArquivoConfig(), nullptr, TCryptIniFile::TAcesso::SomenteLeitura);
        entradas = ini.ReadSectionValues(SecaoConfig);
    }
    for (const QString& entrada : std::as_const(entradas)) {
        // Only the first "=" separates, so "CHAVE=a=b" gives the value "a=b". The key is needed
        // apart for Mostrado to decide whether the value may be shown.
        const qsizetype igual = entrada.indexOf(u'=');
        if (igual < 0) {
            Escrever(stdout, entrada);
            continue;
        }
        const QString chave = entrada.left(igual);
        Escrever(stdout, chave + u'=' + Mostrado(chave, entrada.mid(igual + 1)));
    }
    return 0;
}

int CmdSenhaDoDia(const QString& ABase, const QString& AData)
{
    QDate hoje = QDate::currentDate();
    // A null text means the option was not given; Executar refuses empty values, so the two cannot
    // be confused.
    if (!AData.isNull()) {
        hoje = LerDataDMA(AData);
        if (!hoje.isValid())
            return Uso(QStringLiteral("data inválida \"%1\", use DD/MM/AAAA.").arg(AData));
    }
    QDate base;
    if (!ABase.isNull()) {
        base = LerDataDMA(ABase);
        if (!base.isValid())
            return Uso(QStringLiteral("data base inválida \"%1\", use DD/MM/AAAA.").arg(ABase));
    } else {
        // Must come before DataBaseSenha() reads the settings, so that showing the code does not
        // alter the file.
        DefinirConfigSomenteLeitura(true);
        base = DataBaseSenha();  // as the program reads it
    }
    Escrever(stdout, SenhaDoDia(hoje, base));
    return 0;
}

int Executar(const QStringList& AArgumentos)
{
    QStringList posicionais;
    QString arquivo, base, data;
    bool temArquivo = false;
    bool forcar = false;
    bool fimOpcoes = false;
    for (qsizetype i = 1; i < AArgumentos.size(); ++i) {
        const QString& a = AArgumentos.at(i);
        // Only two dashes mark an option, so "-1" is an operand. After a bare "--" everything is:
        // "gravar CHAVE -- --x" stores "--x".
        if (fimOpcoes || !a.startsWith(QStringLiteral("--"))) {
            posicionais.append(a);
            continue;
        }
        if (a == QStringLiteral("--")) {
            fimOpcoes = true;
            continue;
        }
        if (a == QStringLiteral("--forcar")) {
            forcar = true;
            continue;
        }
        // The three options that take a value share the checks below through this pointer; null
        // means the option is unknown.
        QString* destino = a == QStringLiteral("--arquivo") ? &arquivo
                           : a == QStringLiteral("--base")  ? &base
                           : a == QStringLiteral("--data")  ? &data
                                                            : nullptr;
        if (!destino)
            return Uso(QStringLiteral("opção desconhecida \"%1\".").arg(a));
        // Whatever follows is taken as the value, even if it starts with "--". Refusing an empty
        // one is what lets isNull() below mean "not seen yet".
        if (i + 1 >= AArgumentos.size() || AArgumentos.at(i + 1).isEmpty())
            return Uso(QStringLiteral("falta o valor de %1.").arg(a));
        if (!destino->isNull())
            return Uso(QStringLiteral("%1 repetida.").arg(a));
        *destino = AArgumentos.at(++i);
        temArquivo = temArquivo || destino == &arquivo;
    }
    if (posicionais.isEmpty())
        return Uso(QStringLiteral("falta o comando."));

    // The command leaves the list here, so n counts only its operands.
    const QString comando = posicionais.takeFirst();
    const qsizetype n = posicionais.size();
    const bool datas = !base.isNull() || !data.isNull();
    if (datas && comando != QStringLiteral("senha-do-dia"))
        return Uso(QStringLiteral("--base e --data só valem para senha-do-dia."));
    // This covers validar too: it reports what an unforced gravar would say.
    if (forcar && comando != QStringLiteral("gravar"))
        return Uso(QStringLiteral("--forcar só vale para gravar."));

    auto precisa = [&](qsizetype AQuantos) { return n == AQuantos; };
    const bool comChave = comando == QStringLiteral("ler") || comando == QStringLiteral("gravar") ||
                          comando == QStringLiteral("gravar-segredo") || comando == QStringLiteral("remover") ||
                          comando == QStringLiteral("validar");
    // Runs before any command touches a file, and before the operand count is judged, so a
    // malformed key is the first thing reported.
    if (comChave && n >= 1)
        if (const QString problema = ProblemaChave(posicionais.at(0)); !problema.isEmpty())
            return Uso(problema);

    // Handled before the path is set because validar uses no settings file; --arquivo is accepted
    // but has no effect on it.
    if (comando == QStringLiteral("validar") && (n == 1 || n == 2))
        return CmdValidar(posicionais.at(0), n == 2 ? std::optional<QString>(posicionais.at(1)) : std::nullopt);

    // Has to precede the commands below, which get the path from ArquivoConfig().
    if (temArquivo)
        DefinirArquivoConfig(arquivo);

    if (comando == QStringLiteral("ler") && precisa(1))
        return CmdLer(posicionais.at(0));
    if (comando == QStringLiteral("gravar") && precisa(2))
        return CmdGravar(posicionais.at(0), posicionais.at(1), forcar);
    if (comando == QStringLiteral("gravar-segredo") && precisa(1))
        return CmdGravarSegredo(posicionais.at(0));
    if (comando == QStringLiteral("remover") && precisa(1))
        return CmdRemover(posicionais.at(0));
    if (comando == QStringLiteral("listar") && precisa(0))
        return CmdListar();
    if (comando == QStringLiteral("senha-do-dia") && precisa(0))
        return CmdSenhaDoDia(base, data);

    static const QStringList conhecidos = {QStringLiteral("ler"),     QStringLiteral("gravar"),
                                           QStringLiteral("gravar-segredo"), QStringLiteral("remover"),
                                           QStringLiteral("listar"),  QStringLiteral("senha-do-dia"),
                                           QStringLiteral("validar")};
    // A known command gets this far only with the wrong number of operands: "ler" alone has n = 0
    // and matches no call above.
    if (conhecidos.contains(comando))
        return Uso(QStringLiteral("número errado de argumentos para \"%1\".").arg(comando));
    return Uso(QStringLiteral("comando desconhecido \"%1\".").arg(comando));
}

}  // namespace

int main(int argc, char* argv[])
{
    // Runs before the application object exists, so a request it answers itself ends here without
    // touching the settings.
    if (const auto codigo = LinhaComando::Responder(NomePrograma, TextoAjuda().toStdString(), argc, argv))
        return *codigo;
    QCoreApplication app(argc, argv);
    // An invalid settings file met by a write is moved aside and reported on standard error
    // (the default notice); the read commands leave it as it is and fail.
    try {
        // Errors thrown by the settings code end in the handlers below, giving one line on
        // standard error and exit code 1.
        return Executar(QCoreApplication::arguments());
    } catch (const EErro& e) {
        return Erro(e.Mensagem());
    } catch (const std::exception& e) {
        return Erro(QString::fromUtf8(e.what()));
    }
}
