/*
 * Keeps one fixed table of settings and answers the questions asked about it: which row has a
 * given name, what its kind accepts, whether a text fits, how the text is stored and how the help
 * lists it. A caller goes from a name to a row with ChaveConhecida, then passes that row to
 * ProblemaTipo and, if no problem comes back, to ValorNormalizado. The order matters, because
 * ValorNormalizado reports nothing and hands back a malformed address or list as it came. The
 * table is the only data the functions share, and it does not change once built.
 */
#include "uChaves.h"

#include "server/uClientesPermitidos.h"

#include <QRegularExpression>
#include <QStringList>

const QList<TChave>& ChavesConhecidas()
{
    // Built on the first call and kept until the program ends, so references and row pointers
    // taken from it stay valid. The order of the rows is the order in which TextoChaves prints
    // them.
    static const QList<TChave> chaves = {
        {QStringLiteral("ModoSerial"), TTipoChave::Booleano, QStringLiteral("0"),
         QStringLiteral("1 = porta serial, 0 = rede")},
        {QStringLiteral("PortaCOM"), TTipoChave::PortaCom, QStringLiteral("1"), QStringLiteral("porta serial (1 = COM1)")},
        {QStringLiteral("IPConcentrador"), TTipoChave::EnderecoIP, QStringLiteral("127.0.0.1"),
         QStringLiteral("endereço do concentrador na rede")},
        {QStringLiteral("InicioAutomatico"), TTipoChave::Booleano, QStringLiteral("0"),
         QStringLiteral("conecta e inicia a leitura ao abrir")},
        {QStringLiteral("IdentFrentista"), TTipoChave::Booleano, QStringLiteral("0"),
         QStringLiteral("usa a identificação de frentista")},
        {QStringLiteral("CalcularLitros"), TTipoChave::Booleano, QStringLiteral("0"),
         QStringLiteral("obtém a quantidade pelo abastecimento")},
        {QStringLiteral("MoverPonteiro"), TTipoChave::Booleano, QStringLiteral("0"),
         QStringLiteral("move o ponteiro para o próximo registro")},
        {QStringLiteral("Inicializar"), TTipoChave::Booleano, QStringLiteral("0"),
         QStringLiteral("inicia com o sistema")},
        {QStringLiteral("LembrarUsuario"), TTipoChave::Booleano, QStringLiteral("0"),
         QStringLiteral("lembra o usuário do técnico")},
        {QStringLiteral("NomeUsuario"), TTipoChave::Texto, QString(), QStringLiteral("usuário lembrado")},
        {QStringLiteral("UsuarioTecnico"), TTipoChave::Texto, QStringLiteral("qvx"),
         QStringLiteral("usuário que destrava as configurações")},
        {QStringLiteral("UsuarioBanco"), TTipoChave::Texto, QStringLiteral("sysdba"),
         QStringLiteral("usuário do banco de dados")},
        {QStringLiteral("LimiteClientes"), TTipoChave::InteiroPositivo, QStringLiteral("256"),
         QStringLiteral("clientes atendidos de uma vez na porta 5577")},
        {QStringLiteral("LimiteClientesPorEndereco"), TTipoChave::InteiroPositivo, QStringLiteral("32"),
         QStringLiteral("conexões de um mesmo endereço ao mesmo tempo na porta 5577")},
        {QString::fromLatin1(ChaveClientesPermitidos), TTipoChave::ListaEnderecos, QString(),
         QStringLiteral("quem usa a porta 5577, ex. \"192.168.0.10, 192.168.1.0/24\"; vazio = todos")},
        {QStringLiteral("LogTamanhoMaximoMB"), TTipoChave::InteiroPositivo, QStringLiteral("20"),
         QStringLiteral("tamanho do log (MB) que o renomeia para GanvoCBC.1.log")},
        {QStringLiteral("LogArquivos"), TTipoChave::InteiroPositivo, QStringLiteral("10"),
         QStringLiteral("cópias antigas do log guardadas (GanvoCBC.1.log ...)")},
        {QStringLiteral("SenhaBanco"), TTipoChave::Segredo, QString(),
         QStringLiteral("senha do banco de dados (gravar-segredo)")},
        {QStringLiteral("DataBaseSenha"), TTipoChave::DataSegredo, QString(),
         QStringLiteral("data base da senha do dia (gravar-segredo)")},
    };
    return chaves;
}

const TChave* ChaveConhecida(const QString& ANome)
{
    // The loop variable has to be a reference: the address returned is that of the row inside the
    // static table, and with a copy it would dangle. The caller must not delete it. "portacom"
    // finds the PortaCOM row.
    for (const TChave& chave : ChavesConhecidas())
        if (chave.Nome.compare(ANome, Qt::CaseInsensitive) == 0)
            return &chave;
    return nullptr;
}

QString NomeTipo(TTipoChave ATipo)
{
    // There is no default case, so a compiler can warn when a new kind is added without its words.
    // The ranges named here must agree with the tests in ProblemaTipo.
    switch (ATipo) {
    case TTipoChave::Booleano:
        return QStringLiteral("booleano (0 ou 1)");
    case TTipoChave::PortaCom:
        return QStringLiteral("inteiro de 1 a 9");
    case TTipoChave::EnderecoIP:
        return QStringLiteral("endereço IPv4");
    case TTipoChave::InteiroPositivo:
        return QStringLiteral("inteiro de 1 a 100000");
    case TTipoChave::ListaEnderecos:
        return QStringLiteral("lista de IPv4 e a.b.c.d/n");
    case TTipoChave::Texto:
        return QStringLiteral("texto");
    case TTipoChave::Segredo:
        return QStringLiteral("texto protegido");
    case TTipoChave::DataSegredo:
        return QStringLiteral("data DD/MM/AAAA protegida");
    }
    return {};
}

namespace {

// Four decimal parts of one to three digits, each at most 255.
bool EnderecoIPv4(const QString& ATexto)
{
    static const QRegularExpression padrao(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = padrao.match(ATexto);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i)
        if (m.captured(i).toInt() > 255)
            return false;
    return true;
}

}  // namespace

QString ProblemaTipo(const TChave& AChave, const QString& AValor)
{
    switch (AChave.Tipo) {
    case TTipoChave::Booleano:
        // Exact texts are compared, so "01" or "true" does not fit.
        if (AValor != u"0" && AValor != u"1")
            return QStringLiteral("%1 é booleano: use 0 ou 1").arg(AChave.Nome);
        break;
    case TTipoChave::PortaCom:
        // The size is tested first, which keeps front() off an empty text and also refuses "10".
        if (AValor.size() != 1 || AValor.front() < u'1' || AValor.front() > u'9')
            return QStringLiteral("%1 é um inteiro de 1 a 9").arg(AChave.Nome);
        break;
    case TTipoChave::EnderecoIP:
        if (!EnderecoIPv4(AValor))
            return QStringLiteral("%1 deve ser um endereço IPv4, como 192.168.0.50").arg(AChave.Nome);
        break;
    case TTipoChave::InteiroPositivo: {
        static const QRegularExpression digitos(QStringLiteral("^[1-9]\\d{0,5}$"));
        // The pattern allows at most six digits, so toInt cannot overflow, and bars a leading
        // zero. "007" fails the pattern; "100001" passes it and fails the limit.
        if (!digitos.match(AValor).hasMatch() || AValor.toInt() > 100000)
            return QStringLiteral("%1 é um inteiro de 1 a 100000").arg(AChave.Nome);
        break;
    }
    case TTipoChave::ListaEnderecos: {
        // The program's own reading: what it would refuse is refused here.
        const TClientesPermitidos lista = TClientesPermitidos::Ler(AValor);
        // Both texts go in through a single arg call, so a percent sign inside the list's error is
        // not taken for a placeholder.
        if (!lista.Erro().isEmpty())
            return QStringLiteral("%1: %2").arg(AChave.Nome, lista.Erro());
        break;
    }
    // Any text fits these three kinds as far as this function goes.
    case TTipoChave::Texto:
    case TTipoChave::Segredo:
    case TTipoChave::DataSegredo:
        break;
    }
    return {};
}

QString ValorNormalizado(const TChave& AChave, const QString& AValor)
{
    if (AChave.Tipo == TTipoChave::ListaEnderecos) {
        const TClientesPermitidos lista = TClientesPermitidos::Ler(AValor);
        // A list with an error has no normal form, so the text goes back untouched.
        return lista.Erro().isEmpty() ? lista.Normalizado() : AValor;
    }
    if (AChave.Tipo != TTipoChave::EnderecoIP || !EnderecoIPv4(AValor))
        return AValor;
    QStringList partes = AValor.split(u'.');
    for (QString& parte : partes)
        parte = QString::number(parte.toInt());
    return partes.join(u'.');
}

QString TextoChaves()
{
    auto linha = [](const QString& ANome, const QString& ATipo, const QString& APadrao, const QString& AUso) {
        // The first width, 25, is the length of LimiteClientesPorEndereco. leftJustified pads but
        // does not cut, so a longer name would stay whole and push its line's other columns to the
        // right.
        return QStringLiteral("  %1 %2 %3 %4\n")
            .arg(ANome.leftJustified(25), ATipo.leftJustified(26), APadrao.leftJustified(10), AUso);
    };
    QString texto = linha(QStringLiteral("CHAVE"), QStringLiteral("TIPO"), QStringLiteral("PADRÃO"), QStringLiteral("USO"));
    for (const TChave& chave : ChavesConhecidas())
        texto += linha(chave.Nome, NomeTipo(chave.Tipo), chave.Padrao.isEmpty() ? QStringLiteral("(vazio)") : chave.Padrao,
                       chave.Descricao);
    return texto;
}
