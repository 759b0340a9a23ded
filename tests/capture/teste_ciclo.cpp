// The capture end to end, through the engine (reader and writer on their own threads): a real
// cbc-emulador, the stand-in library, an embedded Firebird file per test and the real
// activity log file.
#include "capture/uCaptura.h"
#include "capture/uGravacaoFila.h"
#include "servico/uDriverCaptura.h"
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "settings/uLog.h"
#include "comum/uBancoTeste.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcessEnvironment>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

const QString NaoSalvou = QStringLiteral("Não foi possível salvar registro de abastecimento.");

// A standard record with values set by the test, for the mapping alone.
struct TAbastecimentoFixo final : IAbastecimento {
    double Dinheiro = 0, Litros = 0, Preco = 0, Enc = 0;
    TDataHora DH = 0, Duracao = 0;
    QString Bico, Leitura;
    std::int32_t Reg = 0;
    QString Canal() const override { return Bico; }
    bool Checksum() const override { return true; }
    TDataHora DataHora() const override { return DH; }
    double Encerrante() const override { return Enc; }
    bool Integridade() const override { return true; }
    double PrecoUnitario() const override { return Preco; }
    std::int32_t Registro() const override { return Reg; }
    TDataHora Tempo() const override { return Duracao; }
    double TotalDinheiro() const override { return Dinheiro; }
    double TotalLitros() const override { return Litros; }
    bool Valor() const override { return true; }
    QString StringLeitura() const override { return Leitura; }
};

// A record as the reader leaves it in the queue, for tests that start from a queue with work.
TRegistroFila RegistroFila(int ARegistro, const QString& ABico = QStringLiteral("01"), double APreco = 5.0)
{
    TRegistroFila r;
    r.Registro = ARegistro;
    r.Bico = ABico;
    r.TotalDinheiro = 10.0;
    r.PrecoUnitario = APreco;
    r.TotalLitros = 2.0;
    r.Tempo = 65.0 / 86400;
    r.Data = DataParaValor(QDate(2026, 3, 5));
    r.Hora = r.Data + 10.5 / 24;
    r.Encerrante = 1000 + ARegistro;
    r.StringLeitura = QStringLiteral("FILA %1").arg(ARegistro);
    r.LidoEm = Agora();
    return r;
}

// One test's world: emulator, database file, log file and the driver (the engine not started:
// each test sets its switches first).
class TMundo {
public:
    explicit TMundo(const QStringList& AArgumentosEmulador = {}) : Emulador(AArgumentosEmulador)
    {
        if (!FDir.isValid())
            throw std::runtime_error("no temporary folder");
        ArquivoBanco = FDir.filePath(QStringLiteral("ganvo.fdb"));
        Banco = BancoTeste::Local(ArquivoBanco);
        BancoTeste::CriarBanco(Banco);
        ArquivoLog = FDir.filePath(QStringLiteral("ganvo.log"));
        DefinirArquivoLog(ArquivoLog);
        Driver = std::make_unique<TDriverCaptura>(Banco, QStringLiteral("SYSDBA"), BancoTeste::SenhaLocal());
        // The writer lets its attachment go soon after the queue empties, so the cases that
        // act on a database it holds no longer (the file moved away) find it so.
        Driver->Motor.DefinirConexaoOciosaMaxima(300);
    }
    ~TMundo()
    {
        Driver.reset();
        QSqlDatabase::removeDatabase(FNomeVerificacao);
        DefinirArquivoLog(QString());
    }

    // The engine started and the concentrator connected, as the operator's "Conectar" does.
    void Iniciar(int AIntervaloMs)
    {
        Driver->Iniciar(AIntervaloMs);
        if (!Driver->ConectarConcentrador())
            throw std::runtime_error("the concentrator did not connect");
    }

    QString Controle(const QString& ALinha)
    {
        const QString resposta = Emulador.Controle(ALinha);
        if (!resposta.startsWith(QStringLiteral("OK")))
            throw std::runtime_error(("emulador: " + resposta).toStdString());
        return resposta;
    }
    QJsonObject Estado() { return QJsonDocument::fromJson(Controle(QStringLiteral("estado")).mid(3).toUtf8()).object(); }
    int Incrementos() { return Estado().value(QStringLiteral("incrementos")).toInt(); }
    int Leituras() { return Estado().value(QStringLiteral("leituras")).toInt(); }
    int Fila() { return Estado().value(QStringLiteral("fila")).toInt(); }

    // The messages of the log, without their date and time.
    QStringList Log() const
    {
        QFile arquivo(ArquivoLog);
        if (!arquivo.open(QIODevice::ReadOnly))
            return {};
        QStringList mensagens;
        for (const QString& linha : QString::fromLatin1(arquivo.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            const int separador = linha.indexOf(QStringLiteral(" - "));
            mensagens << (separador < 0 ? linha : linha.mid(separador + 3));
        }
        return mensagens;
    }
    void ApagarLog() const { QFile::remove(ArquivoLog); }
    // The log without what idle ticks write (the empty record read as invalid).
    QStringList LogSemOcioso() const
    {
        QStringList log = Log();
        for (int i = log.size() - 1; i >= 0; --i)
            if (log[i] == QLatin1String("LerAbastecimento: Invalido") || log[i].startsWith(QString(15, u' '))) {
                log.removeAt(i);
                if (i > 0 && log[i - 1] == QLatin1String("Inicio LerAbastecimento"))
                    log.removeAt(--i);
            }
        return log;
    }

    // Rows of a query, each as column name -> value, through a connection of our own.
    QList<QVariantMap> Consulta(const QString& ASql)
    {
        QList<QVariantMap> linhas;
        {
            QSqlDatabase banco = Verificacao();
            QSqlQuery q(banco);
            if (!q.exec(ASql))
                throw std::runtime_error(q.lastError().text().toStdString());
            while (q.next()) {
                QVariantMap linha;
                for (int i = 0; i < q.record().count(); ++i)
                    linha.insert(q.record().fieldName(i), q.value(i));
                linhas << linha;
            }
            banco.commit();
            banco.close();
        }
        return linhas;
    }
    QList<QVariantMap> Linhas(const QString& AOnde = QString())
    {
        return Consulta(QStringLiteral("SELECT * FROM TPOSABASTECIMENTO %1 ORDER BY IDABASTECIMENTO").arg(AOnde));
    }
    // The counter's value for IDABASTECIMENTO; -1 while it has no row (the first ID is 0).
    int Contador()
    {
        const auto linhas = Consulta(QStringLiteral("SELECT VALOR FROM GAUTOINC WHERE TABELA = 'TPOSABASTECIMENTO' "
                                                    "AND CAMPO = 'IDABASTECIMENTO' AND CODEMPRESA = 1"));
        return linhas.isEmpty() ? -1 : linhas[0].value(QStringLiteral("VALOR")).toInt();
    }
    void Executar(const QString& ASql)
    {
        QSqlDatabase banco = Verificacao();
        QSqlQuery q(banco);
        if (!q.exec(ASql)) {
            const QString erro = q.lastError().text();
            banco.rollback();
            banco.close();
            throw std::runtime_error(erro.toStdString());
        }
        const bool confirmado = banco.commit();
        const QString erro = banco.lastError().text();
        banco.close();
        if (!confirmado)
            throw std::runtime_error(erro.toStdString());
    }
    // A change of the table's metadata: refused while the writer's connection uses the table,
    // so tried until it goes through.
    bool ExecutarMetadados(const QString& ASql)
    {
        QString ultimo;
        bool feito = false;
        // The condition is asked once more after it held: done once only.
        Driver->RodarAte(
            [&] {
                try {
                    if (!feito)
                        Executar(ASql);
                    feito = true;
                } catch (const std::exception& erro) {
                    ultimo = QString::fromUtf8(erro.what());
                }
                return feito;
            },
            30000);
        if (!feito)
            qWarning("%s: %s", qPrintable(ASql), qPrintable(ultimo));
        return feito;
    }

    QTemporaryDir FDir;
    TEmuladorTeste Emulador;
    QString ArquivoBanco;  // the file
    QString Banco;         // where a connection finds it
    QString ArquivoLog;
    std::unique_ptr<TDriverCaptura> Driver;

private:
    QSqlDatabase Verificacao()
    {
        QSqlDatabase banco = QSqlDatabase::contains(FNomeVerificacao)
                                 ? QSqlDatabase::database(FNomeVerificacao, false)
                                 : QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), FNomeVerificacao);
        banco.setDatabaseName(Banco);
        banco.setUserName(QStringLiteral("SYSDBA"));
        banco.setPassword(BancoTeste::SenhaLocal());
        if (!banco.open())
            throw std::runtime_error(banco.lastError().text().toStdString());
        banco.transaction();
        return banco;
    }
    const QString FNomeVerificacao = QStringLiteral("verificacao");
};

// Runs the event loop for a while whatever happens (ticks and stores meanwhile).
void Esperar(TDriverCaptura& ADriver, int AMs)
{
    ADriver.RodarAte([] { return false; }, AMs);
}

}  // namespace

class TesteCiclo : public QObject {
    Q_OBJECT

private slots:
    void init() { TConfiguracaoRegional::Definir(TConfiguracaoRegional::Brasil()); }

    void mapeamento_data();
    void mapeamento();
    void precoZeroComCalculoEErro();

    void padraoGravaComOMapeamento();
    void padraoInvalido_data();
    void padraoInvalido();
    void identificadoGravaEtiquetasSemIncrementar();
    void identificadoComHoraIlegivel();
    void leituraDesligada();
    void ponteiroAposEnfileirar_data();
    void ponteiroAposEnfileirar();
    void registroRecusadoFicaRetido_data();
    void registroRecusadoFicaRetido();
    void registroRecusadoSozinhoFicaPendente_data();
    void registroRecusadoSozinhoFicaPendente();
    void bancoRecusaTudoNadaFicaRetido_data();
    void bancoRecusaTudoNadaFicaRetido();
    void bancoVoltaNoMeioDaPassagem();
    void bancoForaNadaSePerde_data();
    void bancoForaNadaSePerde();
    void identificadoRetidoNaMemoriaGuardadoAoEncerrar();
    void identificadoFilaQueRecusaPassaParaReserva();
    void cabecaDanificadaPuladaPorTecnico_data();
    void cabecaDanificadaPuladaPorTecnico();
    void enlaceFechadoDuranteAGravacao_data();
    void enlaceFechadoDuranteAGravacao();
    void gravacaoNaoEsperaOLeitor_data();
    void gravacaoNaoEsperaOLeitor();

    void encerranteQuebradoAvisado_data();
    void encerranteQuebradoAvisado();
    void conferirEncerrantes_data();
    void conferirEncerrantes();
    void conferirUsoErrado_data();
    void conferirUsoErrado();
    void contarFila();
};

void TesteCiclo::mapeamento_data()
{
    QTest::addColumn<QChar>("separador");
    QTest::addColumn<bool>("calcular");
    QTest::addColumn<double>("tempo");
    QTest::addColumn<double>("litros");
    QTest::addColumn<QString>("tempoTexto");
    QTest::addColumn<QString>("horaTexto");

    const double umMinutoCinco = 65.0 / 86400;
    QTest::newRow("calculado") << QChar(u':') << true << umMinutoCinco << 10.0 << "00:01:05" << "14:07";
    QTest::newRow("do registro") << QChar(u':') << false << umMinutoCinco << 9.95 << "00:01:05" << "14:07";
    QTest::newRow("mais de um dia") << QChar(u':') << false << 2 + umMinutoCinco << 9.95 << "00:01:05" << "14:07";
    QTest::newRow("separador ponto") << QChar(u'.') << false << umMinutoCinco << 9.95 << "00.01.05" << "14.07";
}

void TesteCiclo::mapeamento()
{
    QFETCH(QChar, separador);
    QFETCH(bool, calcular);
    QFETCH(double, tempo);
    QFETCH(double, litros);
    QFETCH(QString, tempoTexto);
    QFETCH(QString, horaTexto);
    TConfiguracaoRegional regional = TConfiguracaoRegional::Brasil();
    regional.SeparadorHora = separador;
    TConfiguracaoRegional::Definir(regional);

    TAbastecimentoFixo a;
    a.Dinheiro = 50.00;
    a.Preco = 5.00;
    a.Litros = 9.95;
    a.Duracao = tempo;
    a.DH = DataParaValor(QDate(2026, 3, 3)) + (14 * 3600 + 7 * 60 + 30) / 86400.0;
    const TLinhaAbastecimento l = MapearAbastecimento(a, calcular, 123.5);
    QCOMPARE(l.CodEmpresa, 1);
    QCOMPARE(l.TotalLitros, litros);
    QCOMPARE(l.TempoAbastec, tempoTexto);
    QCOMPARE(ValorParaData(l.Data), QDate(2026, 3, 3));
    QCOMPARE(l.Data, std::trunc(l.Data));
    QCOMPARE(l.Hora, horaTexto);
    QCOMPARE(l.Status, QStringLiteral("P"));
    QCOMPARE(l.DataHoraSistema, 123.5);
    QVERIFY(!l.ComIdentificacao);
}

void TesteCiclo::precoZeroComCalculoEErro()
{
    TAbastecimentoFixo a;
    a.Dinheiro = 50.00;
    a.Litros = 9.95;
    QVERIFY_THROWS_EXCEPTION(EErro, MapearAbastecimento(a, true));
    QCOMPARE(MapearAbastecimento(a, false).TotalLitros, 9.95);
}


void TesteCiclo::padraoGravaComOMapeamento()
{
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirMoverPonteiro(true);
    d.Opcoes().DefinirCalcularLitros(true);
    // Which thread reaches each named point: reading and storing never share one.
    QMutex mutex;
    QHash<QString, QString> threads;
    d.Motor.DefinirPontoTeste([&](const char* APonto) {
        const QMutexLocker trava(&mutex);
        threads.insert(QString::fromLatin1(APonto), QThread::currentThread()->objectName());
    });
    // The lamp's colours and, as -1, each record reported stored, in the order they arrived.
    std::vector<int> eventos;
    d.Lampada.AoPintar = [&](TCorLampada c) { eventos.push_back(static_cast<int>(c)); };
    QObject::connect(&d.Motor, &TMotor::Gravado, &d.Motor, [&] { eventos.push_back(-1); });

    m.Controle(QStringLiteral("abastecimento bico=01 total=50.00 preco=5.00 litros=9.95 tempo=00:01:05 "
                              "data=03/03/2026 hora=14:07 registro=7 encerrante=1234.5 leitura=LEITURA%207"));
    const TDataHora antes = Agora();
    m.Iniciar(200);
    QVERIFY2(d.RodarAte([&] { return m.Incrementos() == 1; }), qPrintable(d.Erros.Mensagens.join(u'|')));
    const TDataHora depois = Agora();
    // "Calcular litros" is read when the row is built, by the writer: changed once it is stored.
    QVERIFY2(d.RodarAte([&] { return m.Linhas().size() == 1; }), qPrintable(d.Erros.Mensagens.join(u'|')));

    d.Opcoes().DefinirCalcularLitros(false);
    m.Controle(QStringLiteral("abastecimento bico=02 total=50.00 preco=5.00 litros=9.95 registro=8"));
    QVERIFY(d.RodarAte([&] { return m.Incrementos() == 2 && m.Linhas().size() == 2; }));
    QVERIFY(d.RodarAte([&] { return d.Motor.Gravados() == 2 && d.Lampada.Atual() == TCorLampada::Cinza; }));
    Esperar(d, 400);
    QVERIFY(d.Erros.Mensagens.isEmpty());

    const auto linhas = m.Linhas();
    QCOMPARE(linhas.size(), 2);
    const QVariantMap& r = linhas[0];
    QCOMPARE(r[QStringLiteral("IDABASTECIMENTO")].toInt(), 0);  // no counter row yet: the first ID is 0
    QCOMPARE(r[QStringLiteral("CODEMPRESA")].toInt(), 1);
    QCOMPARE(r[QStringLiteral("TOTALDINHEIRO")].toDouble(), 50.0);
    QCOMPARE(r[QStringLiteral("TOTALLITROS")].toDouble(), 10.0);
    QCOMPARE(r[QStringLiteral("PRECOPORLITRO")].toDouble(), 5.0);
    QCOMPARE(r[QStringLiteral("TEMPOABASTEC")].toString(), QStringLiteral("00:01:05"));
    QCOMPARE(r[QStringLiteral("DATA")].toDate(), QDate(2026, 3, 3));
    QCOMPARE(r[QStringLiteral("HORA")].toString(), QStringLiteral("14:07"));
    QCOMPARE(r[QStringLiteral("STRINGLEITURA")].toString(), QStringLiteral("LEITURA 7"));
    QCOMPARE(r[QStringLiteral("REGISTRO")].toInt(), 7);
    QCOMPARE(r[QStringLiteral("ENCERRANTE")].toDouble(), 1234.5);
    QCOMPARE(r[QStringLiteral("NRBICO")].toString(), QStringLiteral("01"));
    // DATAHORASISTEMA is when the record was read, not when the row was written.
    const TDataHora sistema = DataHoraParaValor(r[QStringLiteral("DATAHORASISTEMA")].toDateTime());
    QVERIFY(sistema >= antes - 1.0 / 86400 && sistema <= depois + 1.0 / 86400);
    // CHAR(1) comes back blank-padded to the width the driver's UTF-8 connection gives it.
    QCOMPARE(r[QStringLiteral("STATUS")].toString().trimmed(), QStringLiteral("P"));
    QVERIFY(r[QStringLiteral("FRENTISTA")].isNull());
    QVERIFY(r[QStringLiteral("CLIENTE")].isNull());
    QCOMPARE(linhas[1][QStringLiteral("IDABASTECIMENTO")].toInt(), 1);
    QCOMPARE(linhas[1][QStringLiteral("TOTALLITROS")].toDouble(), 9.95);
    QCOMPARE(linhas[1][QStringLiteral("REGISTRO")].toInt(), 8);
    QCOMPARE(m.Contador(), 1);

    // Each valid record: its two lines, in order; idle ticks log the empty record as invalid;
    // a store that goes well writes nothing.
    const QStringList log = m.Log();
    const int valido = log.indexOf(QStringLiteral("LerAbastecimento: Valido"));
    QVERIFY(valido > 0);
    QCOMPARE(log[valido - 1], QStringLiteral("Inicio LerAbastecimento"));
    QCOMPARE(log.count(QStringLiteral("LerAbastecimento: Valido")), 2);
    for (const QString& linha : log)
        QVERIFY2(linha == QLatin1String("Inicio LerAbastecimento") || linha.startsWith(QLatin1String("LerAbastecimento: "))
                     || linha.startsWith(QString(15, u' ')),
                 qPrintable(linha));

    // Read, queued and moved past on the reader's thread; stored on the writer's.
    QCOMPARE(threads.value(QStringLiteral("lido")), QStringLiteral("Leitor"));
    QCOMPARE(threads.value(QStringLiteral("enfileirado")), QStringLiteral("Leitor"));
    QCOMPARE(threads.value(QStringLiteral("incrementado")), QStringLiteral("Leitor"));
    QCOMPARE(threads.value(QStringLiteral("codigo")), QStringLiteral("Gravador"));
    QCOMPARE(threads.value(QStringLiteral("inserido")), QStringLiteral("Gravador"));
    QCOMPARE(threads.value(QStringLiteral("gravado")), QStringLiteral("Gravador"));

    // The reader paints yellow while it reads and the writer lime while it stores, side by
    // side: yellow comes before the first lime, lime before the first record stored, grey
    // after the last one, and the lamp rests grey.
    const auto posicao = [&](int AEvento) { return std::find(eventos.begin(), eventos.end(), AEvento) - eventos.begin(); };
    const auto amarelo = posicao(static_cast<int>(TCorLampada::Amarelo));
    const auto lima = posicao(static_cast<int>(TCorLampada::Lima));
    const auto primeiroGravado = posicao(-1);
    QVERIFY(amarelo < lima);
    QVERIFY(lima < primeiroGravado);
    QCOMPARE(int(std::count(eventos.begin(), eventos.end(), -1)), 2);
    const auto ultimoGravado = eventos.rend() - std::find(eventos.rbegin(), eventos.rend(), -1) - 1;
    QVERIFY(std::find(eventos.begin() + ultimoGravado, eventos.end(), static_cast<int>(TCorLampada::Cinza)) != eventos.end());
    QVERIFY(d.RodarAte([&] { return d.Lampada.Atual() == TCorLampada::Cinza; }));
}

void TesteCiclo::padraoInvalido_data()
{
    QTest::addColumn<QString>("bandeira");
    QTest::newRow("valor") << "valido=0";
    QTest::newRow("integridade") << "integridade=0";
    QTest::newRow("checksum") << "checksum=0";
}

void TesteCiclo::padraoInvalido()
{
    QFETCH(QString, bandeira);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirMoverPonteiro(true);
    m.Controle(QStringLiteral("abastecimento leitura=REGISTRO%20RUIM ") + bandeira);
    // The link's opening reads at once; the next tick is 5 s away.
    d.Lampada.Cores.clear();
    m.Iniciar(5000);
    QVERIFY(d.RodarAte([&] { return m.Log().size() >= 3 && d.Lampada.Cores.size() >= 4; }));
    Esperar(d, 300);

    QCOMPARE(m.Log(), (QStringList{QStringLiteral("Inicio LerAbastecimento"), QStringLiteral("LerAbastecimento: Invalido"),
                                   QStringLiteral("               REGISTRO RUIM")}));
    QVERIFY(m.Linhas().isEmpty());
    QVERIFY(d.Fila->EmEspera().isEmpty());
    QCOMPARE(m.Incrementos(), 0);
    // One tick: grey, yellow, grey for the invalid record, grey at its end; nothing to store.
    QCOMPARE(d.Lampada.Cores, (std::vector<TCorLampada>{TCorLampada::Cinza, TCorLampada::Amarelo, TCorLampada::Cinza,
                                                         TCorLampada::Cinza}));
    QVERIFY(d.Erros.Mensagens.isEmpty());
}

void TesteCiclo::identificadoGravaEtiquetasSemIncrementar()
{
    // "leitura": the emulator drops a valid record once read, so each is stored once.
    TMundo m({QStringLiteral("--avanco"), QStringLiteral("leitura")});
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIdentVend(true);
    d.Opcoes().DefinirMoverPonteiro(true);  // has no effect on the identified reader
    m.Controle(QStringLiteral("abastecimento bico=03 total=30.00 preco=6.00 litros=5.01 tempo=00:02:10 data=04/03/2026 "
                              "hora=09:15 registro=21 encerrante=7777 encerrante_inicial=1000.5 encerrante_final=1005.5 "
                              "tag1=FRENT01 tag2=CLIENTE02 leitura=PAF%20X"));
    m.Controle(QStringLiteral("abastecimento registro=22 valido=0"));
    m.Iniciar(100);
    QVERIFY2(d.RodarAte([&] { return m.Linhas().size() == 1; }), qPrintable(d.Erros.Mensagens.join(u'|')));
    QVERIFY(d.RodarAte([&] { return m.Leituras() >= 4; }));
    Esperar(d, 300);

    const auto linhas = m.Linhas();
    QCOMPARE(linhas.size(), 1);
    const QVariantMap& r = linhas[0];
    QCOMPARE(r[QStringLiteral("ENCERRANTE")].toDouble(), 1000.5);
    QCOMPARE(r[QStringLiteral("FRENTISTA")].toString(), QStringLiteral("FRENT01"));
    QCOMPARE(r[QStringLiteral("CLIENTE")].toString(), QStringLiteral("CLIENTE02"));
    QCOMPARE(r[QStringLiteral("NRBICO")].toString(), QStringLiteral("03"));
    QCOMPARE(r[QStringLiteral("DATA")].toDate(), QDate(2026, 3, 4));
    QCOMPARE(r[QStringLiteral("HORA")].toString(), QStringLiteral("09:15"));
    QCOMPARE(r[QStringLiteral("TEMPOABASTEC")].toString(), QStringLiteral("00:02:10"));
    QCOMPARE(r[QStringLiteral("TOTALLITROS")].toDouble(), 5.01);
    QCOMPARE(r[QStringLiteral("REGISTRO")].toInt(), 21);
    QCOMPARE(r[QStringLiteral("STRINGLEITURA")].toString(), QStringLiteral("PAF X"));
    QCOMPARE(r[QStringLiteral("STATUS")].toString().trimmed(), QStringLiteral("P"));
    QCOMPARE(m.Incrementos(), 0);
    // The invalid record after it is still there: it was read, not stored, not skipped.
    QCOMPARE(m.Fila(), 1);
    QVERIFY(d.Fila->EmEspera().isEmpty());
    QVERIFY(m.Log().isEmpty());
    QVERIFY(d.Erros.Mensagens.isEmpty());
}

void TesteCiclo::identificadoComHoraIlegivel()
{
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIdentVend(true);
    TDadosAbastecimentoPAF r{};
    r.Valor = r.Integridade = r.Checksum = 1;
    r.TotalDinheiro = 100000;
    r.PrecoUnitario = 50000;
    r.TotalLitros = 2;
    r.Tempo.Definir("00:01:00");
    r.CodBico.Definir("01");
    r.Data.Definir("03/03/2026");
    r.Hora.Definir("");
    m.Controle(QStringLiteral("bruto paf ")
               + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(&r), sizeof r).toHex()));
    // The error leaves the reader's tick for the operator's box, and the record (never
    // queued, never moved past) fails again at each tick: the reader goes on.
    m.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return d.Erros.Mensagens.size() >= 2; }, 15000));
    QVERIFY2(!d.Erros.Mensagens[0].isEmpty(), "the read's own error");
    QCOMPARE(d.Erros.Mensagens.count(d.Erros.Mensagens[0]), d.Erros.Mensagens.size());
    QVERIFY(d.Motor.Conectado());
    QVERIFY(m.Log().isEmpty());
    QVERIFY(m.Linhas().isEmpty());
    QVERIFY(d.Fila->EmEspera().isEmpty());
    QCOMPARE(m.Fila(), 1);
}

void TesteCiclo::leituraDesligada()
{
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIniciarLeitura(false);
    m.Controle(QStringLiteral("abastecimento registro=5"));
    m.Iniciar(100);
    // The ticks go on, each one grey then yellow, and nothing is read.
    const auto amarelos = [&] { return std::count(d.Lampada.Cores.begin(), d.Lampada.Cores.end(), TCorLampada::Amarelo); };
    QVERIFY(d.RodarAte([&] { return amarelos() >= 3; }));
    QVERIFY(d.RodarAte([&] { return d.Lampada.Atual() == TCorLampada::Amarelo; }));
    for (std::size_t i = 0; i < d.Lampada.Cores.size(); ++i) {
        QVERIFY(d.Lampada.Cores[i] == TCorLampada::Cinza || d.Lampada.Cores[i] == TCorLampada::Amarelo);
        if (d.Lampada.Cores[i] == TCorLampada::Amarelo)
            QVERIFY(i > 0 && d.Lampada.Cores[i - 1] == TCorLampada::Cinza);
    }
    QVERIFY(d.Motor.Conectado());
    QCOMPARE(m.Leituras(), 0);
    QCOMPARE(m.Fila(), 1);
    QVERIFY(m.Log().isEmpty());
    QVERIFY(m.Linhas().isEmpty());
    QVERIFY(d.Fila->EmEspera().isEmpty());
    QVERIFY(d.Erros.Mensagens.isEmpty());
    // The database was asked whether it answers as the link opened, and with nothing to store
    // the writer's connection is closed again.
    // The lamp starts grey, so the look must be seen first: on a busy machine the attach can
    // take longer than the ticks above.
    const auto limas = [&] { return std::count(d.LampadaBanco.Cores.begin(), d.LampadaBanco.Cores.end(), TCorLampada::Lima); };
    QVERIFY(d.RodarAte([&] { return limas() >= 1 && d.LampadaBanco.Atual() == TCorLampada::Cinza; }));
    QCOMPARE(int(limas()), 1);

    // Switched on again (read at every tick), the record is read and stored.
    d.Opcoes().DefinirIniciarLeitura(true);
    QVERIFY(d.RodarAte([&] { return m.Linhas().size() == 1; }));
    QCOMPARE(m.Linhas()[0][QStringLiteral("REGISTRO")].toInt(), 5);
}

void TesteCiclo::ponteiroAposEnfileirar_data()
{
    QTest::addColumn<int>("caso");
    QTest::newRow("ID já tomado") << 0;
    QTest::newRow("linha recusada") << 1;
    QTest::newRow("banco parado") << 2;
}

void TesteCiclo::ponteiroAposEnfileirar()
{
    // The concentrator moves past a record once the queue holds it, whatever becomes of its
    // row: the queue is what keeps it, not the business database.
    QFETCH(int, caso);
    enum { IdTomado, Recusada, Parado };
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirMoverPonteiro(true);
    d.Motor.DefinirEsperaMaxima(1000);
    // Between the queue's commit and the move: the record is in the file, the pointer not moved.
    std::atomic<int> naFila{-1};
    std::atomic<int> incrementosAntes{-1};
    const QString arquivoFila = d.ArquivoFila;
    d.Motor.DefinirPontoTeste([&](const char* APonto) {
        if (std::strcmp(APonto, "enfileirado") != 0 || naFila >= 0)
            return;
        TFilaAbastecimentos fila(arquivoFila);
        const auto espera = fila.EmEspera();
        naFila = espera.size() == 1 && espera[0].Registro == 31 && espera[0].Estado == QLatin1String("pendente") ? 1 : 0;
        incrementosAntes = m.Incrementos();
    });
    if (caso == IdTomado) {
        // The next ID (0: no counter row yet) is someone else's already.
        m.Executar(QStringLiteral("INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, REGISTRO) VALUES (0, 1, 999)"));
    } else if (caso == Recusada) {
        QVERIFY(m.ExecutarMetadados(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO ADD CONSTRAINT CK_TESTE CHECK (REGISTRO <> 31)")));
    }
    m.Iniciar(100);
    const QString fora = m.ArquivoBanco + QStringLiteral(".fora");
    if (caso == Parado) {
        // Moved away once the writer, having found the database there as the link opened,
        // has closed it again.
        QVERIFY(d.RodarAte([&] { return d.LampadaBanco.Atual() == TCorLampada::Cinza && !d.LampadaBanco.Cores.empty(); }));
        QVERIFY(QFile::rename(m.ArquivoBanco, fora));
    }
    m.ApagarLog();
    m.Controle(QStringLiteral("abastecimento registro=31 total=20.00 preco=5.00"));

    QVERIFY(d.RodarAte([&] { return m.Incrementos() == 1; }));
    QCOMPARE(naFila.load(), 1);
    QCOMPARE(incrementosAntes.load(), 0);
    QCOMPARE(m.Fila(), 0);

    if (caso == IdTomado) {
        // The ID is walked past, and the row stored under the next one at once.
        QVERIFY(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 31")).size() == 1; }));
        QCOMPARE(m.Linhas(QStringLiteral("WHERE REGISTRO = 31"))[0][QStringLiteral("IDABASTECIMENTO")].toInt(), 1);
        QCOMPARE(m.Contador(), 1);
        QVERIFY(d.Erros.Mensagens.isEmpty());
    } else if (caso == Recusada) {
        // Tried again after a wait, told once; its ID kept. The attempt is counted in the queue
        // before its log line is written.
        QVERIFY(d.RodarAte([&] {
            const auto espera = d.Fila->EmEspera();
            return espera.size() == 1 && espera[0].Tentativas >= 2
                   && m.LogSemOcioso().count(QStringLiteral("LerAbastecimento/Post: ") + espera[0].Erro) >= 2;
        }));
        const auto espera = d.Fila->EmEspera();
        QCOMPARE(espera[0].Estado, QStringLiteral("pendente"));
        QCOMPARE(espera[0].IdAbastecimento.value_or(-1), 0);
        QCOMPARE(d.Erros.Mensagens, QStringList{NaoSalvou});
        const QStringList log = m.LogSemOcioso();
        QCOMPARE(log.mid(0, 2), (QStringList{QStringLiteral("Inicio LerAbastecimento"), QStringLiteral("LerAbastecimento: Valido")}));
        QVERIFY2(log.count(QStringLiteral("LerAbastecimento/Post: ") + espera[0].Erro) >= 2, qPrintable(log.join(u'\n')));
        QVERIFY(m.Linhas(QStringLiteral("WHERE REGISTRO = 31")).isEmpty());
        QVERIFY(m.ExecutarMetadados(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO DROP CONSTRAINT CK_TESTE")));
    } else {
        // Not the row's fault: not counted, no ID taken, told once.
        QVERIFY(d.RodarAte([&] { return !d.Erros.Mensagens.isEmpty(); }));
        Esperar(d, 2500);
        QCOMPARE(d.Erros.Mensagens.size(), 1);
        const auto espera = d.Fila->EmEspera();
        QCOMPARE(espera.size(), 1);
        QCOMPARE(espera[0].Estado, QStringLiteral("pendente"));
        QCOMPARE(espera[0].Tentativas, 0);
        QVERIFY(!espera[0].IdAbastecimento);
        const QStringList log = m.LogSemOcioso();
        QCOMPARE(log.mid(0, 2), (QStringList{QStringLiteral("Inicio LerAbastecimento"), QStringLiteral("LerAbastecimento: Valido")}));
        // The reason the database could not be opened, as the reader's form of the record says it.
        const bool motivo = std::any_of(log.begin() + 2, log.end(), [](const QString& ALinha) {
            return ALinha.startsWith(QLatin1String("LerAbastecimento: ")) && ALinha.size() > 18;
        });
        QVERIFY2(motivo, qPrintable(log.join(u'\n')));
        QVERIFY(QFile::rename(fora, m.ArquivoBanco));
    }

    // Stored from the queue without anyone acting, once.
    QVERIFY(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 31")).size() == 1; }));
    QVERIFY(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }));
    Esperar(d, 300);
    const auto linhas = m.Linhas(QStringLiteral("WHERE REGISTRO = 31"));
    QCOMPARE(linhas.size(), 1);
    QCOMPARE(linhas[0][QStringLiteral("TOTALDINHEIRO")].toDouble(), 20.0);
    // One ID for the record, however often it was tried (and one walked past when taken).
    QCOMPARE(m.Contador(), caso == IdTomado ? 1 : 0);
    QCOMPARE(m.Incrementos(), 1);
}

void TesteCiclo::registroRecusadoFicaRetido_data()
{
    QTest::addColumn<bool>("restricao");
    QTest::newRow("preço zero com cálculo de litros") << false;
    QTest::newRow("restrição do banco") << true;
}

void TesteCiclo::registroRecusadoFicaRetido()
{
    // A row the database refuses while the next one stores is that row's fault: set aside at
    // once, and the rest goes on.
    QFETCH(bool, restricao);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirCalcularLitros(!restricao);
    if (restricao)
        QVERIFY(m.ExecutarMetadados(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO ADD CONSTRAINT CK_TESTE CHECK (REGISTRO <> 40)")));
    // Both in the queue before the writer looks, as read in one tick.
    d.Fila->Enfileirar(RegistroFila(40, QStringLiteral("07"), restricao ? 5.0 : 0.0));
    d.Fila->Enfileirar(RegistroFila(41));
    QStringList retidos;
    QObject::connect(&d.Motor, &TMotor::RegistroRetido, &d.Motor, [&](const QString& ATexto) { retidos << ATexto; });
    m.Iniciar(100);

    QVERIFY2(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 41")).size() == 1; }),
             qPrintable(d.Erros.Mensagens.join(u'|')));
    QVERIFY(d.RodarAte([&] { return !retidos.isEmpty(); }));
    QVERIFY(m.Linhas(QStringLiteral("WHERE REGISTRO = 40")).isEmpty());
    const auto espera = d.Fila->EmEspera();
    QCOMPARE(espera.size(), 1);
    QCOMPARE(espera[0].Registro, 40);
    QCOMPARE(espera[0].Estado, QStringLiteral("retido"));
    QVERIFY(espera[0].Tentativas >= 1);
    QVERIFY(!espera[0].Erro.isEmpty());
    // A row that cannot be built takes no ID; a refused INSERT keeps the one it had.
    QCOMPARE(bool(espera[0].IdAbastecimento), restricao);
    const QString linhaRetido = QStringLiteral("Abastecimento retido na fila: registro 40, bico 07: ") + espera[0].Erro;
    QVERIFY2(m.Log().count(linhaRetido) == 1, qPrintable(m.Log().join(u'\n')));
    QCOMPARE(retidos, QStringList{linhaRetido});
    // Told by the tray's balloon, not by an error box.
    QVERIFY2(d.Erros.Mensagens.isEmpty(), qPrintable(d.Erros.Mensagens.join(u'|')));
    QCOMPARE(m.Log().contains(QStringLiteral("LerAbastecimento/Post: ") + espera[0].Erro), true);

    // Mended (the price switch off, the constraint gone) and put back in line: stored once.
    d.Opcoes().DefinirCalcularLitros(false);
    if (restricao)
        QVERIFY(m.ExecutarMetadados(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO DROP CONSTRAINT CK_TESTE")));
    // The installer's tool sees it and puts it back, beside the running engine.
    const QString ferramenta = QCoreApplication::applicationDirPath() + QStringLiteral("/ganvo-fila");
    const QString arquivoFila = d.Fila->Arquivo();
    const auto lista = BancoTeste::Executar(ferramenta, {QStringLiteral("--arquivo"), arquivoFila, QStringLiteral("listar")});
    QCOMPARE(lista.Codigo, 0);
    const QList<QByteArray> linhasJson = lista.Saida.trimmed().split('\n');
    QCOMPARE(linhasJson.size(), 1);
    const QJsonObject retido = QJsonDocument::fromJson(linhasJson[0]).object();
    QCOMPARE(retido.value(QStringLiteral("registro")).toInt(), 40);
    QCOMPARE(retido.value(QStringLiteral("bico")).toString(), QStringLiteral("07"));
    QCOMPARE(retido.value(QStringLiteral("estado")).toString(), QStringLiteral("retido"));
    QCOMPARE(retido.value(QStringLiteral("erro")).toString(), espera[0].Erro);
    QCOMPARE(retido.value(QStringLiteral("tentativas")).toInt(), espera[0].Tentativas);
    // What the uninstaller asks before removing the queue: the set-aside record counts.
    const auto contagem = BancoTeste::Executar(ferramenta, {QStringLiteral("--arquivo"), arquivoFila, QStringLiteral("contar")});
    QCOMPARE(contagem.Codigo, 0);
    QCOMPARE(contagem.Saida.trimmed(), QByteArray("1"));
    const auto reenvio = BancoTeste::Executar(ferramenta, {QStringLiteral("--arquivo"), arquivoFila, QStringLiteral("reenviar")});
    QCOMPARE(reenvio.Codigo, 0);
    QVERIFY(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 40")).size() == 1; }));
    QVERIFY(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }));
    Esperar(d, 300);
    QCOMPARE(m.Linhas().size(), 2);
    const QVariantMap linha40 = m.Linhas(QStringLiteral("WHERE REGISTRO = 40"))[0];
    if (restricao)
        QCOMPARE(linha40[QStringLiteral("IDABASTECIMENTO")].toInt(), *espera[0].IdAbastecimento);
    // Two records, two IDs.
    QCOMPARE(m.Contador(), 1);
    QCOMPARE(retidos.size(), 1);
}

void TesteCiclo::registroRecusadoSozinhoFicaPendente_data()
{
    registroRecusadoFicaRetido_data();
}

void TesteCiclo::registroRecusadoSozinhoFicaPendente()
{
    // With no other record to tell by, a refusal may be the database's: the row stays pending
    // and is tried again after a wait, told once, never set aside.
    QFETCH(bool, restricao);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Motor.DefinirEsperaMaxima(1000);
    d.Opcoes().DefinirCalcularLitros(!restricao);
    if (restricao)
        QVERIFY(m.ExecutarMetadados(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO ADD CONSTRAINT CK_TESTE CHECK (REGISTRO <> 40)")));
    QStringList retidos;
    QObject::connect(&d.Motor, &TMotor::RegistroRetido, &d.Motor, [&](const QString& ATexto) { retidos << ATexto; });
    m.Iniciar(100);
    d.Fila->Enfileirar(RegistroFila(40, QStringLiteral("07"), restricao ? 5.0 : 0.0));

    QVERIFY(d.RodarAte([&] {
        const auto espera = d.Fila->EmEspera();
        return espera.size() == 1 && espera[0].Tentativas >= 3;
    }));
    const auto espera = d.Fila->EmEspera();
    QCOMPARE(espera[0].Estado, QStringLiteral("pendente"));
    QCOMPARE(bool(espera[0].IdAbastecimento), restricao);
    QCOMPARE(d.Erros.Mensagens, QStringList{restricao ? NaoSalvou : espera[0].Erro});
    QVERIFY(retidos.isEmpty());
    for (const QString& linha : m.Log())
        QVERIFY2(!linha.startsWith(QLatin1String("Abastecimento retido")), qPrintable(linha));
    QVERIFY(m.Linhas().isEmpty());

    // Mended: stored by itself, under the ID it kept.
    d.Opcoes().DefinirCalcularLitros(false);
    if (restricao)
        QVERIFY(m.ExecutarMetadados(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO DROP CONSTRAINT CK_TESTE")));
    QVERIFY(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }));
    const auto linhas = m.Linhas();
    QCOMPARE(linhas.size(), 1);
    QCOMPARE(linhas[0][QStringLiteral("REGISTRO")].toInt(), 40);
    QCOMPARE(linhas[0][QStringLiteral("IDABASTECIMENTO")].toInt(), 0);
    QCOMPARE(m.Contador(), 0);
    QVERIFY(retidos.isEmpty());
}

void TesteCiclo::bancoRecusaTudoNadaFicaRetido_data()
{
    QTest::addColumn<QStringList>("causa");
    QTest::addColumn<QStringList>("remedio");
    QTest::newRow("gatilho que recusa todo INSERT")
        << QStringList{QStringLiteral("CREATE EXCEPTION E_TESTE 'recusado pelo gatilho'"),
                       QStringLiteral("CREATE TRIGGER T_TESTE FOR TPOSABASTECIMENTO BEFORE INSERT AS BEGIN "
                                      "EXCEPTION E_TESTE; END")}
        << QStringList{QStringLiteral("DROP TRIGGER T_TESTE")};
    QTest::newRow("coluna NOT NULL nova")
        << QStringList{QStringLiteral("ALTER TABLE TPOSABASTECIMENTO ADD OBRIGATORIA INTEGER NOT NULL")}
        << QStringList{QStringLiteral("ALTER TABLE TPOSABASTECIMENTO DROP OBRIGATORIA")};
}

void TesteCiclo::bancoRecusaTudoNadaFicaRetido()
{
    // Every row refused: the database's fault, not the rows'. Nothing is set aside, nothing
    // burns an ID per attempt, and once the cause is gone everything is stored by itself.
    QFETCH(QStringList, causa);
    QFETCH(QStringList, remedio);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirMoverPonteiro(true);
    d.Motor.DefinirEsperaMaxima(1000);
    for (const QString& sql : causa)
        QVERIFY(m.ExecutarMetadados(sql));
    // The writer's first record waits, its ID taken, until the others are in the queue too:
    // then the refusal of the next one tells it is everyone's.
    std::atomic<bool> todos{false};
    d.Motor.DefinirPontoTeste([&](const char* APonto) {
        QElapsedTimer relogio;
        relogio.start();
        while (std::strcmp(APonto, "codigo") == 0 && !todos && relogio.elapsed() < 20000)
            QThread::msleep(5);
    });
    QStringList retidos;
    int falhas = 0, restabelecidas = 0;
    QObject::connect(&d.Motor, &TMotor::RegistroRetido, &d.Motor, [&](const QString& ATexto) { retidos << ATexto; });
    QObject::connect(&d.Motor, &TMotor::GravacaoFalhou, &d.Motor, [&] { ++falhas; });
    QObject::connect(&d.Motor, &TMotor::GravacaoRestabelecida, &d.Motor, [&] { ++restabelecidas; });
    m.Iniciar(100);
    for (int r = 60; r <= 62; ++r)
        d.Fila->Enfileirar(RegistroFila(r));
    todos = true;
    m.Controle(QStringLiteral("abastecimento registro=63 total=20.00 preco=5.00"));

    // Reading goes on meanwhile; the store is tried again and again, with a wait between.
    QVERIFY(d.RodarAte([&] { return m.Incrementos() == 1; }));
    QVERIFY(d.RodarAte([&] {
        const auto espera = d.Fila->EmEspera();
        return espera.size() == 4 && espera[0].Tentativas >= 3;
    }, 20000));
    const auto espera = d.Fila->EmEspera();
    for (const TRegistroFila& r : espera)
        QCOMPARE(r.Estado, QStringLiteral("pendente"));
    QVERIFY(retidos.isEmpty());
    for (const QString& linha : m.Log())
        QVERIFY2(!linha.startsWith(QLatin1String("Abastecimento retido")), qPrintable(linha));
    QCOMPARE(d.Erros.Mensagens.size(), 1);
    QCOMPARE(d.Erros.Mensagens[0], espera[0].Erro);
    QCOMPARE(falhas, 1);
    QVERIFY(m.Linhas().isEmpty());
    // The first two were tried (and tell the refusal is everyone's), each with the ID it keeps.
    QCOMPARE(espera[0].IdAbastecimento.value_or(-1), 0);
    QCOMPARE(espera[1].IdAbastecimento.value_or(-1), 1);
    QVERIFY(!espera[2].IdAbastecimento);
    QCOMPARE(m.Contador(), 1);

    for (const QString& sql : remedio)
        QVERIFY(m.ExecutarMetadados(sql));
    QVERIFY2(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }, 20000), qPrintable(d.Erros.Mensagens.join(u'|')));
    const auto linhas = m.Linhas();
    QCOMPARE(linhas.size(), 4);
    for (int i = 0; i < linhas.size(); ++i) {
        QCOMPARE(linhas[i][QStringLiteral("IDABASTECIMENTO")].toInt(), i);
        QCOMPARE(linhas[i][QStringLiteral("REGISTRO")].toInt(), 60 + i);
    }
    // One ID per record, whatever the number of attempts.
    QCOMPARE(m.Contador(), 3);
    QCOMPARE(restabelecidas, 1);
    QVERIFY(m.Log().contains(QStringLiteral("Banco de dados respondendo de novo; gravando os abastecimentos da fila")));
    QCOMPARE(d.Erros.Mensagens.size(), 1);
    QVERIFY(retidos.isEmpty());
}

void TesteCiclo::bancoVoltaNoMeioDaPassagem()
{
    // The database refuses everyone, then gives way between two records of one pass: the
    // first was refused for the same cause as before and must not be set aside as its own
    // fault (it would wait minutes for the next resend).
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Motor.DefinirEsperaMaxima(1000);
    QVERIFY(m.ExecutarMetadados(QStringLiteral("CREATE EXCEPTION E_TESTE 'recusado pelo gatilho'")));
    QVERIFY(m.ExecutarMetadados(QStringLiteral("CREATE SEQUENCE G_RECUSA")));
    // Refuses the first three INSERTs, whatever the row (a sequence does not roll back).
    QVERIFY(m.ExecutarMetadados(QStringLiteral("CREATE TRIGGER T_TESTE FOR TPOSABASTECIMENTO BEFORE INSERT AS BEGIN "
                                               "IF (GEN_ID(G_RECUSA, 1) <= 3) THEN EXCEPTION E_TESTE; END")));
    std::atomic<bool> todos{false};
    d.Motor.DefinirPontoTeste([&](const char* APonto) {
        QElapsedTimer relogio;
        relogio.start();
        while (std::strcmp(APonto, "codigo") == 0 && !todos && relogio.elapsed() < 20000)
            QThread::msleep(5);
    });
    QStringList retidos;
    QObject::connect(&d.Motor, &TMotor::RegistroRetido, &d.Motor, [&](const QString& ATexto) { retidos << ATexto; });
    m.Iniciar(100);
    for (int r = 70; r <= 72; ++r)
        d.Fila->Enfileirar(RegistroFila(r));
    todos = true;

    // First pass: 70 and 71 refused, the database is failing. Second: 70 refused, 71 stored.
    QVERIFY2(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }, 20000), qPrintable(m.Log().join(u'\n')));
    QCOMPARE(m.Linhas().size(), 3);
    QVERIFY(retidos.isEmpty());
    for (const QString& linha : m.Log())
        QVERIFY2(!linha.startsWith(QLatin1String("Abastecimento retido")), qPrintable(linha));
}

void TesteCiclo::bancoForaNadaSePerde_data()
{
    QTest::addColumn<bool>("identificado");
    QTest::newRow("padrão") << false;
    QTest::newRow("identificado, avanço na leitura") << true;
}

void TesteCiclo::bancoForaNadaSePerde()
{
    // The database file moved away while fuellings flow; the identified form's concentrator
    // drops each record as it is read.
    QFETCH(bool, identificado);
    TMundo m(identificado ? QStringList{QStringLiteral("--avanco"), QStringLiteral("leitura")} : QStringList{});
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIdentVend(identificado);
    d.Opcoes().DefinirMoverPonteiro(!identificado);
    d.Motor.DefinirEsperaMaxima(500);
    auto abastecer = [&](int ADe, int AAte) {
        for (int r = ADe; r <= AAte; ++r)
            m.Controle(QStringLiteral("abastecimento registro=%1 total=%2.00").arg(r).arg(r % 50 + 1));
    };
    abastecer(1, 4);
    m.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return m.Linhas().size() == 4; }));

    // Moved while the writer has it closed (nothing waits to be stored).
    const QString fora = m.ArquivoBanco + QStringLiteral(".fora");
    bool movido = false;
    QVERIFY(d.RodarAte([&] {
        movido = movido || (d.LampadaBanco.Atual() == TCorLampada::Cinza && QFile::rename(m.ArquivoBanco, fora));
        return movido;
    }));
    abastecer(5, 16);
    // All read meanwhile, and held in the queue; the operator is told once.
    QVERIFY(d.RodarAte([&] { return m.Fila() == 0 && d.Fila->EmEspera().size() == 12; }));
    QVERIFY(d.RodarAte([&] { return !d.Erros.Mensagens.isEmpty(); }));
    Esperar(d, 1500);
    QCOMPARE(d.Erros.Mensagens.size(), 1);
    QVERIFY(d.Motor.BancoFalhando());
    QVERIFY(QFile::rename(fora, m.ArquivoBanco));

    QVERIFY(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }));
    QVERIFY(!d.Motor.BancoFalhando());
    const auto linhas = m.Linhas();
    QCOMPARE(linhas.size(), 16);
    QSet<int> registros;
    for (const QVariantMap& l : linhas)
        registros.insert(l[QStringLiteral("REGISTRO")].toInt());
    QCOMPARE(registros.size(), 16);
    QCOMPARE(m.Contador(), 15);
}

void TesteCiclo::enlaceFechadoDuranteAGravacao_data()
{
    QTest::addColumn<int>("acao");
    QTest::addColumn<bool>("identificado");
    QTest::newRow("Desconectar, padrão") << 0 << false;
    QTest::newRow("Desconectar, identificado") << 0 << true;
    QTest::newRow("modo trocado") << 1 << false;
    QTest::newRow("fim do programa") << 2 << false;
}

void TesteCiclo::enlaceFechadoDuranteAGravacao()
{
    // The operator closes the link (or the program ends) while a record is being stored:
    // the store is the writer's and does not depend on the link, so it ends, once.
    QFETCH(int, acao);
    QFETCH(bool, identificado);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirMoverPonteiro(true);
    d.Opcoes().DefinirIdentVend(identificado);
    // The writer holds with the ID taken and the INSERT not yet sent while the operator acts.
    std::atomic<bool> noMeio{false};
    std::atomic<bool> liberar{false};
    d.Motor.DefinirPontoTeste([&](const char* APonto) {
        if (std::strcmp(APonto, "codigo") != 0 || noMeio.exchange(true))
            return;
        QElapsedTimer relogio;
        relogio.start();
        while (!liberar && relogio.elapsed() < 20000)
            QThread::msleep(5);
    });
    bool desconectado = false;
    QObject::connect(&d.Motor, &TMotor::Desconectado, &d.Motor, [&] { desconectado = true; });
    m.Controle(QStringLiteral("abastecimento registro=51"));
    m.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return noMeio.load(); }));

    if (acao == 0) {
        d.DesconectarConcentrador();
    } else if (acao == 1) {
        // The window's btnLAN: a new concentrator object, the open link closed.
        d.Motor.DefinirModo(false);
        QVERIFY(d.RodarAte([&] { return desconectado; }));
    }
    if (acao == 2) {
        // The end waits for the store under way; the reader is gone meanwhile.
        std::thread soltar([&] {
            QThread::msleep(300);
            liberar = true;
        });
        d.Motor.Encerrar();
        soltar.join();
    } else {
        QVERIFY(desconectado);
        QVERIFY(!d.Motor.Conectado());
        liberar = true;
    }

    // The record was queued, and the standard reader moved past it, before the store began;
    // the store finished all the same.
    QVERIFY(d.RodarAte([&] { return m.Linhas().size() == 1; }));
    Esperar(d, 500);
    QCOMPARE(m.Linhas().size(), 1);
    QCOMPARE(m.Incrementos(), identificado ? 0 : 1);
    QCOMPARE(m.Fila(), identificado ? 1 : 0);
    QVERIFY(d.Fila->EmEspera().isEmpty());
    QVERIFY2(d.Erros.Mensagens.isEmpty(), qPrintable(d.Erros.Mensagens.join(u'|')));
    if (acao == 2)
        return;

    // Connected again: the identified concentrator shows the record again, and the queue
    // knows it; stored once.
    const int leituras = m.Leituras();
    QVERIFY(d.ConectarConcentrador());
    QVERIFY(d.RodarAte([&] { return m.Leituras() >= leituras + 3; }));
    Esperar(d, 300);
    QCOMPARE(m.Linhas().size(), 1);
    QCOMPARE(m.Linhas()[0][QStringLiteral("REGISTRO")].toInt(), 51);
    QVERIFY(d.Fila->EmEspera().isEmpty());
    QCOMPARE(m.Contador(), 0);
}

void TesteCiclo::gravacaoNaoEsperaOLeitor_data()
{
    QTest::addColumn<int>("situacao");
    QTest::newRow("na fila desde o início, nunca conectado") << 0;
    QTest::newRow("nunca conectado") << 1;
    QTest::newRow("após Desconectar") << 2;
    QTest::newRow("concentrador parado") << 3;
    QTest::newRow("leitura desligada") << 4;
}

void TesteCiclo::gravacaoNaoEsperaOLeitor()
{
    // What the queue holds is stored whenever the database answers, whatever the link does.
    QFETCH(int, situacao);
    enum { DesdeOInicio, NuncaConectado, Desconectado, Parado, LeituraDesligada };
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirMoverPonteiro(true);
    auto enfileirar = [&] {
        for (int r = 71; r <= 73; ++r)
            d.Fila->Enfileirar(RegistroFila(r));
    };
    if (situacao == DesdeOInicio)
        enfileirar();  // left by an earlier run
    if (situacao == LeituraDesligada)
        d.Opcoes().DefinirIniciarLeitura(false);
    if (situacao == DesdeOInicio || situacao == NuncaConectado) {
        d.Iniciar(100);
    } else {
        m.Iniciar(100);
        if (situacao == Desconectado) {
            d.DesconectarConcentrador();
            QVERIFY(!d.Motor.Conectado());
        } else if (situacao == Parado) {
            m.Emulador.Parar();
        }
    }
    if (situacao != DesdeOInicio)
        enfileirar();

    QVERIFY2(d.RodarAte([&] { return m.Linhas().size() == 3; }), qPrintable(d.Erros.Mensagens.join(u'|')));
    QVERIFY(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }));
    const auto linhas = m.Linhas();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(linhas[i][QStringLiteral("IDABASTECIMENTO")].toInt(), i);
        QCOMPARE(linhas[i][QStringLiteral("REGISTRO")].toInt(), 71 + i);
    }
    QVERIFY(d.RodarAte([&] { return d.Motor.Gravados() == 3; }));
    if (situacao == Parado)
        return;
    QCOMPARE(m.Incrementos(), 0);
    QVERIFY2(d.Erros.Mensagens.isEmpty(), qPrintable(d.Erros.Mensagens.join(u'|')));
    if (situacao == DesdeOInicio || situacao == NuncaConectado) {
        QVERIFY(!d.Motor.Conectado());
        QCOMPARE(m.Leituras(), 0);
    }
}

void TesteCiclo::encerranteQuebradoAvisado_data()
{
    QTest::addColumn<bool>("identificado");
    QTest::newRow("padrão") << false;
    QTest::newRow("identificado") << true;
}

void TesteCiclo::encerranteQuebradoAvisado()
{
    // A fuelling the concentrator forgets, the same fuelling reported twice and a counter that
    // went back: each row is stored as it is, and each break told once in the log and the tray.
    QFETCH(bool, identificado);
    TMundo m({QStringLiteral("--avanco"), QStringLiteral("leitura")});
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIdentVend(identificado);
    QStringList quebras;
    QObject::connect(&d.Motor, &TMotor::QuebraEncerrante, &d.Motor, [&](const QString& ATexto) { quebras << ATexto; });
    // The first of a nozzle has nothing to compare with; the second continues it.
    m.Controle(QStringLiteral("abastecimento bico=01 preco=5 litros=10"));
    m.Controle(QStringLiteral("abastecimento bico=02 preco=5 litros=3"));
    m.Controle(QStringLiteral("abastecimento bico=01 preco=5 litros=2"));
    QCOMPARE(m.Controle(QStringLiteral("lacuna 01 12.5")), QStringLiteral("OK encerrante=10024.5"));
    m.Controle(QStringLiteral("abastecimento bico=01 preco=5 litros=1"));
    // Shown again under a new record number.
    m.Controle(QStringLiteral("abastecimento bico=01 preco=5 litros=1 encerrante=10025.5"));
    m.Controle(QStringLiteral("abastecimento bico=02 preco=5 litros=2 encerrante=7"));
    m.Controle(QStringLiteral("abastecimento bico=02 preco=5 litros=1"));
    m.Iniciar(100);

    QVERIFY2(d.RodarAte([&] { return m.Linhas().size() == 7 && quebras.size() == 3; }),
             qPrintable(QString::number(m.Linhas().size()) + u'|' + d.Erros.Mensagens.join(u'|') + u'|' +
                        quebras.join(u'|')));
    const QStringList esperadas{
        QStringLiteral("Lacuna no encerrante do bico 01: esperado 10012,000, encontrado 10024,500; faltam 12,500 L "
                       "(abastecimento não recebido), registro 5"),
        QStringLiteral("Sobreposição no encerrante do bico 01: esperado 10025,500, encontrado 10024,500; 1,000 L "
                       "repetidos (abastecimento gravado duas vezes), registro 6"),
        QStringLiteral("Encerrante do bico 02 voltou: esperado 10003,000, encontrado 5,000 (contador zerado ou bomba "
                       "trocada), registro 7")};
    QCOMPARE(quebras, esperadas);
    Esperar(d, 300);
    QCOMPARE(quebras.size(), 3);
    const QStringList log = m.Log();
    for (const QString& linha : esperadas)
        QVERIFY2(log.count(linha) == 1, qPrintable(log.join(u'\n')));
    QVERIFY2(d.Erros.Mensagens.isEmpty(), qPrintable(d.Erros.Mensagens.join(u'|')));
    // The repeat is stored as it came: the proof never holds a row back.
    QCOMPARE(m.Linhas(QStringLiteral("WHERE NRBICO = '01' AND REGISTRO IN (5, 6)")).size(), 2);
}

void TesteCiclo::conferirEncerrantes_data()
{
    QTest::addColumn<QString>("de");
    QTest::addColumn<QString>("ate");
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("saida");

    QTest::newRow("lacuna, sobreposição, recuo e bico parado")
        << "10/12/2026" << "11/12/2026" << 3
        << "Conferência dos encerrantes de 10/12/2026 a 11/12/2026\n"
           "\n"
           "Bico 01: 5 abastecimentos, 26,500 L, encerrante de 1000,000 a 1032,000\n"
           "  10/12/2026 10:00, registro 77: lacuna de 10,000 L (esperado 1015,500, encontrado 1025,500)\n"
           "  10/12/2026 10:00, registro 78: sobreposição de 4,500 L (esperado 1030,000, encontrado 1025,500)\n"
           "  1 lacuna, 1 sobreposição\n"
           "\n"
           "Bico 02: 4 abastecimentos, 33,250 L, encerrante de 500,000 a 10,000\n"
           "  11/12/2026 09:00, registro 5: encerrante voltou (esperado 523,250, encontrado 0,000; contador zerado ou "
           "bomba trocada)\n"
           "  sem lacunas, 1 recuo do encerrante\n"
           "\n"
           "Bico 03: nenhum abastecimento no período\n";
    QTest::newRow("um dia sem quebras")
        << "11/12/2026" << "11/12/2026" << 0
        << "Conferência dos encerrantes de 11/12/2026 a 11/12/2026\n"
           "\n"
           "Bico 01: 1 abastecimento, 2,000 L, encerrante de 1030,000 a 1032,000\n"
           "  sem lacunas\n"
           "\n"
           "Bico 02: 2 abastecimentos, 10,000 L, encerrante de 0,000 a 10,000\n"
           "  sem lacunas\n"
           "\n"
           "Bico 03: nenhum abastecimento no período\n";
}

void TesteCiclo::conferirEncerrantes()
{
    // A table another program filled: IDs and record numbers in no order, nozzle 01 in the
    // standard form (the reading after the fuelling), nozzle 02 identified (the one before).
    QFETCH(QString, de);
    QFETCH(QString, ate);
    QFETCH(int, codigo);
    QFETCH(QString, saida);
    TMundo m;
    const struct {
        int Id;
        const char* Bico;
        const char* Data;
        const char* Hora;
        int Registro;
        double Encerrante, Litros;
        bool Identificado;
    } linhas[] = {
        {13, "01", "2026-12-10", "10:00", 78, 1030.0, 4.5, false},  // the one before, again
        {30, "01", "2026-12-10", "08:00", 900, 1010.0, 10.0, false},
        {1, "01", "2026-12-11", "07:30", 2, 1032.0, 2.0, false},
        {5, "01", "2026-12-10", "09:00", 3, 1015.5, 5.5, false},
        {12, "01", "2026-12-10", "10:00", 77, 1030.0, 4.5, false},  // 10 L never reported before it
        {40, "01", "2026-12-12", "08:00", 901, 2000.0, 1.0, false},  // after the range
        {7, "02", "2026-12-10", "08:10", 1, 500.0, 20.0, true},
        {8, "02", "2026-12-10", "08:20", 2, 520.0, 3.25, true},
        {9, "02", "2026-12-11", "09:00", 5, 0.0, 8.0, true},  // pump replaced
        {10, "02", "2026-12-11", "09:30", 6, 8.0, 2.0, true},
        {20, "03", "2026-12-01", "12:00", 1, 300.0, 5.0, false},  // before the range only
    };
    for (const auto& l : linhas)
        m.Executar(QStringLiteral("INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, NRBICO, DATA, HORA, "
                                  "REGISTRO, ENCERRANTE, TOTALLITROS, STATUS, FRENTISTA) VALUES "
                                  "(%1, 1, '%2', '%3', '%4', %5, %6, %7, 'P', %8)")
                       .arg(l.Id)
                       .arg(QLatin1String(l.Bico), QLatin1String(l.Data), QLatin1String(l.Hora))
                       .arg(l.Registro)
                       .arg(l.Encerrante, 0, 'f', 3)
                       .arg(l.Litros, 0, 'f', 3)
                       .arg(l.Identificado ? QStringLiteral("''") : QStringLiteral("NULL")));

    const QString ferramenta = QCoreApplication::applicationDirPath() + QStringLiteral("/ganvo-fila");
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    ambiente.insert(QStringLiteral("ISC_PASSWORD"), BancoTeste::SenhaLocal());
    const QStringList argumentos{QStringLiteral("conferir"), QStringLiteral("--de"), de, QStringLiteral("--ate"), ate,
                                 QStringLiteral("--banco"), m.Banco};
    const auto humano = BancoTeste::Executar(ferramenta, argumentos, {}, ambiente);
    QCOMPARE(QString::fromUtf8(humano.Erros), QString());
    // A Windows console program ends its lines with CR LF.
    QCOMPARE(QString::fromUtf8(humano.Saida).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), saida);
    QCOMPARE(humano.Codigo, codigo);

    const auto json = BancoTeste::Executar(ferramenta, argumentos + QStringList{QStringLiteral("--json")}, {}, ambiente);
    QCOMPARE(json.Codigo, codigo);
    const QJsonObject o = QJsonDocument::fromJson(json.Saida).object();
    const QJsonArray bicos = o.value(QStringLiteral("bicos")).toArray();
    QCOMPARE(bicos.size(), 3);
    QCOMPARE(bicos[2].toObject().value(QStringLiteral("bico")).toString(), QStringLiteral("03"));
    QCOMPARE(bicos[2].toObject().value(QStringLiteral("abastecimentos")).toInt(), 0);
    QVERIFY(bicos[2].toObject().value(QStringLiteral("encerrante_inicial")).isNull());
    const QJsonObject bico01 = bicos[0].toObject();
    QCOMPARE(bico01.value(QStringLiteral("encerrante_final")).toDouble(), 1032.0);
    const QJsonArray quebras = bico01.value(QStringLiteral("quebras")).toArray();
    if (codigo == 0) {
        QVERIFY(quebras.isEmpty());
        return;
    }
    QCOMPARE(bico01.value(QStringLiteral("lacunas")).toInt(), 1);
    QCOMPARE(bico01.value(QStringLiteral("sobreposicoes")).toInt(), 1);
    QCOMPARE(quebras.size(), 2);
    const QJsonObject lacuna = quebras[0].toObject();
    QCOMPARE(lacuna.value(QStringLiteral("tipo")).toString(), QStringLiteral("lacuna"));
    QCOMPARE(lacuna.value(QStringLiteral("idabastecimento")).toInt(), 12);
    QCOMPARE(lacuna.value(QStringLiteral("data")).toString(), QStringLiteral("2026-12-10"));
    QCOMPARE(lacuna.value(QStringLiteral("esperado")).toDouble(), 1015.5);
    QCOMPARE(lacuna.value(QStringLiteral("encontrado")).toDouble(), 1025.5);
    QCOMPARE(lacuna.value(QStringLiteral("litros")).toDouble(), 10.0);
    QCOMPARE(quebras[1].toObject().value(QStringLiteral("litros")).toDouble(), 4.5);
    QCOMPARE(bicos[1].toObject().value(QStringLiteral("recuos")).toInt(), 1);
    QCOMPARE(bicos[1].toObject().value(QStringLiteral("lacunas")).toInt(), 0);
}

// "ganvo-fila contar", which the uninstaller trusts before removing a queue: pending and
// set-aside records count, stored ones do not; no queue is 0; a file that is no queue gives
// no number and is left as it was.
void TesteCiclo::contarFila()
{
    QTemporaryDir pasta;
    const QString ferramenta = QCoreApplication::applicationDirPath() + QStringLiteral("/ganvo-fila");
    const auto contar = [&](const QString& AArquivo) {
        return BancoTeste::Executar(ferramenta, {QStringLiteral("--arquivo"), AArquivo, QStringLiteral("contar")});
    };
    const QString arquivo = pasta.filePath(QStringLiteral("GanvoCBC.fila"));
    {
        TFilaAbastecimentos fila(arquivo);
        for (int registro : {1, 2, 3, 4})
            QVERIFY(fila.Enfileirar(RegistroFila(registro)));
        const QList<TRegistroFila> espera = fila.EmEspera();
        fila.MarcarGravado(espera[0].Id);
        fila.Reter(espera[1].Id);
    }
    auto r = contar(arquivo);
    QCOMPARE(r.Codigo, 0);
    QCOMPARE(r.Saida.trimmed(), QByteArray("3"));

    r = contar(pasta.filePath(QStringLiteral("nenhuma.fila")));
    QCOMPARE(r.Codigo, 0);
    QCOMPARE(r.Saida.trimmed(), QByteArray("0"));
    QVERIFY(!QFile::exists(pasta.filePath(QStringLiteral("nenhuma.fila"))));

    const QString lixo = pasta.filePath(QStringLiteral("lixo.fila"));
    const QByteArray bytes(4096, 'x');
    QFile f(lixo);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    r = contar(lixo);
    QCOMPARE(r.Codigo, 1);
    QCOMPARE(r.Saida, QByteArray());
    QVERIFY2(r.Erros.startsWith("ganvo-fila: "), r.Erros.constData());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
}

void TesteCiclo::conferirUsoErrado_data()
{
    QTest::addColumn<QStringList>("argumentos");
    QTest::addColumn<QString>("motivo");
    QTest::newRow("sem --ate") << QStringList{"conferir", "--de", "01/12/2026"} << "conferir precisa de --de e --ate";
    QTest::newRow("data ilegível") << QStringList{"conferir", "--de", "2026-12-01", "--ate", "02/12/2026"}
                                   << "data inválida em --de '2026-12-01', use DD/MM/AAAA";
    QTest::newRow("período às avessas") << QStringList{"conferir", "--de", "02/12/2026", "--ate", "01/12/2026"}
                                        << "--ate antes de --de";
    QTest::newRow("--json em listar") << QStringList{"listar", "--json"}
                                      << "--de, --ate, --json, --banco e --usuario só valem para conferir";
}

void TesteCiclo::conferirUsoErrado()
{
    QFETCH(QStringList, argumentos);
    QFETCH(QString, motivo);
    const auto r = BancoTeste::Executar(QCoreApplication::applicationDirPath() + QStringLiteral("/ganvo-fila"), argumentos);
    QCOMPARE(r.Codigo, 2);
    QCOMPARE(QString::fromUtf8(r.Erros).trimmed(), QStringLiteral("ganvo-fila: %1 (use --help)").arg(motivo));
    QVERIFY(r.Saida.isEmpty());
}

int main(int argc, char** argv)
{
    TAplicacaoDriver aplicacao(argc, argv);
    TesteCiclo teste;
    return QTest::qExec(&teste, argc, argv);
}

namespace {

// Another writer holding the queue's write lock, longer than the reader's busy time-out.
class TFilaPresa {
public:
    explicit TFilaPresa(const QString& AArquivo)
    {
        QSqlDatabase banco = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FNome);
        banco.setDatabaseName(AArquivo);
        if (!banco.open() || !QSqlQuery(banco).exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw std::runtime_error("the queue could not be held");
    }
    ~TFilaPresa() { Soltar(); }
    void Soltar()
    {
        if (!QSqlDatabase::contains(FNome))
            return;
        {
            QSqlDatabase banco = QSqlDatabase::database(FNome, false);
            QSqlQuery(banco).exec(QStringLiteral("COMMIT"));
            banco.close();
        }
        QSqlDatabase::removeDatabase(FNome);
    }

private:
    QString FNome = QStringLiteral("fila-presa");
};

}  // namespace

void TesteCiclo::identificadoRetidoNaMemoriaGuardadoAoEncerrar()
{
    // The identified concentrator lets a record go as it is read: one the queue refuses is held
    // in memory, and the program closed meanwhile must not lose it.
    TMundo m({QStringLiteral("--avanco"), QStringLiteral("leitura")});
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIdentVend(true);
    const QString arquivo = d.ArquivoFila;
    m.Iniciar(100);
    TFilaPresa presa(arquivo);
    m.Controle(QStringLiteral("abastecimento registro=50 bico=01"));
    QVERIFY2(d.RodarAte([&] { return m.Log().join(u'\n').contains(QStringLiteral("recusou o registro 50")); }, 20000),
             qPrintable(m.Log().join(u'\n')));
    QCOMPARE(m.Fila(), 0);
    d.Motor.Encerrar();
    presa.Soltar();
    {
        // Kept in the alternative file, where the writer, still running, may have stored it.
        TFilaAbastecimentos reserva(arquivo + QStringLiteral(".alternativa"));
        const QList<TRegistroFila> todos = reserva.Todos();
        QVERIFY2(todos.size() == 1, qPrintable(m.Log().join(u'\n')));
        QCOMPARE(todos.first().Registro, 50);
        QCOMPARE(m.Linhas(QStringLiteral("WHERE REGISTRO = 50")).size(), todos.first().Estado == QLatin1String("gravado") ? 1 : 0);
    }
    // The next start takes it in and stores it, once.
    TDriverCaptura outro(m.Banco, QStringLiteral("SYSDBA"), BancoTeste::SenhaLocal(), arquivo);
    outro.Opcoes().DefinirIdentVend(true);
    outro.Iniciar(100);
    QVERIFY2(outro.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 50")).size() == 1; }, 20000),
             qPrintable(m.Log().join(u'\n')));
    QVERIFY(outro.RodarAte([&] { return outro.Fila->EmEspera().isEmpty(); }));
    TFilaAbastecimentos reserva(arquivo + QStringLiteral(".alternativa"));
    QVERIFY(reserva.Todos().isEmpty());
    QCOMPARE(m.Linhas().size(), 1);
}

void TesteCiclo::identificadoFilaQueRecusaPassaParaReserva()
{
    // A queue that keeps refusing the held record: the reader turns to the alternative file
    // during the run and reads on; the writer stores from there.
    TMundo m({QStringLiteral("--avanco"), QStringLiteral("leitura")});
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIdentVend(true);
    d.Motor.DefinirEsperaFilaReserva(1000);
    m.Iniciar(100);
    TFilaPresa presa(d.ArquivoFila);
    m.Controle(QStringLiteral("abastecimento registro=50 bico=01"));
    m.Controle(QStringLiteral("abastecimento registro=51 bico=02"));
    QVERIFY2(d.RodarAte([&] { return m.Linhas().size() == 2; }, 30000), qPrintable(m.Log().join(u'\n')));
    QCOMPARE(m.Fila(), 0);
    QVERIFY(m.Log().join(u'\n').contains(QStringLiteral("recusa gravações")));
    presa.Soltar();
    Esperar(d, 300);
    QCOMPARE(m.Linhas().size(), 2);
}

void TesteCiclo::cabecaDanificadaPuladaPorTecnico_data()
{
    QTest::addColumn<bool>("identificado");
    QTest::newRow("padrão") << false;
    QTest::newRow("identificado") << true;
}

void TesteCiclo::cabecaDanificadaPuladaPorTecnico()
{
    // A damaged record at the head stops the reading. It is told once it stays, its raw
    // reading logged once; it is never skipped by itself, and a technician's skip keeps it in
    // the queue, marked, before the concentrator moves past it.
    QFETCH(bool, identificado);
    TMundo m(identificado ? QStringList{QStringLiteral("--avanco"), QStringLiteral("leitura")} : QStringList{});
    TDriverCaptura& d = *m.Driver;
    d.Opcoes().DefinirIdentVend(identificado);
    d.Opcoes().DefinirMoverPonteiro(!identificado);
    d.Motor.DefinirLimiteCabecaDanificada(500);
    QStringList avisos;
    int resolvidas = 0;
    QObject::connect(&d.Motor, &TMotor::CabecaDanificada, &d.Motor, [&](const QString& ATexto) { avisos << ATexto; });
    QObject::connect(&d.Motor, &TMotor::CabecaDanificadaResolvida, &d.Motor, [&] { ++resolvidas; });
    m.Iniciar(100);
    m.Controle(QStringLiteral("abastecimento registro=60 bico=01 valido=0"));
    m.Controle(QStringLiteral("abastecimento registro=61 bico=02"));
    QVERIFY2(d.RodarAte([&] { return !avisos.isEmpty(); }), qPrintable(m.Log().join(u'\n')));
    Esperar(d, 1000);
    QCOMPARE(avisos.size(), 1);
    QCOMPARE(m.Fila(), 2);
    QVERIFY(m.Linhas().isEmpty());
    QCOMPARE(m.Log().filter(QStringLiteral("Leitura do registro danificado: ")).size(), 1);

    d.Motor.PularCabecaDanificada(QStringLiteral("qvx"));
    QVERIFY2(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 61")).size() == 1; }),
             qPrintable(m.Log().join(u'\n')));
    QCOMPARE(resolvidas, 1);
    QVERIFY(d.RodarAte([&] { return m.Fila() == 0; }));
    QVERIFY(m.Linhas(QStringLiteral("WHERE REGISTRO = 60")).isEmpty());
    const QList<TRegistroFila> todos = d.Fila->Todos();
    QCOMPARE(todos.size(), 2);
    QCOMPARE(todos.first().Registro, 60);
    QCOMPARE(todos.first().Estado, QStringLiteral("pulado"));
    QVERIFY(todos.first().Erro.contains(QStringLiteral("qvx")));
    QVERIFY(!todos.first().StringLeitura.isEmpty());
    QCOMPARE(d.Fila->ContarEmEspera(), 0);
    QCOMPARE(m.Log().filter(QStringLiteral("pulado pelo técnico")).size(), 1);
}

#include "teste_ciclo.moc"
