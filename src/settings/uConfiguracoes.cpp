/*
 * Turns each settings request into one short-lived TCryptIniFile on the path ArquivoConfig gives.
 * ConfigTexto is the single gateway: the integer form converts its text, the boolean form tests
 * that integer, and the secret functions add or strip a prefix around text the platform layer
 * protects. The path and the read-only flag are process-wide, so they must be set before the calls
 * they are meant to affect. The key file's folder follows the settings path, so redirecting one
 * redirects the other.
 */
#include "settings/uConfiguracoes.h"

#include "platform/platform.h"
#include "settings/EErro.h"
#include "settings/TCryptIniFile.h"
#include "settings/uLog.h"

#include <limits>

namespace {

// Recognised at the start of a stored value; what follows is the platform's protected text.
const QString PrefixoProtegido = QStringLiteral("protegido:");

QString GArquivoConfig;
bool GSomenteLeitura = false;

// Without a separator lastIndexOf gives -1, so the result is empty and a name appended to it stays
// relative to the current directory.
QString PastaDe(const QString& ACaminho)
{
    const qsizetype barra = std::max(ACaminho.lastIndexOf(u'/'), ACaminho.lastIndexOf(u'\\'));
    return ACaminho.left(barra + 1);  // with its separator
}

// A decimal integer that fits in 32 bits: optional sign, digits, nothing else.
int LerInteiro(const QString& ATexto)
{
    qsizetype i = 0;
    bool negativo = false;
    if (i < ATexto.size() && (ATexto.at(i) == u'-' || ATexto.at(i) == u'+'))
        negativo = ATexto.at(i++) == u'-';
    if (i == ATexto.size())
        return 0;
    long long valor = 0;
    for (; i < ATexto.size(); ++i) {
        const char16_t c = ATexto.at(i).unicode();
        if (c < u'0' || c > u'9')
            return 0;
        valor = valor * 10 + (c - u'0');
        // Checked at each digit so that a long run of digits cannot overflow valor. The limit is
        // one above the int maximum because 2147483648 is still valid after a minus sign.
        if (valor > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            return 0;
    }
    if (negativo)
        valor = -valor;
    // Catches the one value let through above when it has no minus: "2147483648" gives 0, while
    // "-2147483648" is kept.
    if (valor > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(valor);
}

}  // namespace

void DefinirArquivoConfig(const QString& ACaminho) { GArquivoConfig = ACaminho; }

QString ArquivoConfig()
{
    if (!GArquivoConfig.isEmpty())
        return GArquivoConfig;
    return PastaDe(QString::fromUtf8(Plataforma::CaminhoExecutavel())) + QStringLiteral("config.ini");
}

void DefinirConfigSomenteLeitura(bool ASomenteLeitura) { GSomenteLeitura = ASomenteLeitura; }

QString ArquivoChaveSegredo() { return PastaDe(ArquivoConfig()) + QStringLiteral("config.chave"); }

QString ArquivoAoLadoConfig(const QString& ANome) { return PastaDe(ArquivoConfig()) + ANome; }

QString ConfigTexto(TModoConfig AModo, const QString& AChave, const QString& AValor)
{
    QString resultado;
    // Refused before the file is opened: a read-only object does not save, so the write would
    // otherwise be lost without a word.
    if (GSomenteLeitura && AModo != mcLer)
        throw EErro(QStringLiteral("Configuração aberta somente para leitura."));
    TCryptIniFile ini(ArquivoConfig(), nullptr,
                      GSomenteLeitura ? TCryptIniFile::TAcesso::SomenteLeitura : TCryptIniFile::TAcesso::Normal);
    if (AModo == mcLer)
        resultado = ini.ReadString(SecaoConfig, AChave, AValor);
    else if (AModo == mcGravar)
        ini.WriteString(SecaoConfig, AChave, AValor);
    return resultado;  // the file is saved as ini goes out of scope
}

int ConfigInteiro(TModoConfig AModo, const QString& AChave, int AValor)
{
    return LerInteiro(ConfigTexto(AModo, AChave, QString::number(AValor)));
}

bool ConfigBooleano(TModoConfig AModo, const QString& AChave, bool AValor)
{
    // Only the low byte counts: 256 reads as false, -1 and 257 as true.
    return (ConfigInteiro(AModo, AChave, AValor ? 1 : 0) & 0xFF) != 0;
}

void LerRotacaoLog()
{
    // The empty default separates a missing key, which takes APadrao silently, from a bad value,
    // which is also logged. A read failure is logged too and does not stop the rotation from being
    // set.
    auto ler = [](const QString& AChave, int APadrao) {
        QString valor;
        try {
            valor = ConfigTexto(mcLer, AChave, QString()).trimmed();
        } catch (const std::exception& erro) {
            GravarLogSemFalha(QStringLiteral("%1: %2; usando %3").arg(AChave, MensagemDe(erro)).arg(APadrao));
            return APadrao;
        }
        if (valor.isEmpty())
            return APadrao;
        bool numero = false;
        const int lido = valor.toInt(&numero);
        if (numero && lido >= 1 && lido <= 100000)
            return lido;
        GravarLogSemFalha(QStringLiteral("%1: valor \"%2\" inválido; usando %3").arg(AChave, valor).arg(APadrao));
        return APadrao;
    };
    const int megabytes = ler(QStringLiteral("LogTamanhoMaximoMB"), LogTamanhoMaximoMBPadrao);
    const int arquivos = ler(QStringLiteral("LogArquivos"), LogArquivosPadrao);
    // Widened before the shift, since 100000 MB is 104857600000 bytes, too large for an int.
    DefinirRotacao(static_cast<qint64>(megabytes) << 20, arquivos);
}

bool ValorProtegido(const QString& AValor) { return AValor.startsWith(PrefixoProtegido); }

bool ChaveSecreta(const QString& AChave)
{
    return AChave.compare(u"SenhaBanco", Qt::CaseInsensitive) == 0 ||
           AChave.compare(u"DataBaseSenha", Qt::CaseInsensitive) == 0;
}

QString ConfigSegredo(const QString& AChave)
{
    const QString valor = ConfigTexto(mcLer, AChave, QString());
    if (!ValorProtegido(valor))
        return valor;
    try {
        return QString::fromUtf8(Plataforma::AbrirSegredo(valor.mid(PrefixoProtegido.size()).toStdString(),
                                                          ArquivoChaveSegredo().toUtf8().toStdString()));
    } catch (const Plataforma::EErroPlataforma& e) {
        throw EErro(QStringLiteral("Não foi possível abrir o valor protegido de \"%1\" em \"%2\": %3")
                        .arg(AChave, ArquivoConfig(), QString::fromUtf8(e.what())));
    }
}

void GravarSegredo(const QString& AChave, const QString& ASegredo)
{
    // Protecting an empty text would store at least the prefix, and the entry would stay.
    if (ASegredo.isEmpty()) {
        ConfigTexto(mcGravar, AChave, QString());
        return;
    }
    QString protegido;
    try {
        // Protection comes before the settings file is opened for writing, so a failure here
        // leaves the stored value as it was.
        protegido = PrefixoProtegido + QString::fromStdString(Plataforma::ProtegerSegredo(
                                           ASegredo.toStdString(), ArquivoChaveSegredo().toUtf8().toStdString()));
    } catch (const Plataforma::EErroPlataforma& e) {
        throw EErro(QStringLiteral("Não foi possível proteger o valor de \"%1\": %2")
                        .arg(AChave, QString::fromUtf8(e.what())));
    }
    ConfigTexto(mcGravar, AChave, protegido);
}
