// The program as a whole (a plain driver, run by hand):
//  - start-up: the engine and the main window up to hidden, connected and capturing, in
//    process (the window's creation, then the link's answer, which comes asynchronously) and
//    as a process (GanvoCBC started until its first tick);
//  - resident memory over an hour's worth of reader ticks driven almost back to back (the
//    reader's interval 1 ms), with a fuelling queued about every K ticks.
//
//   bench_programa [--ticks N] [--a-cada K]      defaults: 3600 ticks, a fuelling every tick
#include "uMemoria.h"
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"
#include "shell/uAplicacao.h"
#include "shell/uConfig.h"
#include "servico/uMotor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

QString Isql(const QString& ABanco, const QString& ASql)
{
    QProcess isql;
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), ABanco});
    isql.waitForStarted();
    isql.write(("SET HEADING OFF;\n" + ASql + "\n").toUtf8());
    isql.closeWriteChannel();
    isql.waitForFinished(60000);
    return QString::fromUtf8(isql.readAllStandardOutput()).trimmed();
}

// Runs the event loop until ACondicao holds or ATempoMs has passed.
bool RodarAte(const std::function<bool()>& ACondicao, int ATempoMs = 30000)
{
    QElapsedTimer relogio;
    relogio.start();
    while (!ACondicao() && relogio.elapsed() < ATempoMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return ACondicao();
}

void GravarConfiguracoes()
{
    ConfigBooleano(mcGravar, QStringLiteral("InicioAutomatico"), true);
    ConfigBooleano(mcGravar, QStringLiteral("MoverPonteiro"), true);
    ConfigTexto(mcGravar, QStringLiteral("IPConcentrador"), QStringLiteral("127.0.0.1"));
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TAplicacao aplicacao(argc, argv);
    aplicacao.setQuitOnLastWindowClosed(false);
    TAplicacao::DefinirTitulo(QStringLiteral("KZM Sistemas Ganvo"));

    int ticks = 3600;
    int aCada = 1;
    const QStringList args = aplicacao.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--ticks"))
            ticks = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--a-cada"))
            aCada = std::max(1, args[i + 1].toInt());
    }

    // A private installation: settings, log, the business system's folder and database.
    QTemporaryDir pasta;
    DefinirArquivoConfig(pasta.filePath(QStringLiteral("config.ini")));
    DefinirArquivoLog(pasta.filePath(QStringLiteral("GanvoCBC.log")));
    QDir().mkpath(pasta.filePath(QStringLiteral("usuario/KZM")));
    qputenv("XDG_CONFIG_HOME", pasta.filePath(QStringLiteral("usuario")).toUtf8());
    const QString banco = pasta.filePath(QStringLiteral("ganvo.fdb"));
    if (QProcess::execute(QStringLiteral(GANVO_RAIZ "/db/criar-banco"), {banco}) != 0) {
        std::fprintf(stderr, "bench_programa: criar-banco falhou\n");
        return 1;
    }
    {
        QFile ini(pasta.filePath(QStringLiteral("usuario/KZM/KZM.INI")));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[GERAL]\r\nBaseDados=%1/\r\nNomeArquivo=ganvo.fdb\r\n").arg(pasta.path()).toUtf8());
    }
    GravarConfiguracoes();
    TEmuladorTeste emulador;

    // --- start-up in process: the engine and the main window up to capturing --------------
    // The queue beside the private installation, not beside this benchmark.
    const QString fila = pasta.filePath(QStringLiteral("GanvoCBC.fila"));
    std::vector<double> criacoes, conexoes;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer relogio;
        relogio.start();
        TMotor motor(0);
        motor.DefinirArquivoFila(fila);
        motor.Iniciar();
        auto janela = std::make_unique<TfrmConfig>(motor);
        const double ms = double(relogio.nsecsElapsed()) / 1e6;
        if (!RodarAte([&] { return janela->CapturaAtiva(); }) || janela->isVisible()) {
            std::fprintf(stderr, "bench_programa: a janela não ficou conectada e oculta\n");
            return 1;
        }
        conexoes.push_back(double(relogio.nsecsElapsed()) / 1e6);
        criacoes.push_back(ms);
        janela.reset();
        motor.Encerrar();
    }
    std::sort(criacoes.begin(), criacoes.end());
    std::sort(conexoes.begin(), conexoes.end());
    std::printf("criação do motor e da janela até oculta: mínimo %.1f ms, mediana %.1f ms; até conectada e capturando: "
                "mínimo %.1f ms, mediana %.1f ms (5 vezes)\n",
                criacoes.front(), criacoes[criacoes.size() / 2], conexoes.front(), conexoes[conexoes.size() / 2]);

    // --- start-up as a process: GanvoCBC until its first tick ---------------------------
    {
        QTemporaryDir instalacao;
        const QString bin = QCoreApplication::applicationDirPath();
        QFile::copy(bin + QStringLiteral("/GanvoCBC"), instalacao.filePath(QStringLiteral("GanvoCBC")));
        QFile::copy(bin + QStringLiteral("/libcompanytec.so"), instalacao.filePath(QStringLiteral("libcompanytec.so")));
        QFile::setPermissions(instalacao.filePath(QStringLiteral("GanvoCBC")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DefinirArquivoConfig(instalacao.filePath(QStringLiteral("config.ini")));
        GravarConfiguracoes();
        DefinirArquivoConfig(pasta.filePath(QStringLiteral("config.ini")));
        QDir().mkpath(instalacao.filePath(QStringLiteral("run")));
        QFile::setPermissions(instalacao.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess programa;
        QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
        ambiente.insert(QStringLiteral("XDG_RUNTIME_DIR"), instalacao.filePath(QStringLiteral("run")));
        programa.setProcessEnvironment(ambiente);
        const QString log = instalacao.filePath(QStringLiteral("GanvoCBC.log"));
        QElapsedTimer relogio;
        relogio.start();
        programa.start(instalacao.filePath(QStringLiteral("GanvoCBC")), {});
        qint64 criada = -1, primeiroTick = -1;
        while (relogio.elapsed() < 60000 && primeiroTick < 0) {
            QFile arquivo(log);
            if (arquivo.open(QIODevice::ReadOnly)) {
                const QByteArray texto = arquivo.readAll();
                if (criada < 0 && texto.contains("Iniciado..."))
                    criada = relogio.elapsed();
                if (texto.contains("Inicio LerAbastecimento"))
                    primeiroTick = relogio.elapsed();
            }
            QThread::msleep(2);
        }
        programa.kill();
        programa.waitForFinished();
        std::printf("processo: \"Iniciado...\" no log após %lld ms; primeiro tick da captura após %lld ms "
                    "(a primeira leitura vem assim que o enlace abre)\n",
                    static_cast<long long>(criada), static_cast<long long>(primeiroTick));
    }

    // --- an hour of ticks ------------------------------------------------------------------
    TMotor motor(0);
    motor.DefinirArquivoFila(fila);
    // Almost back to back: 1 ms between ticks. With none at all the reader's reports would
    // pile up in the window's queue faster than it takes them, which is not an hour of ticks.
    motor.DefinirIntervaloLeitura(1);
    motor.Iniciar();
    auto janela = std::make_unique<TfrmConfig>(motor);
    if (!RodarAte([&] { return janela->CapturaAtiva(); })) {
        std::fprintf(stderr, "bench_programa: sem captura\n");
        return 1;
    }
    // Every reader tick paints shpRW yellow once; counted as the window gets it.
    int lidos = 0;
    QObject::connect(&motor, &TMotor::LampadaCaptura, &motor, [&](TCorLampada ACor) {
        if (ACor == TCorLampada::Amarelo)
            ++lidos;
    });
    int abastecimentos = 0;
    int proximoAbastecimento = 0;
    // AQuantos ticks, a fuelling put in the emulator whenever K of them have gone by (the
    // reader does not wait for us: with K = 1 a fuelling may span a few ticks).
    auto executar = [&](int AQuantos) {
        const int alvo = lidos + AQuantos;
        while (lidos < alvo) {
            if (lidos >= proximoAbastecimento) {
                emulador.Controle(QStringLiteral("abastecimento bico=0%1").arg(1 + abastecimentos % 4));
                ++abastecimentos;
                proximoAbastecimento = lidos + aCada;
            }
            const int antes = lidos;
            RodarAte([&] { return lidos > antes; }, 10000);
        }
    };
    executar(60);  // warm-up: the database, the driver and the library settle
    const long rssInicio = MemoriaResidenteKiB();
    const qint64 bancoInicio = QFileInfo(banco).size();
    const int abastecimentosInicio = abastecimentos;
    const int lidosInicio = lidos;
    QElapsedTimer relogio;
    relogio.start();
    const int passo = std::max(1, ticks / 6);
    for (int feitos = 0; feitos < ticks; feitos += passo) {
        const int n = std::min(passo, ticks - feitos);
        executar(n);
        std::printf("  %5d ticks: RSS %ld kB\n", lidos - lidosInicio, MemoriaResidenteKiB());
        std::fflush(stdout);
    }
    const int feitos = lidos - lidosInicio;
    const double segundos = double(relogio.elapsed()) / 1000.0;
    const long rssFim = MemoriaResidenteKiB();
    // What was read is stored, and the engine gone (the database file free), before counting.
    if (!RodarAte([&] { return motor.Gravados() >= std::uint64_t(abastecimentos); }, 60000))
        std::fprintf(stderr, "bench_programa: %llu de %d abastecimentos gravados\n",
                     static_cast<unsigned long long>(motor.Gravados()), abastecimentos);
    janela.reset();
    motor.Encerrar();
    const QString linhas = Isql(banco, QStringLiteral("SELECT COUNT(*) FROM TPOSABASTECIMENTO;"));
    std::printf("%d ticks em %.1f s (%.2f ms por tick, leitor a cada 1 ms), %d abastecimentos (um a cada %d tick(s)); linhas gravadas: %s\n",
                feitos, segundos, segundos * 1000.0 / feitos, abastecimentos - abastecimentosInicio, aCada, qPrintable(linhas));
    std::printf("memória residente: %ld kB após o aquecimento, %ld kB após %d ticks (%+ld kB)\n", rssInicio, rssFim,
                feitos, rssFim - rssInicio);
    // The embedded engine caches the pages it touches, so its share grows with the database.
    std::printf("arquivo do banco: %lld kB após o aquecimento, %lld kB no fim\n", static_cast<long long>(bancoInicio / 1024),
                static_cast<long long>(QFileInfo(banco).size() / 1024));
    std::printf("log de atividades: %lld bytes\n", static_cast<long long>(QFileInfo(ArquivoLog()).size()));
    return 0;
}
