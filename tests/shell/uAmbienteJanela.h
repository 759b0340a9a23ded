// What the window tests share: a private folder per test for the settings file, the log,
// the business system's folder and database; finding and answering message boxes; the engine
// and the window over it, made and torn down as the program does.
#pragma once

#include "comum/uBancoTeste.h"
#include "concentrator/uComInt.h"
#include "regional/TConfiguracaoRegional.h"
#include "servico/uMotor.h"
#include "settings/TCryptIniFile.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"
#include "shell/uConfig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// A port that nothing listens on: bound and released at once.
inline quint16 PortaLivre()
{
    QTcpServer servidor;
    servidor.listen(QHostAddress::LocalHost, 0);
    return servidor.serverPort();
}

// The visible message boxes with this object name, newest last.
inline QList<QMessageBox*> CaixasAbertas(const QString& ANome)
{
    QList<QMessageBox*> caixas;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* caixa = qobject_cast<QMessageBox*>(w); caixa && caixa->isVisible() && caixa->objectName() == ANome)
            caixas << caixa;
    return caixas;
}

// Answers the next message box of that name once it opens (polling from the event loop
// that the box itself runs), keeping what it showed.
class TRespostaCaixa : public QObject {
public:
    TRespostaCaixa(const QString& ANome, QMessageBox::StandardButton ABotao) : FNome(ANome), FBotao(ABotao)
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Tentar(); });
        FTimer.start();
        FRelogio.start();
    }

    bool Respondida() const { return FRespondida; }
    QString Texto() const { return FTexto; }
    QString Titulo() const { return FTitulo; }
    QMessageBox::Icon Icone() const { return FIcone; }
    QMessageBox::StandardButtons Botoes() const { return FBotoes; }
    QMessageBox::StandardButton Padrao() const { return FPadrao; }
    // The texts of its buttons, as shown, in the box's order.
    QStringList TextosBotoes() const { return FTextosBotoes; }
    // How many of these boxes were open at once when it was answered.
    int AbertasJuntas() const { return FAbertasJuntas; }

private:
    void Tentar()
    {
        if (FRespondida || FRelogio.elapsed() > 20000) {
            FTimer.stop();
            return;
        }
        const auto caixas = CaixasAbertas(FNome);
        if (caixas.isEmpty())
            return;
        QMessageBox* caixa = caixas.last();
        FAbertasJuntas = int(caixas.size());
        FTexto = caixa->text();
        FTitulo = caixa->windowTitle();
        FIcone = caixa->icon();
        FBotoes = caixa->standardButtons();
        for (const QAbstractButton* botao : caixa->buttons())
            FTextosBotoes << botao->text();
        FPadrao = caixa->defaultButton() ? caixa->standardButton(caixa->defaultButton()) : QMessageBox::NoButton;
        FRespondida = true;
        FTimer.stop();
        if (QAbstractButton* botao = caixa->button(FBotao))
            botao->click();
        else
            caixa->done(FBotao);
    }

    QString FNome;
    QMessageBox::StandardButton FBotao;
    QTimer FTimer;
    QElapsedTimer FRelogio;
    bool FRespondida = false;
    QString FTexto, FTitulo;
    QMessageBox::Icon FIcone = QMessageBox::NoIcon;
    QMessageBox::StandardButtons FBotoes;
    QMessageBox::StandardButton FPadrao = QMessageBox::NoButton;
    QStringList FTextosBotoes;
    int FAbertasJuntas = 0;
};

// Answers every message box of that name as it opens (boxes come after the fact, from the
// engine's reports), keeping their texts in order.
class TRespostasCaixas : public QObject {
public:
    explicit TRespostasCaixas(const QString& ANome) : FNome(ANome)
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
            for (QMessageBox* caixa : CaixasAbertas(FNome)) {
                FTextos << caixa->text();
                caixa->done(QMessageBox::Ok);
            }
        });
        FTimer.start();
    }

    QStringList Textos() const { return FTextos; }

private:
    QString FNome;
    QTimer FTimer;
    QStringList FTextos;
};

// A private folder standing for the executable's folder and the user's folders.
class TAmbienteJanela {
public:
    TAmbienteJanela()
    {
        DefinirArquivoConfig(FPasta.filePath(QStringLiteral("config.ini")));
        // Each test is a new start of the program: no settings file set aside yet.
        TCryptIniFile::EsquecerInvalidoGuardado();
        DefinirArquivoLog(FPasta.filePath(QStringLiteral("GanvoCBC.log")));
        QDir().mkpath(FPasta.filePath(QStringLiteral("usuario")));
        qputenv("XDG_CONFIG_HOME", FPasta.filePath(QStringLiteral("usuario")).toUtf8());
        // A concentrator that does not answer is noticed within this time.
        qputenv("CBC_EMULADOR_TIMEOUT_MS", "800");
        qputenv("CBC_EMULADOR_PORTA", QByteArray::number(PortaLivre()));
    }

    ~TAmbienteJanela()
    {
        // The program-wide concentrator outlives a window that did not close for good.
        if (const auto c = Concentrador.Obter(); c && c->Conectado())
            c->Desconectar();
        Concentrador.IniciarSubstituicao();
        Concentrador.Definir(nullptr);
        DefinirArquivoConfig(QString());
        DefinirArquivoLog(QString());
#ifdef Q_OS_WIN
        QFile::remove(PastaKzm() + QStringLiteral("/KZM.INI"));
#endif
    }

    QString Caminho(const QString& ANome) const { return FPasta.filePath(ANome); }

    // The business system's folder: under XDG_CONFIG_HOME here; on Windows the shell's
    // application-data folder, which a test cannot move (its KZM.INI goes with the test).
    QString PastaKzm() const
    {
#ifdef Q_OS_WIN
        return DiretorioSistema();
#else
        return Caminho(QStringLiteral("usuario/KZM"));
#endif
    }

    QString Log() const
    {
        QFile arquivo(Caminho(QStringLiteral("GanvoCBC.log")));
        return arquivo.open(QIODevice::ReadOnly) ? QString::fromLatin1(arquivo.readAll()) : QString();
    }

    // "KZM.INI" in the business system's folder, pointing at the database file ABanco (the
    // embedded engine; under Wine the private server, with its password in the settings).
    void GravarKzmIni(const QString& ABanco) const
    {
        const QFileInfo info(ABanco);
        if (!BancoTeste::SenhaLocal().isEmpty())
            GravarSegredo(QStringLiteral("SenhaBanco"), BancoTeste::SenhaLocal());
        GravarKzmIni(BancoTeste::Local(info.absolutePath()) + u'/', info.fileName());
    }

    // As a station has it for a server: ABaseDados "host/porta:/pasta/", ANomeArquivo the file.
    void GravarKzmIni(const QString& ABaseDados, const QString& ANomeArquivo) const
    {
        const QString pasta = PastaKzm();
        QDir().mkpath(pasta);
        QFile ini(pasta + QStringLiteral("/KZM.INI"));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[GERAL]\r\nBaseDados=%1\r\nNomeArquivo=%2\r\n").arg(ABaseDados, ANomeArquivo).toUtf8());
    }

private:
    QTemporaryDir FPasta;
};

// The engine and the main window over it, as GanvoCBC makes them: the engine first and
// started, the window second; at the end the window goes first, then the engine.
class TJanelaTeste {
public:
    // APreparar: the engine's settings before it starts (a test's database, the reader's tick).
    explicit TJanelaTeste(quint16 APortaComando = 0, const std::function<void(TMotor&)>& APreparar = {})
        : FMotor(std::make_unique<TMotor>(APortaComando))
    {
        // The writer lets its attachment go soon after the queue empties, so the cases that
        // read the embedded file from outside, or look at the lamp between fuellings, find the
        // database closed again.
        FMotor->DefinirConexaoOciosaMaxima(300);
        if (APreparar)
            APreparar(*FMotor);
        FMotor->Iniciar();
        FJanela = std::make_unique<TfrmConfig>(*FMotor);
    }

    ~TJanelaTeste()
    {
        FJanela.reset();
        FMotor->Encerrar();
    }

    // As the program ends after "Fechar": the window goes, then the engine.
    void Encerrar()
    {
        FJanela.reset();
        FMotor->Encerrar();
    }

    TJanelaTeste(const TJanelaTeste&) = delete;
    TJanelaTeste& operator=(const TJanelaTeste&) = delete;

    TfrmConfig* get() const { return FJanela.get(); }
    TfrmConfig* operator->() const { return FJanela.get(); }
    TfrmConfig& operator*() const { return *FJanela; }
    TMotor& Motor() const { return *FMotor; }

private:
    std::unique_ptr<TMotor> FMotor;
    std::unique_ptr<TfrmConfig> FJanela;
};

// Runs isql-fb on a test's database file; the output.
inline QString ConsultaIsql(const QString& ABanco, const QString& ASql)
{
    const auto r = BancoTeste::Executar(QStringLiteral("isql-fb"),
                                        {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                         BancoTeste::Local(ABanco)},
                                        ASql.toUtf8() + "\n", QProcessEnvironment::systemEnvironment(), 60000);
    return QString::fromUtf8(r.Saida + r.Erros);
}
