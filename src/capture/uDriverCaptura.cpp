/*
 * Builds the capture cycle around its own connection, queue and recorders, then lets Qt's event
 * loop run it. Iniciar opens conn and starts the timer; RodarAte and RodarTicks spin the loop
 * until a condition holds or time runs out. An exception thrown while an event is delivered ends
 * in notify, which passes its text to the display the constructor registered. That display is
 * shared by the whole process, so the last driver built receives the errors.
 */
#include "capture/uDriverCaptura.h"

#include "concentrator/uComInt.h"
#include "regional/EErro.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <optional>

namespace {

IExibicaoErro* GExibicao = nullptr;

}  // namespace

void TLampadaGravada::Pintar(TCorLampada ACor)
{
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
    // Qt's event loop does not support exceptions passing through it, so the text is kept here and
    // shown after the catch.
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
    : conn(QStringLiteral("driver-") + QUuid::createUuid().toString(QUuid::Id128))
{
    conn.DefinirParametros(ABanco, AUsuario, ASenha);
    conn.DefinirLampada(&LampadaBanco);
    QString arquivoFila = AFila;
    if (arquivoFila.isEmpty()) {
        // Held as a member because QTemporaryDir deletes its folder when destroyed; Fila, declared
        // later, is destroyed first.
        PastaFila = std::make_unique<QTemporaryDir>();
        arquivoFila = PastaFila->filePath(QStringLiteral("GanvoCBC.fila"));
    }
    Fila = std::make_unique<TFilaAbastecimentos>(arquivoFila);
    Ciclo = std::make_unique<TCicloCaptura>(Opcoes, Lampada, Erros, conn, *Fila);
    TAplicacaoDriver::DefinirExibicao(&Erros);
}

TDriverCaptura::~TDriverCaptura()
{
    DesconectarConcentrador(true);
    Ciclo.reset();
    TAplicacaoDriver::DefinirExibicao(nullptr);
}

bool TDriverCaptura::ConectarConcentrador(const QString& AEndereco)
{
    auto concentrador = std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSocket>());
    Concentrador.Definir(concentrador);
    concentrador->Conectar(AEndereco);
    return concentrador->Conectado();
}

void TDriverCaptura::DesconectarConcentrador(bool ALiberar)
{
    // Ciclo is null once a test has destroyed it early.
    if (Ciclo)
        Ciclo->Parar();
    if (auto concentrador = Concentrador.Obter())
        concentrador->Desconectar();
    conn.Fechar();
    if (ALiberar)
        Concentrador.Definir(nullptr);
}

void TDriverCaptura::Iniciar(int AIntervaloMs)
{
    // Abrir raises EErro on failure, and then the timer never starts.
    conn.Abrir();
    Ciclo->Timer1().setInterval(AIntervaloMs);
    Ciclo->Iniciar();
}

bool TDriverCaptura::RodarAte(const std::function<bool()>& ACondicao, int ATempoMs)
{
    if (ACondicao())
        return true;
    // A real event loop that sleeps between events, so that CPU time measured around it is
    // the cycle's and not a busy wait's.
    QElapsedTimer relogio;
    relogio.start();
    QEventLoop laco;
    QTimer verificar;
    verificar.setInterval(5);
    QObject::connect(&verificar, &QTimer::timeout, &laco, [&] {
        if (ACondicao() || relogio.elapsed() > ATempoMs)
            laco.quit();
    });
    verificar.start();
    laco.exec();
    // Asked again, so a condition met just as time ran out still counts.
    return ACondicao();
}

bool TDriverCaptura::RodarTicks(int ATicks, int ATempoMs)
{
    // With 7 ticks counted and ATicks 3, the target is 10.
    const std::uint64_t alvo = Ciclo->Ticks() + static_cast<std::uint64_t>(ATicks);
    return RodarAte([&] { return Ciclo->Ticks() >= alvo && !Ciclo->EmTick(); }, ATempoMs);
}
