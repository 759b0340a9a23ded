// Starts a real cbc-emulador process for a test, on free ports, and talks to its control port.
// Header-only so every test folder can use it: include "comum/uEmuladorTeste.h" with
// ${CMAKE_SOURCE_DIR}/tests on the include path.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <stdexcept>

class TEmuladorTeste {
public:
    // AArgumentos are added to "--rede 0 --controle 0" (e.g. "--avanco", "leitura", "--serial", path).
    explicit TEmuladorTeste(const QStringList& AArgumentos = {})
    {
#ifdef Q_OS_WIN
        IniciarPelaFabrica(AArgumentos);
#else
        const QString programa = QCoreApplication::applicationDirPath() + QStringLiteral("/cbc-emulador");
        FProcesso.setProgram(programa);
        FProcesso.setArguments(QStringList{QStringLiteral("--rede"), QStringLiteral("0"), QStringLiteral("--controle"),
                                           QStringLiteral("0")} +
                               AArgumentos);
        FProcesso.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcesso.start();
        if (!FProcesso.waitForStarted(10000))
            throw std::runtime_error("cbc-emulador did not start: " + programa.toStdString());
        QByteArray saida;
        QElapsedTimer relogio;
        relogio.start();
        static const QRegularExpression pronto(QStringLiteral("pronto rede=(\\d+) controle=(\\d+)"));
        while (relogio.elapsed() < 15000) {
            FProcesso.waitForReadyRead(200);
            saida += FProcesso.readAllStandardOutput();
            const auto m = pronto.match(QString::fromLatin1(saida));
            if (m.hasMatch()) {
                FPortaRede = m.captured(1).toUShort();
                FPortaControle = m.captured(2).toUShort();
                // The stand-in library reads the link's port from here.
                qputenv("CBC_EMULADOR_PORTA", QByteArray::number(FPortaRede));
                return;
            }
        }
        throw std::runtime_error("cbc-emulador did not say it was ready");
#endif
    }

    ~TEmuladorTeste() { Parar(); }

    TEmuladorTeste(const TEmuladorTeste&) = delete;
    TEmuladorTeste& operator=(const TEmuladorTeste&) = delete;

    // Stops the process: from now on the concentrator does not answer.
    void Parar()
    {
#ifdef Q_OS_WIN
        if (FFabrica.state() == QAbstractSocket::ConnectedState) {
            FFabrica.write("parar\n");
            FFabrica.waitForBytesWritten(5000);
            QElapsedTimer relogio;
            relogio.start();
            while (!FFabrica.canReadLine() && FFabrica.state() == QAbstractSocket::ConnectedState &&
                   relogio.elapsed() < 15000)
                FFabrica.waitForReadyRead(200);
            FFabrica.close();
        }
#endif
        if (FProcesso.state() == QProcess::NotRunning)
            return;
        FProcesso.terminate();
        if (!FProcesso.waitForFinished(5000)) {
            FProcesso.kill();
            FProcesso.waitForFinished(5000);
        }
    }

    // One control line; the answer line without its line end.
    QString Controle(const QString& ALinha)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), FPortaControle);
        if (!socket.waitForConnected(5000))
            throw std::runtime_error("control port does not answer");
        socket.write(ALinha.toLatin1() + '\n');
        socket.waitForBytesWritten(5000);
        QByteArray resposta;
        QElapsedTimer relogio;
        relogio.start();
        while (!resposta.contains('\n') && relogio.elapsed() < 10000)
            if (socket.waitForReadyRead(200))
                resposta += socket.readAll();
        return QString::fromLatin1(resposta).trimmed();
    }

    quint16 PortaRede() const { return FPortaRede; }
    quint16 PortaControle() const { return FPortaControle; }

private:
#ifdef Q_OS_WIN
    // Under Wine the emulator is the Linux program, started and stopped by
    // tests/comum/fabrica_emulador.py, whose port scripts/test-windows gives in CBC_EMULADOR_FABRICA.
    // It stops when this connection ends.
    void IniciarPelaFabrica(const QStringList& AArgumentos)
    {
        FFabrica.connectToHost(QStringLiteral("127.0.0.1"), quint16(qEnvironmentVariableIntValue("CBC_EMULADOR_FABRICA")));
        if (!FFabrica.waitForConnected(5000))
            throw std::runtime_error("the emulator factory (CBC_EMULADOR_FABRICA) does not answer");
        // A serial device the test names (".../ttyS<n>") becomes the one that scripts/test-windows
        // made Wine's COM<n+1>: same name, in the folder CBC_EMULADOR_SERIAIS.
        QStringList argumentos = AArgumentos;
        for (qsizetype i = 1; i < argumentos.size(); ++i)
            if (argumentos.at(i - 1) == QStringLiteral("--serial"))
                argumentos[i] = qEnvironmentVariable("CBC_EMULADOR_SERIAIS") + u'/' + QFileInfo(argumentos.at(i)).fileName();
        FFabrica.write("iniciar " + argumentos.join(u'\t').toUtf8() + '\n');
        FFabrica.waitForBytesWritten(5000);
        QElapsedTimer relogio;
        relogio.start();
        while (!FFabrica.canReadLine() && relogio.elapsed() < 20000)
            FFabrica.waitForReadyRead(200);
        const QString linha = QString::fromLatin1(FFabrica.readLine()).trimmed();
        static const QRegularExpression pronto(QStringLiteral("^pronto rede=(\\d+) controle=(\\d+)$"));
        const auto m = pronto.match(linha);
        if (!m.hasMatch())
            throw std::runtime_error("cbc-emulador did not start: " + linha.toStdString());
        FPortaRede = m.captured(1).toUShort();
        FPortaControle = m.captured(2).toUShort();
        qputenv("CBC_EMULADOR_PORTA", QByteArray::number(FPortaRede));
    }

    QTcpSocket FFabrica;
#endif
    QProcess FProcesso;
    quint16 FPortaRede = 0;
    quint16 FPortaControle = 0;
};
