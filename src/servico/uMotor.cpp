#include "servico/uMotor.h"

#include "capture/uConexao.h"
#include "capture/uGravador.h"
#include "capture/uAlteracaoPrecoConcentrador.h"
#include "capture/uLeitor.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QThread>

#include <exception>

namespace {

// How long the end waits, in all, for the server and the stages stuck in a call that does not
// return (a concentrator that stopped answering takes the library's own time-out; a frozen
// database server longer): the program ends within 20 s whatever holds it.
constexpr int EsperaEncerramentoMs = 15000;

// The link came back other than through supervision (by itself, or the operator's "Conectar").
const QString TextoEnlaceRestabelecido = QStringLiteral("Conexão com o concentrador restabelecida");

// Asks a stage's thread to end after its last work.
template <class TEstagio>
void PedirFimEstagio(TEstagio* AEstagio)
{
    if (!AEstagio)
        return;
    QMetaObject::invokeMethod(AEstagio, [AEstagio] {
        AEstagio->Encerrar();
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
}

// Waits for a stage until the end's limit. One that does not end is left behind for the
// process's end to take, and said in the log; false then.
template <class TEstagio>
bool AguardarEstagio(TEstagio*& AEstagio, QThread*& AThread, const QDeadlineTimer& APrazo, const QString& ANome)
{
    if (!AEstagio)
        return true;
    const bool terminou = AThread->wait(APrazo);
    if (terminou) {
        delete AEstagio;
        delete AThread;
    } else {
        GravarLogSemFalha(
            QStringLiteral("Encerramento: o %1 não terminou em %2 s").arg(ANome).arg(EsperaEncerramentoMs / 1000));
    }
    AEstagio = nullptr;
    AThread = nullptr;
    return terminou;
}

// A bound of the command server from the settings; the default when it is not above zero or
// cannot be read (said in the log).
int LimiteConfigurado(const QString& AChave, int APadrao)
{
    int limite = APadrao;
    try {
        limite = ConfigInteiro(mcLer, AChave, APadrao);
    } catch (const std::exception& erro) {
        GravarLogSemFalha(QString::fromUtf8(erro.what()));
    }
    return limite > 0 ? limite : APadrao;
}

// Qt's SQL plugins are loaded here, on the main thread, before the stages use them: with the
// Qt for MinGW a plugin first loaded on a thread that ends before the program does left the
// end of the process hanging.
void CarregarDriversSql()
{
    for (const QString& driver : {QStringLiteral("QSQLITE"), QStringLiteral("QIBASE")}) {
        const QString nome = QStringLiteral("ganvo-carga-") + driver;
        QSqlDatabase::addDatabase(driver, nome);
        QSqlDatabase::removeDatabase(nome);
    }
}

}  // namespace

TMotor::TMotor(quint16 APortaComando, QObject* AParent)
    : QObject(AParent), FServidor(FConnections, APortaComando), FSupervisor(*this)
{
    qRegisterMetaType<TCorLampada>();
    // Written on the server's own thread: relayed through this one, the last lines (those of
    // the end, after the window's loop) would never reach the file.
    connect(&FServidor, &TServidorComando::Aviso, this, [](const QString& ATexto) { GravarLogSemFalha(ATexto); },
            Qt::DirectConnection);
    connect(&FServidor, &TServidorComando::PrecoDivergente, this, &TMotor::PrecoDivergente, Qt::QueuedConnection);
}

TMotor::~TMotor() { Encerrar(); }

void TMotor::DefinirBanco(const QString& ADatabase, const QString& AUsuario, const QString& ASenha)
{
    FBancoDefinido = true;
    FDatabase = ADatabase;
    FUsuario = AUsuario;
    FSenha = ASenha;
}

void TMotor::Iniciar()
{
    if (FIniciado)
        return;
    FIniciado = true;
    LerRotacaoLog();
    CarregarDriversSql();

    FLeitor = new TLeitor(FOpcoes, FArquivoFila);
    FLeitor->DefinirIntervalo(FIntervaloLeituraMs);
    FLeitor->DefinirPontoTeste(FPonto);
    FLeitor->DefinirEsperaFilaReserva(FEsperaFilaReservaMs);
    FLeitor->DefinirLimiteCabecaDanificada(FLimiteCabecaDanificadaMs);
    FGravador = new TGravador(FOpcoes);
    if (FBancoDefinido)
        FGravador->DefinirBanco(FDatabase, FUsuario, FSenha);
    FGravador->DefinirEsperaMaxima(FEsperaMaximaMs);
    FGravador->DefinirTempoLimiteAbertura(FTempoLimiteAberturaMs);
    FGravador->DefinirTempoLimiteComando(FTempoLimiteComandoMs);
    FGravador->DefinirIntervaloReenvio(FIntervaloReenvioMs);
    FGravador->DefinirConexaoOciosaMaxima(FConexaoOciosaMaximaMs);
    FGravador->DefinirPontoTeste(FPonto);

    FThreadLeitor = new QThread;
    FThreadLeitor->setObjectName(QStringLiteral("Leitor"));
    FThreadGravador = new QThread;
    FThreadGravador->setObjectName(QStringLiteral("Gravador"));
    FLeitor->moveToThread(FThreadLeitor);
    FGravador->moveToThread(FThreadGravador);

    // Reader to writer: the queue's file, and a wake-up for every record queued.
    connect(FLeitor, &TLeitor::FilaAberta, FGravador, &TGravador::AbrirFila);
    connect(FLeitor, &TLeitor::Enfileirado, FGravador, &TGravador::NovoNaFila);

    // Stages to the window, through the engine (queued: they come from other threads).
    connect(FLeitor, &TLeitor::FilaAberta, this, [this](const QString& AArquivo, const QString& AAviso) {
        FArquivoFilaEmUso = AArquivo;
        emit FilaAberta(AArquivo, AAviso);
    });
    connect(FLeitor, &TLeitor::ConexaoTentada, this, [this](bool AConectado, const QString& AParametro, bool AOperador) {
        FConectando = false;
        if (AOperador)
            FConectandoOperador = false;
        FConectado = AConectado;
        if (AConectado) {
            if (!AOperador)
                GravarLogSemFalha(QStringLiteral("Supervisão: conexão restabelecida automaticamente"));
            else if (FEnlacePerdido)
                GravarLogSemFalha(TextoEnlaceRestabelecido);
            FEnlacePerdido = false;
            // Whether the database answers is said now, as the link opens.
            EnviarCredenciais();
            QMetaObject::invokeMethod(FGravador, &TGravador::Verificar, Qt::QueuedConnection);
        }
        emit ConexaoTentada(AConectado, AParametro, AOperador);
    });
    connect(FLeitor, &TLeitor::EnlaceVerificado, this, [this](bool AConectado) {
        FConectado = AConectado;
        if (!AConectado && !FEnlacePerdido)
            GravarLogSemFalha(QStringLiteral("Conexão com o concentrador perdida; os abastecimentos ficam no concentrador"));
        else if (AConectado && FEnlacePerdido)
            GravarLogSemFalha(TextoEnlaceRestabelecido);
        FEnlacePerdido = !AConectado;
        emit EnlaceMudou(AConectado);
    });
    connect(FLeitor, &TLeitor::Desconectado, this, [this] {
        FConectado = false;
        // Closed on purpose (the operator, a change of mode): nothing to recover from.
        FEnlacePerdido = false;
        emit Desconectado();
    });
    connect(FLeitor, &TLeitor::PrecoConsultado, this, &TMotor::PrecoConsultado);
    connect(FLeitor, &TLeitor::Lampada, this, &TMotor::LampadaCaptura);
    connect(FLeitor, &TLeitor::FilaFalhou, this, &TMotor::FilaFalhou);
    connect(FLeitor, &TLeitor::FilaRestabelecida, this, &TMotor::FilaRestabelecida);
    connect(FLeitor, &TLeitor::Erro, this, &TMotor::Erro);
    connect(FLeitor, &TLeitor::CabecaDanificada, this, &TMotor::CabecaDanificada);
    connect(FLeitor, &TLeitor::CabecaDanificadaResolvida, this, &TMotor::CabecaDanificadaResolvida);

    connect(FGravador, &TGravador::Lampada, this, &TMotor::LampadaCaptura);
    connect(FGravador, &TGravador::LampadaBanco, this, &TMotor::LampadaBanco);
    connect(FGravador, &TGravador::BancoVerificado, this, [this](bool AAberto, const QString& AMotivo) {
        const bool estavaFalhando = FBancoFalhando;
        FBancoFalhando = !AAberto;
        if (AAberto && estavaFalhando && FConectado)
            GravarLogSemFalha(QStringLiteral("Supervisão: conexão restabelecida automaticamente"));
        else if (AAberto && estavaFalhando)
            GravarLogSemFalha(QStringLiteral("Banco de dados respondendo de novo"));
        emit BancoVerificado(AAberto, AMotivo);
    });
    connect(FGravador, &TGravador::GravacaoFalhou, this, [this](const QString& AMotivo) {
        FBancoFalhando = true;
        emit GravacaoFalhou(AMotivo);
    });
    connect(FGravador, &TGravador::GravacaoRestabelecida, this, [this] {
        FBancoFalhando = false;
        emit GravacaoRestabelecida();
    });
    connect(FGravador, &TGravador::RegistroRetido, this, &TMotor::RegistroRetido);
    connect(FGravador, &TGravador::QuebraEncerrante, this, &TMotor::QuebraEncerrante);
    connect(FGravador, &TGravador::Erro, this, &TMotor::Erro);
    connect(FGravador, &TGravador::Gravado, this, [this] {
        ++FGravados;
        emit Gravado();
    });
    connect(FGravador, &TGravador::EstadoFila, this, [this](int AEmEspera, const QDateTime& AUltimoGravado) {
        FEmEspera = AEmEspera;
        FUltimoGravado = AUltimoGravado;
        emit EstadoFila(AEmEspera, AUltimoGravado);
    });

    FThreadLeitor->start();
    FThreadGravador->start();
    EnviarCredenciais();
    QMetaObject::invokeMethod(FGravador, &TGravador::Iniciar, Qt::QueuedConnection);
    QMetaObject::invokeMethod(FLeitor, &TLeitor::Iniciar, Qt::QueuedConnection);
    FSupervisor.Iniciar();

    if (!FComServidor)
        return;
    // Price changes run on the reader's thread, in turn with every other call into the
    // library; the server's commands thread waits for each. The reader outlives the server.
    FAlteracaoPreco.FLeitor = FLeitor;
    FServidor.DefinirAlteracaoPreco(&FAlteracaoPreco);
    FServidor.DefinirLimiteClientes(LimiteConfigurado(QStringLiteral("LimiteClientes"), LimiteClientesPadrao));
    FServidor.DefinirLimitePorEndereco(
        LimiteConfigurado(QStringLiteral("LimiteClientesPorEndereco"), LimiteClientesPorEnderecoPadrao));
    // A list that cannot be read refuses everyone (the server logs why), never opens the port.
    TClientesPermitidos permitidos;
    try {
        permitidos = TClientesPermitidos::Ler(ConfigTexto(mcLer, QString::fromLatin1(ChaveClientesPermitidos), QString()));
    } catch (const std::exception& erro) {
        permitidos = TClientesPermitidos::Ninguem(QString::fromUtf8(erro.what()));
    }
    FServidor.DefinirClientesPermitidos(permitidos);
    FServidor.DefinirArquivoHistorico(FArquivoHistorico.isEmpty() ? THistoricoPrecos::ArquivoPadrao() : FArquivoHistorico);
    FServidor.Iniciar();
}

void TMotor::Encerrar()
{
    if (FEncerrado)
        return;
    FEncerrado = true;
    FSupervisor.Parar();
    // One limit for the whole end.
    const QDeadlineTimer prazo(EsperaEncerramentoMs);
    // The server first: a price change under way finishes on the reader, and none comes after.
    // It waits for it a few seconds at most: the change may wait on a reader that hangs.
    FServidor.Parar();
    if (FServidor.ComandoAbandonado())
        FAbandonado = true;
    // Both stages end at once; each is waited for until the common limit. The reader left
    // behind is stuck in the vendor library; the writer, on a database that does not answer
    // (what it was storing is still in the queue and is recognised at the next start).
    PedirFimEstagio(FLeitor);
    PedirFimEstagio(FGravador);
    if (!AguardarEstagio(FLeitor, FThreadLeitor, prazo, QStringLiteral("leitor")))
        FAbandonado = true;
    if (!AguardarEstagio(FGravador, FThreadGravador, prazo, QStringLiteral("gravador")))
        FAbandonado = true;
    FConectado = false;
    GravarLogSemFalha(QStringLiteral("Encerrado"));
    emit Encerrado();
}

void TMotor::DefinirModo(bool ASerial)
{
    if (!FLeitor)
        return;
    QMetaObject::invokeMethod(FLeitor, [leitor = FLeitor, ASerial] { leitor->DefinirModo(ASerial); }, Qt::QueuedConnection);
}

void TMotor::Conectar(const QString& AParametro)
{
    FDesconectadoPeloOperador = false;
    FConectandoOperador = true;
    FParametro = AParametro;
    if (!FLeitor)
        return;
    FConectando = true;
    QMetaObject::invokeMethod(FLeitor, [leitor = FLeitor, AParametro] { leitor->Conectar(AParametro, true); },
                              Qt::QueuedConnection);
}

void TMotor::Desconectar()
{
    GravarLogSemFalha(QStringLiteral("Desconectado pelo operador"));
    FDesconectadoPeloOperador = true;
    if (!FLeitor)
        return;
    QMetaObject::invokeMethod(FLeitor, &TLeitor::Desconectar, Qt::QueuedConnection);
}

void TMotor::ConsultarPreco(const QString& ABico)
{
    if (!FLeitor)
        return;
    QMetaObject::invokeMethod(FLeitor, [leitor = FLeitor, ABico] { leitor->ConsultarPreco(ABico); }, Qt::QueuedConnection);
}

void TMotor::PularCabecaDanificada(const QString& ATecnico)
{
    if (!FLeitor)
        return;
    QMetaObject::invokeMethod(FLeitor, [leitor = FLeitor, ATecnico] { leitor->PularCabecaDanificada(ATecnico); },
                              Qt::QueuedConnection);
}

void TMotor::EnviarCredenciais()
{
    if (FBancoDefinido || !FGravador)
        return;
    try {
        const TCredenciaisBanco c = LerCredenciaisBanco();
        QMetaObject::invokeMethod(FGravador, [gravador = FGravador, c] { gravador->DefinirCredenciais(c.Usuario, c.Senha); },
                                  Qt::QueuedConnection);
    } catch (const std::exception& erro) {
        GravarLogSemFalha(QStringLiteral("ConfiguraConexao: ") + QString::fromUtf8(erro.what()));
    }
}

void TMotor::PrepararEncerramento() { FSupervisor.Parar(); }

bool TMotor::SupervisaoDesejada() const
{
    return FOpcoes.IniciarLeitura() && !FDesconectadoPeloOperador && !FEncerrado && FIniciado;
}

bool TMotor::Capturando() const
{
    // An attempt under way counts: supervision never starts a second one.
    return FConectando || (FConectado && !FBancoFalhando);
}

void TMotor::Reconectar()
{
    if (!FConectado) {
        if (FParametro.isEmpty())
            return;
        FConectando = true;
        QMetaObject::invokeMethod(FLeitor, [leitor = FLeitor, parametro = FParametro] { leitor->Conectar(parametro, false); },
                                  Qt::QueuedConnection);
    } else {
        EnviarCredenciais();
        QMetaObject::invokeMethod(FGravador, &TGravador::Verificar, Qt::QueuedConnection);
    }
}

TRespostaAlteracao TMotor::TAlteracaoNoLeitor::Alterar(const TAlteracaoPreco& AAlteracao)
{
    TRespostaAlteracao resposta;
    std::exception_ptr erro;
    // The server's commands thread waits; the stop bounds that wait (TServidorComando::Parar).
    QMetaObject::invokeMethod(
        FLeitor,
        [&] {
            try {
                resposta = AlterarPrecoNoConcentrador(AAlteracao);
            } catch (...) {
                erro = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (erro)
        std::rethrow_exception(erro);
    return resposta;
}
