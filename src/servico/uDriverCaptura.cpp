/*
 * Drives the capture engine without a window, so that a test can start it, connect it and see what
 * it reports. The constructor gives the engine its queue file and database and routes its lamp and
 * error signals into recorders; exceptions that leave event handlers reach the same error recorder
 * through notify. Iniciar must come before connecting or disconnecting, because the engine passes
 * on neither request while it has no reader. The engine answers by signals, so both calls run an
 * event loop until the answer arrives or 30 seconds pass.
 */
#include "servico/uDriverCaptura.h"

#include "regional/EErro.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

IExibicaoErro* GExibicao = nullptr;

}  // namespace

void TLampadaGravada::Pintar(TCorLampada ACor)
{
    // Stored before the callback, so Atual() called inside AoPintar already gives ACor.
    Cores.push_back(ACor);
    if (AoPintar)
        AoPintar(ACor);
}

void TAplicacaoDriver::DefinirExibicao(IExibicaoErro* AExibicao)
{
    GExibicao = AExibicao;
}

bool TAplicacaoDriver::notify(QObject* AReceptor, QEvent* AEvento)
{
    std::optional<QString> mensagem;
    try {
        return QCoreApplication::notify(AReceptor, AEvento);
    } catch (const EErro& erro) {
        mensagem = erro.Mensagem();
    } catch (const std::exception& erro) {
        mensagem = QString::fromUtf8(erro.what());
    }
    if (GExibicao)
        GExibicao->ExibirErro(*mensagem);
    else
        std::fprintf(stderr, "erro: %s\n", mensagem->toUtf8().constData());
    return false;
}

TDriverCaptura::TDriverCaptura(const QString& ABanco, const QString& AUsuario, const QString& ASenha,
                               const QString& AFila)
    : Motor(0)
{
    ArquivoFila = AFila;
    if (ArquivoFila.isEmpty()) {
        PastaFila = std::make_unique<QTemporaryDir>();
        ArquivoFila = PastaFila->filePath(QStringLiteral("GanvoCBC.fila"));
    }
    Motor.DefinirArquivoFila(ArquivoFila);
    // With a database set here, the engine skips the credentials kept in the settings.
    Motor.DefinirBanco(ABanco, AUsuario, ASenha);
    Motor.DefinirSemServidor();
    Motor.Opcoes().DefinirIniciarLeitura(true);
    // Made before the engine's: the file and its table exist for both.
    Fila = std::make_unique<TFilaAbastecimentos>(ArquivoFila);
    QObject::connect(&Motor, &TMotor::LampadaCaptura, &Motor, [this](TCorLampada ACor) { Lampada.Pintar(ACor); });
    QObject::connect(&Motor, &TMotor::LampadaBanco, &Motor, [this](TCorLampada ACor) { LampadaBanco.Pintar(ACor); });
    QObject::connect(&Motor, &TMotor::Erro, &Motor, [this](const QString& AMensagem) { Erros.ExibirErro(AMensagem); });
    // The window shows the database's outage in a box of its own; here it is one more message.
    QObject::connect(&Motor, &TMotor::GravacaoFalhou, &Motor, [this](const QString& AMensagem) { Erros.ExibirErro(AMensagem); });
    TAplicacaoDriver::DefinirExibicao(&Erros);
}

TDriverCaptura::~TDriverCaptura()
{
    // Ended while the recorders and the error display still exist; the engine's own destructor
    // then finds nothing left to do.
    Motor.Encerrar();
    TAplicacaoDriver::DefinirExibicao(nullptr);
}

void TDriverCaptura::Iniciar(int AIntervaloMs)
{
    Motor.DefinirIntervaloLeitura(AIntervaloMs);
    Motor.Iniciar();
    // Only after Iniciar: without a reader the engine ignores the mode.
    Motor.DefinirModo(false);
}

bool TDriverCaptura::ConectarConcentrador(const QString& AEndereco)
{
    std::optional<bool> resultado;
    const auto ligacao = QObject::connect(&Motor, &TMotor::ConexaoTentada, &Motor,
                                          [&](bool AConectado, const QString&, bool) { resultado = AConectado; });
    Motor.Conectar(AEndereco);
    RodarAte([&] { return resultado.has_value(); }, 30000);
    // The handler writes to a local by reference, so it must be gone before this returns, even
    // after a time-out.
    QObject::disconnect(ligacao);
    // No answer in time gives false, just as a failed attempt does.
    return resultado.value_or(false);
}

void TDriverCaptura::DesconectarConcentrador()
{
    bool feito = false;
    const auto ligacao = QObject::connect(&Motor, &TMotor::Desconectado, &Motor, [&] { feito = true; });
    Motor.Desconectar();
    RodarAte([&] { return feito; }, 30000);
    QObject::disconnect(ligacao);
}

bool TDriverCaptura::RodarAte(const std::function<bool()>& ACondicao, int ATempoMs)
{
    if (ACondicao())
        return true;
    // A real event loop that sleeps between events, so that CPU time measured around it is
    // the engine's and not a busy wait's.
    QElapsedTimer relogio;
    relogio.start();
    QEventLoop laco;
    QTimer verificar;
    verificar.setInterval(5);
    // The limit is noticed at a tick: with 12 ms, the ticks near 5 and 10 go on and the one near
    // 15 quits.
    QObject::connect(&verificar, &QTimer::timeout, &laco, [&] {
        if (ACondicao() || relogio.elapsed() > ATempoMs)
            laco.quit();
    });
    verificar.start();
    laco.exec();
    // Evaluated once more after the loop, so ACondicao must stay true once it holds.
    return ACondicao();
}
