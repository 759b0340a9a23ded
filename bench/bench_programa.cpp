// The program as a whole (a plain driver, run by hand):
//  - start-up: creating the main window up to hidden, connected and capturing, in process
//    (TfrmConfig's creation) and as a process (GanvoCBC started until its first tick);
//  - resident memory over an hour's worth of capture ticks driven back to back, with a
//    fuelling queued every K ticks.
//
//   bench_programa [--ticks N] [--a-cada K]      defaults: 3600 ticks, a fuelling every tick
#include "uMemoria.h"
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"
#include "shell/uAplicacao.h"
#include "shell/uConfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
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

    // --- start-up in process: the main window's creation up to capturing ---------------
    std::vector<double> criacoes;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer relogio;
        relogio.start();
        auto janela = std::make_unique<TfrmConfig>(quint16(0));
        const double ms = double(relogio.nsecsElapsed()) / 1e6;
        if (!janela->CapturaAtiva() || janela->isVisible()) {
            std::fprintf(stderr, "bench_programa: a janela não ficou conectada e oculta\n");
            return 1;
        }
        criacoes.push_back(ms);
    }
    std::sort(criacoes.begin(), criacoes.end());
    std::printf("criação da janela até oculta, conectada e capturando: mínimo %.1f ms, mediana %.1f ms (5 vezes)\n",
                criacoes.front(), criacoes[criacoes.size() / 2]);
    if (const auto c = Concentrador.Obter())
        c->Desconectar();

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
                    "(o primeiro tick vem 1000 ms depois de a captura iniciar)\n",
                    static_cast<long long>(criada), static_cast<long long>(primeiroTick));
    }

    // --- an hour of ticks ------------------------------------------------------------------
    auto janela = std::make_unique<TfrmConfig>(quint16(0));
    if (!janela->CapturaAtiva()) {
        std::fprintf(stderr, "bench_programa: sem captura\n");
        return 1;
    }
    TCicloCaptura& ciclo = janela->Ciclo();
    auto executar = [&](int AQuantos, int AInicio) {
        for (int i = 0; i < AQuantos; ++i) {
            if ((AInicio + i) % aCada == 0)
                emulador.Controle(QStringLiteral("abastecimento bico=0%1").arg(1 + (AInicio + i) % 4));
            ciclo.Timer1Timer();
        }
    };
    executar(60, 0);  // warm-up: the database, the driver and the library settle
    const long rssInicio = MemoriaResidenteKiB();
    const qint64 bancoInicio = QFileInfo(banco).size();
    QElapsedTimer relogio;
    relogio.start();
    const int passo = std::max(1, ticks / 6);
    for (int feitos = 0; feitos < ticks; feitos += passo) {
        const int n = std::min(passo, ticks - feitos);
        executar(n, 60 + feitos);
        std::printf("  %5d ticks: RSS %ld kB\n", feitos + n, MemoriaResidenteKiB());
        std::fflush(stdout);
    }
    const double segundos = double(relogio.elapsed()) / 1000.0;
    const long rssFim = MemoriaResidenteKiB();
    const QString linhas = Isql(banco, QStringLiteral("SELECT COUNT(*) FROM TPOSABASTECIMENTO;"));
    std::printf("%d ticks em %.1f s (%.1f ms por tick), um abastecimento a cada %d tick(s); linhas gravadas: %s\n", ticks,
                segundos, segundos * 1000.0 / ticks, aCada, qPrintable(linhas));
    std::printf("memória residente: %ld kB após o aquecimento, %ld kB após %d ticks (%+ld kB)\n", rssInicio, rssFim,
                ticks, rssFim - rssInicio);
    // The embedded engine caches the pages it touches, so its share grows with the database.
    std::printf("arquivo do banco: %lld kB após o aquecimento, %lld kB no fim\n", static_cast<long long>(bancoInicio / 1024),
                static_cast<long long>(QFileInfo(banco).size() / 1024));
    std::printf("log de atividades: %lld bytes\n", static_cast<long long>(QFileInfo(ArquivoLog()).size()));
    return 0;
}
