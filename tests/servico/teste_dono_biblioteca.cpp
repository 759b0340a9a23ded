// The engine with its command server over a real cbc-emulador and an embedded Firebird file:
// price changes from TCP clients and price queries as the window asks them, while the reader
// reads, all reach the vendor library on the reader's thread.
#include "comum/uBancoTeste.h"
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"
#include "servico/uDriverCaptura.h"
#include "servico/uMotor.h"
#include "settings/uLog.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

class TesteDonoBiblioteca : public QObject {
    Q_OBJECT

private slots:
    void chamadasNaThreadDoLeitor();
};

void TesteDonoBiblioteca::chamadasNaThreadDoLeitor()
{
    QTemporaryDir pasta;
    QVERIFY(pasta.isValid());
    TEmuladorTeste emulador;
    const QString banco = BancoTeste::Local(pasta.filePath(QStringLiteral("ganvo.fdb")));
    BancoTeste::CriarBanco(banco);
    DefinirArquivoLog(pasta.filePath(QStringLiteral("ganvo.log")));
    const auto semLog = qScopeGuard([] { DefinirArquivoLog(QString()); });

    TMotor motor(0);
    motor.DefinirArquivoFila(pasta.filePath(QStringLiteral("GanvoCBC.fila")));
    // With a history, every accepted change is also read back: one more library call each.
    motor.DefinirArquivoHistorico(pasta.filePath(QStringLiteral("GanvoCBC.precos")));
    motor.DefinirBanco(banco, QStringLiteral("SYSDBA"), BancoTeste::SenhaLocal());
    motor.DefinirIntervaloLeitura(20);
    motor.Opcoes().DefinirIniciarLeitura(true);
    const auto encerrar = qScopeGuard([&motor] { motor.Encerrar(); });
    motor.Iniciar();
    motor.DefinirModo(false);
    std::optional<bool> conectado;
    connect(&motor, &TMotor::ConexaoTentada, this,
            [&](bool AConectado, const QString&, bool) { conectado = AConectado; });
    motor.Conectar(QStringLiteral("127.0.0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(conectado.has_value(), 30000);
    QVERIFY(*conectado);

    const std::uint64_t antes = ChamadasForaDoDono();
    int consultas = 0;
    connect(&motor, &TMotor::PrecoConsultado, this, [&consultas](double) { ++consultas; });

    QTcpSocket cliente;
    cliente.connectToHost(QStringLiteral("127.0.0.1"), motor.Servidor().Porta());
    QVERIFY(cliente.waitForConnected(10000));
    const QStringList bicos{QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03")};
    for (int i = 0; i < 30; ++i) {
        const QString bico = bicos[i % bicos.size()];
        cliente.write(QStringLiteral("AlterarPreco|%1|%2,%3|3\n").arg(bico).arg(4 + i % 3).arg(100 + i).toLatin1());
        // The window's query goes in while the change is on its way.
        motor.ConsultarPreco(bico);
        QTRY_VERIFY_WITH_TIMEOUT(cliente.canReadLine(), 10000);
        QCOMPARE(cliente.readLine(), QByteArray("AlterarPreco:OK\r\n"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(consultas, 30, 10000);
    QCOMPARE(ChamadasForaDoDono(), antes);

#ifdef NDEBUG
    // The check itself sees a call from elsewhere (in a debug build it stops the program instead).
    if (const auto concentrador = Concentrador.Obter())
        static_cast<void>(concentrador->Conectado());
    QCOMPARE(ChamadasForaDoDono(), antes + 1);
#endif
}

int main(int argc, char** argv)
{
    TAplicacaoDriver aplicacao(argc, argv);
    TesteDonoBiblioteca teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "teste_dono_biblioteca.moc"
