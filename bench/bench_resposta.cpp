// The window's thread under trouble, and the program at rest (a plain driver, run by hand):
//  - the event loop's latency (largest and 99th percentile of a probe posted from another
//    thread every 50 ms) over N seconds while the concentrator answers every request 5 s
//    late, and while the database server is frozen (SIGSTOP) with fuellings coming;
//  - the CPU time per second of the whole process (engine and window, as GanvoCBC makes them)
//    connected to an idle emulator with the database up, over 10 s.
//
//   bench_resposta [--segundos N]      default: 10
#include "comum/uEmuladorTeste.h"
#include "shell/uAmbienteJanela.h"
#include "shell/uSondaLaco.h"
#include "shell/uAplicacao.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/types.h>

namespace {

// Turns the event loop in 20 ms slices until AMs has passed or ACondicao holds. The condition is
// tested before each slice, so one that already holds returns at once; an empty one means the full
// wait. A timeout is not reported: callers simply carry on.
void Rodar(int AMs, const std::function<bool()>& ACondicao = {})
{
    QElapsedTimer relogio;
    relogio.start();
    while (relogio.elapsed() < AMs && !(ACondicao && ACondicao())) {
        QEventLoop laco;
        QTimer::singleShot(20, &laco, &QEventLoop::quit);
        laco.exec();
    }
}

// Blocks this thread, without turning its event loop, for up to 120 s. A non-zero exit code only
// prints the program's stderr; whatever it wrote to stdout is still returned, and callers judge by
// that.
QString Executar(const QString& APrograma, const QStringList& AArgumentos, const QProcessEnvironment& AAmbiente = QProcessEnvironment::systemEnvironment())
{
    QProcess processo;
    processo.setProcessEnvironment(AAmbiente);
    processo.start(APrograma, AArgumentos);
    processo.waitForFinished(120000);
    if (processo.exitCode() != 0)
        std::fprintf(stderr, "%s: %s\n", qPrintable(APrograma), processo.readAllStandardError().constData());
    return QString::fromLocal8Bit(processo.readAllStandardOutput());
}

QString CriarBancoLocal(const TAmbienteJanela& AAmbiente)
{
    const QString banco = AAmbiente.Caminho(QStringLiteral("banco.fdb"));
    Executar(QStringLiteral(GANVO_RAIZ "/db/criar-banco"), {banco});
    return banco;
}

// Each case calls this after writing its ini and before creating the window.
void Configurar()
{
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
}

// User plus system time of all threads in this process, so the engine's threads count and child
// processes don't. Only the difference between two readings is of use. For example, 1 s + 250000
// us user and 0 s + 500000 us system give 1.75.
double CpuSegundos()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return double(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) + double(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
}

// The second largest delay shows whether the worst one was a lone spike.
void Imprimir(const char* ACaso, int ASegundos, const TSondaLaco& ASonda)
{
    std::printf("%s, %d s: maior atraso %.1f ms, 99%% %.1f ms, 2º maior %.1f ms (%d sondas a cada 50 ms)\n", ACaso, ASegundos,
                ASonda.Maior(0), ASonda.Percentil(0.99), ASonda.Maior(1), ASonda.Amostras());
    std::fflush(stdout);
}

void ConcentradorLento(int ASegundos)
{
    TAmbienteJanela ambiente;
    // Three times the 5000 ms delay set below. The variable stays set for the cases that run
    // afterwards.
    qputenv("CBC_EMULADOR_TIMEOUT_MS", "15000");
    TEmuladorTeste emulador;
    ambiente.GravarKzmIni(CriarBancoLocal(ambiente));
    Configurar();
    emulador.Controle(QStringLiteral("ppl 01 5990"));
    TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
    TJanelaTeste janela;
    Rodar(20000, [&] { return janela.Motor().Conectado(); });
    emulador.Controle(QStringLiteral("abastecimento bico=01"));
    // Slowed down only after the wait for the connection, so that connecting runs at normal speed
    // and stays out of the measurement.
    emulador.Controle(QStringLiteral("atraso 5000"));

    TSondaLaco sonda;
    sonda.Iniciar();
    // The field is found by its object name, so renaming edtPPL in the window means changing it
    // here too.
    janela->findChild<QLineEdit*>(QStringLiteral("edtPPL"))->setText(QStringLiteral("01"));
    janela->btnConsultarClick();
    // With 10 s and a probe every 50 ms this gives about 200 samples. Below 5 s the measurement
    // ends before the first late answer arrives.
    Rodar(ASegundos * 1000);
    sonda.Parar();
    Imprimir("concentrador com atraso de 5 s por resposta", ASegundos, sonda);
    emulador.Controle(QStringLiteral("atraso 0"));
}

void BancoCongelado(int ASegundos)
{
    const QString saida = Executar(QStringLiteral(GANVO_RAIZ "/scripts/firebird"), {QStringLiteral("start")});
    QString pasta, servidor, senha, dados;
    // Reads the shell lines the script prints: export GANVO_FB_DIR='/x' gives GANVO_FB_DIR and /x.
    static const QRegularExpression exportacao(QStringLiteral("export (\\w+)='([^']*)'"));
    for (auto m = exportacao.globalMatch(saida); m.hasNext();) {
        const auto item = m.next();
        if (item.captured(1) == QLatin1String("GANVO_FB_DIR"))
            pasta = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_SERVIDOR"))
            servidor = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_SENHA"))
            senha = item.captured(2);
        else if (item.captured(1) == QLatin1String("GANVO_FB_DADOS"))
            dados = item.captured(2);
    }
    if (pasta.isEmpty()) {
        std::printf("banco congelado: sem servidor Firebird (scripts/firebird start falhou)\n");
        return;
    }
    {
        // This inner block destroys the window, emulator and environment before the server is
        // stopped below.
        TAmbienteJanela ambiente;
        QProcessEnvironment comSenha = QProcessEnvironment::systemEnvironment();
        // Credentials go to the script through its environment and not among its arguments.
        comSenha.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        comSenha.insert(QStringLiteral("ISC_PASSWORD"), senha);
        Executar(QStringLiteral(GANVO_RAIZ "/db/criar-banco"), {servidor + u':' + dados + QStringLiteral("/resposta.fdb")}, comSenha);
        // Same database as created above, split into prefix and file name: host:/d/ and
        // resposta.fdb.
        ambiente.GravarKzmIni(servidor + u':' + dados + u'/', QStringLiteral("resposta.fdb"));
        ConfigTexto(mcGravar, QStringLiteral("UsuarioBanco"), QStringLiteral("SYSDBA"));
        GravarSegredo(QStringLiteral("SenhaBanco"), senha);
        Configurar();
        TEmuladorTeste emulador({QStringLiteral("--auto"), QStringLiteral("1")});
        emulador.Controle(QStringLiteral("ppl 01 5990"));
        TRespostasCaixas erros(QString::fromLatin1(NomeCaixaErroPadrao));
        TJanelaTeste janela;
        // Waits for one recorded fuelling, so the freeze hits a database link already in use.
        Rodar(30000, [&] { return janela.Motor().Gravados() >= 1; });

        QFile arquivoPid(pasta + QStringLiteral("/pid"));
        arquivoPid.open(QIODevice::ReadOnly);
        const pid_t pid = pid_t(arquivoPid.readAll().trimmed().toLongLong());
        ::kill(pid, SIGSTOP);
        // Read after SIGSTOP, and again before SIGCONT, so the difference covers only the frozen
        // period.
        const std::uint64_t gravadosAntes = janela.Motor().Gravados();
        TSondaLaco sonda;
        sonda.Iniciar();
        janela->findChild<QLineEdit*>(QStringLiteral("edtPPL"))->setText(QStringLiteral("01"));
        janela->btnConsultarClick();
        Rodar(ASegundos * 1000);
        sonda.Parar();
        const std::uint64_t gravadosDurante = janela.Motor().Gravados() - gravadosAntes;
        ::kill(pid, SIGCONT);
        Imprimir("servidor Firebird congelado (SIGSTOP), um abastecimento por segundo", ASegundos, sonda);
        std::printf("  gravados com o servidor congelado: %llu; caixas de erro: %lld\n",
                    static_cast<unsigned long long>(gravadosDurante), static_cast<long long>(erros.Textos().size()));
        // Gives the thawed server 5 s to finish pending work before the window is destroyed.
        Rodar(5000);
    }
    Executar(QStringLiteral(GANVO_RAIZ "/scripts/firebird"), {QStringLiteral("stop"), pasta});
}

void CpuEmRepouso()
{
    TAmbienteJanela ambiente;
    TEmuladorTeste emulador;
    ambiente.GravarKzmIni(CriarBancoLocal(ambiente));
    Configurar();
    TJanelaTeste janela;
    Rodar(20000, [&] { return janela.Motor().Conectado(); });
    // Lets start-up work settle so that it isn't counted as idle cost.
    Rodar(2000);
    constexpr int Segundos = 10;
    QElapsedTimer relogio;
    relogio.start();
    const double antes = CpuSegundos();
    // Rodar itself wakes this thread about 50 times a second, and that cost is part of the figure.
    Rodar(Segundos * 1000);
    const double cpu = CpuSegundos() - antes;
    // Divides by the measured time because Rodar can overrun. With 0.05 s of CPU over 10 s, the
    // line shows 5 ms per second, or 0.5%.
    const double decorrido = double(relogio.elapsed()) / 1000.0;
    std::printf("em repouso (motor e janela, emulador ocioso, banco disponível, conectado), %.1f s: CPU %.2f ms por segundo (%.3f%% de um núcleo)\n",
                decorrido, cpu * 1000.0 / decorrido, cpu * 100.0 / decorrido);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform plugin when constructed. A
    // value already set is kept, so the run can be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TAplicacao aplicacao(argc, argv);
    // Each case closes its own window; without this, the first to close could ask the application
    // to quit with cases still to run.
    aplicacao.setQuitOnLastWindowClosed(false);
    TAplicacao::DefinirTitulo(QStringLiteral("KZM Sistemas Ganvo"));
    TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil());

    int segundos = 10;
    const QStringList args = aplicacao.arguments();
    // Arguments are read as name and value pairs, and a last name without a value is ignored. Text
    // that isn't a number converts to 0 and is raised to 1 second.
    for (int i = 1; i + 1 < args.size(); i += 2)
        if (args[i] == QLatin1String("--segundos"))
            segundos = std::max(1, args[i + 1].toInt());

    ConcentradorLento(segundos);
    BancoCongelado(segundos);
    CpuEmRepouso();
    return 0;
}
