// The capture cycle end to end: a real cbc-emulador, the stand-in library, an embedded
// Firebird file per test and the real activity log file.
#include "capture/uCicloCaptura.h"
#include "servico/uDriverCaptura.h"
#include "comum/uEmuladorTeste.h"
#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "settings/uLog.h"
#include "uBancoTeste.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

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

// One test's world: emulator, database file, log file and the driver.
class TMundo {
public:
    explicit TMundo(const QStringList& AArgumentosEmulador = {}) : Emulador(AArgumentosEmulador)
    {
        if (!FDir.isValid())
            throw std::runtime_error("no temporary folder");
        Banco = FDir.filePath(QStringLiteral("ganvo.fdb"));
        BancoTeste::CriarBanco(Banco);
        ArquivoLog = FDir.filePath(QStringLiteral("ganvo.log"));
        DefinirArquivoLog(ArquivoLog);
        Driver = std::make_unique<TDriverCaptura>(Banco);
        if (!Driver->ConectarConcentrador())
            throw std::runtime_error("the concentrator did not connect");
    }
    ~TMundo()
    {
        Driver.reset();
        QSqlDatabase::removeDatabase(FNomeVerificacao);
        DefinirArquivoLog(QString());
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

    // Rows of TPOSABASTECIMENTO, each as column name -> value, through a connection of our own.
    QList<QVariantMap> Linhas(const QString& AOnde = QString())
    {
        QList<QVariantMap> linhas;
        {
            QSqlDatabase banco = Verificacao();
            QSqlQuery q(banco);
            if (!q.exec(QStringLiteral("SELECT * FROM TPOSABASTECIMENTO %1 ORDER BY IDABASTECIMENTO").arg(AOnde)))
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
    void Executar(const QString& ASql)
    {
        QSqlDatabase banco = Verificacao();
        QSqlQuery q(banco);
        if (!q.exec(ASql))
            throw std::runtime_error(q.lastError().text().toStdString());
        banco.commit();
        banco.close();
    }

    QTemporaryDir FDir;
    TEmuladorTeste Emulador;
    QString Banco;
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
        if (!banco.open())
            throw std::runtime_error(banco.lastError().text().toStdString());
        banco.transaction();
        return banco;
    }
    const QString FNomeVerificacao = QStringLiteral("verificacao");
};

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
    void ponteiroSoAposGravar_data();
    void ponteiroSoAposGravar();
    void registroRecusadoFicaRetido_data();
    void registroRecusadoFicaRetido();
    void bancoForaNadaSePerde_data();
    void bancoForaNadaSePerde();
    void enlaceFechadoDuranteOTick_data();
    void enlaceFechadoDuranteOTick();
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
    QCOMPARE(d.Ciclo->Timer1().interval(), 1000);
    QVERIFY(!d.Ciclo->Timer1().isActive());
    d.Opcoes.Mover = true;
    d.Opcoes.Calcular = true;
    // The tick's work runs with Timer1 off.
    bool timerDuranteGravacao = true;
    d.Lampada.AoPintar = [&](TCorLampada c) {
        if (c == TCorLampada::Lima)
            timerDuranteGravacao = d.Ciclo->Timer1().isActive();
    };

    m.Controle(QStringLiteral("abastecimento bico=01 total=50.00 preco=5.00 litros=9.95 tempo=00:01:05 "
                              "data=03/03/2026 hora=14:07 registro=7 encerrante=1234.5 leitura=LEITURA%207"));
    const TDataHora antes = Agora();
    d.Iniciar(200);
    QVERIFY2(d.RodarAte([&] { return m.Incrementos() == 1; }), qPrintable(d.Erros.Mensagens.join(u'|')));
    const TDataHora depois = Agora();
    QVERIFY(!timerDuranteGravacao);

    d.Opcoes.Calcular = false;
    m.Controle(QStringLiteral("abastecimento bico=02 total=50.00 preco=5.00 litros=9.95 registro=8"));
    QVERIFY(d.RodarAte([&] { return m.Incrementos() == 2; }));
    QVERIFY(d.RodarTicks(1));
    QVERIFY(d.Ciclo->Timer1().isActive());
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
    const TDataHora sistema = DataHoraParaValor(r[QStringLiteral("DATAHORASISTEMA")].toDateTime());
    QVERIFY(sistema >= antes - 1.0 / 86400 && sistema <= depois + 1.0 / 86400);
    // CHAR(1) comes back blank-padded to the width the driver's UTF-8 connection gives it.
    QCOMPARE(r[QStringLiteral("STATUS")].toString().trimmed(), QStringLiteral("P"));
    QVERIFY(r[QStringLiteral("FRENTISTA")].isNull());
    QVERIFY(r[QStringLiteral("CLIENTE")].isNull());
    QCOMPARE(linhas[1][QStringLiteral("IDABASTECIMENTO")].toInt(), 1);
    QCOMPARE(linhas[1][QStringLiteral("TOTALLITROS")].toDouble(), 9.95);
    QCOMPARE(linhas[1][QStringLiteral("REGISTRO")].toInt(), 8);

    // Each valid record: its two lines, in order; idle ticks log the empty record as invalid.
    const QStringList log = m.Log();
    const int valido = log.indexOf(QStringLiteral("LerAbastecimento: Valido"));
    QVERIFY(valido > 0);
    QCOMPARE(log[valido - 1], QStringLiteral("Inicio LerAbastecimento"));
    QCOMPARE(log.count(QStringLiteral("LerAbastecimento: Valido")), 2);
    for (const QString& linha : log)
        QVERIFY2(linha == QLatin1String("Inicio LerAbastecimento") || linha.startsWith(QLatin1String("LerAbastecimento: "))
                     || linha.startsWith(QString(15, u' ')),
                 qPrintable(linha));

    // A storing tick: grey, yellow (reading, and grey again for the empty record read after
    // the valid one), lime while storing, grey.
    const auto& cores = d.Lampada.Cores;
    bool sequencia = false;
    for (std::size_t i = 0; i + 3 < cores.size(); ++i) {
        if (cores[i] != TCorLampada::Cinza || cores[i + 1] != TCorLampada::Amarelo)
            continue;
        std::size_t j = i + 2;
        while (j < cores.size() && cores[j] == TCorLampada::Cinza)
            ++j;
        sequencia = sequencia || (j + 1 < cores.size() && cores[j] == TCorLampada::Lima && cores[j + 1] == TCorLampada::Cinza);
    }
    QVERIFY(sequencia);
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
    d.Opcoes.Mover = true;
    m.Controle(QStringLiteral("abastecimento leitura=REGISTRO%20RUIM ") + bandeira);
    d.Iniciar(5000);
    d.Lampada.Cores.clear();
    d.Ciclo->Timer1Timer();

    QCOMPARE(m.Log(), (QStringList{QStringLiteral("Inicio LerAbastecimento"), QStringLiteral("LerAbastecimento: Invalido"),
                                   QStringLiteral("               REGISTRO RUIM")}));
    QVERIFY(m.Linhas().isEmpty());
    QCOMPARE(m.Incrementos(), 0);
    QCOMPARE(d.Lampada.Cores, (std::vector<TCorLampada>{TCorLampada::Cinza, TCorLampada::Amarelo, TCorLampada::Cinza,
                                                         TCorLampada::Cinza}));
    QVERIFY(d.Erros.Mensagens.isEmpty());
}

void TesteCiclo::identificadoGravaEtiquetasSemIncrementar()
{
    // "leitura": the emulator drops a valid record once read, so each is stored once.
    TMundo m({QStringLiteral("--avanco"), QStringLiteral("leitura")});
    TDriverCaptura& d = *m.Driver;
    d.Opcoes.Ident = true;
    d.Opcoes.Mover = true;  // has no effect on the identified reader
    m.Controle(QStringLiteral("abastecimento bico=03 total=30.00 preco=6.00 litros=5.01 tempo=00:02:10 data=04/03/2026 "
                              "hora=09:15 registro=21 encerrante=7777 encerrante_inicial=1000.5 encerrante_final=1005.5 "
                              "tag1=FRENT01 tag2=CLIENTE02 leitura=PAF%20X"));
    m.Controle(QStringLiteral("abastecimento registro=22 valido=0"));
    d.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return m.Estado().value(QStringLiteral("leituras")).toInt() >= 4; }));
    QVERIFY(d.RodarTicks(1));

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
    QVERIFY(m.Log().isEmpty());
    QVERIFY(d.Erros.Mensagens.isEmpty());
}

void TesteCiclo::identificadoComHoraIlegivel()
{
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes.Ident = true;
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
    // Through the timer, so the error leaves the tick as it would in the program, and the
    // record (never moved past) fails again at each tick.
    d.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return d.Erros.Mensagens.size() >= 2; }, 15000));
    QVERIFY(d.Ciclo->Timer1().isActive());
    QVERIFY2(!d.Erros.Mensagens[0].isEmpty(), "the read's own error");
    QCOMPARE(d.Erros.Mensagens.count(d.Erros.Mensagens[0]), d.Erros.Mensagens.size());
    QVERIFY(m.Log().isEmpty());
    QVERIFY(m.Linhas().isEmpty());
}

void TesteCiclo::leituraDesligada()
{
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes.Leitura = false;
    m.Controle(QStringLiteral("abastecimento registro=5"));
    d.Iniciar(100);
    QVERIFY(d.conn.Aberta());
    QVERIFY(d.RodarTicks(1));
    QVERIFY(!d.conn.Aberta());
    QCOMPARE(d.Lampada.Atual(), TCorLampada::Amarelo);
    d.conn.Abrir();
    QVERIFY(d.RodarTicks(2));
    QVERIFY(!d.conn.Aberta());
    QCOMPARE(d.Lampada.Atual(), TCorLampada::Amarelo);
    QVERIFY(d.Ciclo->Timer1().isActive());

    QCOMPARE(m.Estado().value(QStringLiteral("leituras")).toInt(), 0);
    QCOMPARE(m.Fila(), 1);
    QVERIFY(m.Log().isEmpty());
    QVERIFY(m.Linhas().isEmpty());
}

void TesteCiclo::ponteiroSoAposGravar_data()
{
    QTest::addColumn<bool>("bancoParado");
    QTest::newRow("ID duplicado") << false;
    QTest::newRow("banco parado") << true;
}

void TesteCiclo::ponteiroSoAposGravar()
{
    QFETCH(bool, bancoParado);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes.Mover = true;
    const QString fora = m.Banco + QStringLiteral(".fora");
    if (bancoParado) {
        d.Iniciar(5000);  // opens conn once, as ConfiguraConexao did, before the database goes away
        QVERIFY(QFile::rename(m.Banco, fora));
    } else {
        // The next ID (0: no counter row yet) is taken already.
        m.Executar(QStringLiteral("INSERT INTO TPOSABASTECIMENTO (IDABASTECIMENTO, CODEMPRESA, REGISTRO) VALUES (0, 1, 999)"));
        d.Iniciar(5000);
    }
    m.Controle(QStringLiteral("abastecimento registro=31 total=20.00 preco=5.00"));
    m.ApagarLog();

    // Queued and moved past in the tick that read it; nothing leaves the tick.
    d.Ciclo->Timer1Timer();
    QVERIFY(d.Ciclo->Timer1().isActive());
    QCOMPARE(m.Incrementos(), 1);
    QCOMPARE(m.Fila(), 0);
    const auto espera = d.Fila->EmEspera();
    QCOMPARE(espera.size(), 1);
    QCOMPARE(espera[0].Registro, 31);
    QCOMPARE(espera[0].Estado, QStringLiteral("pendente"));
    // The empty record read after the valid one in the same tick logs as invalid; left out here.
    QStringList log = m.Log();
    for (int i = log.size() - 1; i >= 0; --i)
        if (log[i] == QLatin1String("LerAbastecimento: Invalido") || log[i].startsWith(QString(15, u' '))) {
            log.removeAt(i);
            if (i > 0 && log[i - 1] == QLatin1String("Inicio LerAbastecimento"))
                log.removeAt(--i);
        }
    if (bancoParado) {
        // Not the row's fault: not counted, told once.
        QCOMPARE(espera[0].Tentativas, 0);
        QCOMPARE(d.Erros.Mensagens.size(), 1);
        QCOMPARE(log.size(), 3);
        QVERIFY2(log[2].startsWith(QLatin1String("LerAbastecimento: ")) && log[2].size() > 18, qPrintable(log[2]));
        QVERIFY(QFile::rename(fora, m.Banco));
    } else {
        // The database's message, then ours.
        QCOMPARE(espera[0].Tentativas, 1);
        QCOMPARE(d.Erros.Mensagens.size(), 2);
        QVERIFY2(d.Erros.Mensagens[0].contains(QLatin1String("PRIMARY"), Qt::CaseInsensitive)
                     || d.Erros.Mensagens[0].contains(QLatin1String("unique"), Qt::CaseInsensitive),
                 qPrintable(d.Erros.Mensagens[0]));
        QCOMPARE(d.Erros.Mensagens[1], NaoSalvou);
        QCOMPARE(log, (QStringList{QStringLiteral("Inicio LerAbastecimento"), QStringLiteral("LerAbastecimento: Valido"),
                                   QStringLiteral("LerAbastecimento/Post: ") + NaoSalvou}));
    }
    QVERIFY(m.Linhas(QStringLiteral("WHERE REGISTRO = 31")).isEmpty());

    // A later tick stores it from the queue, once.
    d.Ciclo->Timer1().setInterval(100);
    d.Ciclo->Iniciar();
    QVERIFY(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 31")).size() == 1; }));
    QVERIFY(d.RodarTicks(3));
    const auto linhas = m.Linhas(QStringLiteral("WHERE REGISTRO = 31"));
    QCOMPARE(linhas.size(), 1);
    QCOMPARE(linhas[0][QStringLiteral("TOTALDINHEIRO")].toDouble(), 20.0);
    QCOMPARE(m.Incrementos(), 1);
    QVERIFY(d.Fila->EmEspera().isEmpty());
}

void TesteCiclo::registroRecusadoFicaRetido_data()
{
    QTest::addColumn<bool>("restricao");
    QTest::newRow("preço zero com cálculo de litros") << false;
    QTest::newRow("restrição do banco") << true;
}

void TesteCiclo::registroRecusadoFicaRetido()
{
    QFETCH(bool, restricao);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes.Mover = true;
    d.Opcoes.Calcular = !restricao;
    if (restricao)
        m.Executar(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO ADD CONSTRAINT CK_TESTE CHECK (REGISTRO <> 40)"));
    m.Controle(QStringLiteral("abastecimento registro=40 bico=07 total=10.00 preco=%1 litros=2").arg(restricao ? 5 : 0));
    m.Controle(QStringLiteral("abastecimento registro=41 total=10.00 preco=5.00"));
    d.Iniciar(100);
    // Tried a few times, set aside, and the next record goes on.
    QVERIFY(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 41")).size() == 1; }));
    QVERIFY(m.Linhas(QStringLiteral("WHERE REGISTRO = 40")).isEmpty());
    const auto espera = d.Fila->EmEspera();
    QCOMPARE(espera.size(), 1);
    QCOMPARE(espera[0].Estado, QStringLiteral("retido"));
    QCOMPARE(espera[0].Tentativas, TGravacaoFila::MaxTentativas);
    QVERIFY(!espera[0].Erro.isEmpty());
    QVERIFY(d.Erros.Mensagens.size() >= TGravacaoFila::MaxTentativas);
    const QString linhaRetido = QStringLiteral("Abastecimento retido na fila: registro 40, bico 07: ") + espera[0].Erro;
    QVERIFY2(m.Log().count(linhaRetido) == 1, qPrintable(m.Log().join(u'\n')));
    QCOMPARE(d.Erros.Mensagens.contains(NaoSalvou), restricao);

    // Mended (the price switch off, the constraint gone) and put back in line: stored once.
    d.Opcoes.Calcular = false;
    if (restricao)
        m.Executar(QStringLiteral("ALTER TABLE TPOSABASTECIMENTO DROP CONSTRAINT CK_TESTE"));
    // The installer's tool sees it and puts it back, beside the running cycle.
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
    QCOMPARE(retido.value(QStringLiteral("tentativas")).toInt(), TGravacaoFila::MaxTentativas);
    const auto reenvio = BancoTeste::Executar(ferramenta, {QStringLiteral("--arquivo"), arquivoFila, QStringLiteral("reenviar")});
    QCOMPARE(reenvio.Codigo, 0);
    QVERIFY(d.RodarAte([&] { return m.Linhas(QStringLiteral("WHERE REGISTRO = 40")).size() == 1; }));
    QVERIFY(d.RodarTicks(2));
    QCOMPARE(m.Linhas().size(), 2);
    QVERIFY(d.Fila->EmEspera().isEmpty());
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
    d.Opcoes.Ident = identificado;
    d.Opcoes.Mover = !identificado;
    d.Ciclo->DefinirEsperaMaxima(500);
    auto abastecer = [&](int ADe, int AAte) {
        for (int r = ADe; r <= AAte; ++r)
            m.Controle(QStringLiteral("abastecimento registro=%1 total=%2.00").arg(r).arg(r % 50 + 1));
    };
    abastecer(1, 4);
    d.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return m.Linhas().size() == 4; }));

    const QString fora = m.Banco + QStringLiteral(".fora");
    QVERIFY(d.RodarAte([&] { return !d.conn.Aberta() && QFile::rename(m.Banco, fora); }));
    abastecer(5, 16);
    // All read meanwhile, and held in the queue; the operator is told once.
    QVERIFY(d.RodarAte([&] { return m.Fila() == 0 && d.Fila->EmEspera().size() == 12; }));
    QVERIFY(d.RodarAte([&] { return !d.Erros.Mensagens.isEmpty(); }));
    QVERIFY(d.RodarTicks(5));
    QCOMPARE(d.Erros.Mensagens.size(), 1);
    QVERIFY(QFile::rename(fora, m.Banco));

    QVERIFY(d.RodarAte([&] { return d.Fila->EmEspera().isEmpty(); }));
    const auto linhas = m.Linhas();
    QCOMPARE(linhas.size(), 16);
    QSet<int> registros;
    for (const QVariantMap& l : linhas)
        registros.insert(l[QStringLiteral("REGISTRO")].toInt());
    QCOMPARE(registros.size(), 16);
}

void TesteCiclo::enlaceFechadoDuranteOTick_data()
{
    QTest::addColumn<int>("acao");
    QTest::addColumn<bool>("identificado");
    QTest::newRow("link fechado, padrão") << 0 << false;
    QTest::newRow("link fechado, identificado") << 0 << true;
    QTest::newRow("fim do programa") << 1 << false;
    QTest::newRow("ciclo destruído") << 2 << false;
}

void TesteCiclo::enlaceFechadoDuranteOTick()
{
    QFETCH(int, acao);
    QFETCH(bool, identificado);
    TMundo m;
    TDriverCaptura& d = *m.Driver;
    d.Opcoes.Mover = true;
    d.Opcoes.Ident = identificado;
    bool feito = false;
    // The operator acts while the tick pumps messages with the lamp lime.
    d.Lampada.AoPintar = [&](TCorLampada c) {
        if (c != TCorLampada::Lima || feito)
            return;
        QTimer::singleShot(0, [&] {
            feito = true;
            if (acao == 2)
                d.Ciclo.reset();
            else
                d.DesconectarConcentrador(acao == 1);
        });
    };
    m.Controle(QStringLiteral("abastecimento registro=51"));
    d.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return feito && (!d.Ciclo || !d.Ciclo->EmTick()); }));
    d.RodarAte([] { return false; }, 500);  // a timer left running would tick meanwhile

    // The record was queued, and the standard reader moved past it, before the store began.
    QVERIFY(m.Linhas().isEmpty());
    QCOMPARE(m.Incrementos(), identificado ? 0 : 1);
    QCOMPARE(m.Fila(), identificado ? 1 : 0);
    QCOMPARE(d.Fila->EmEspera().size(), 1);
    QVERIFY(d.Erros.Mensagens.isEmpty());
    if (d.Ciclo)
        QVERIFY(!d.Ciclo->Timer1().isActive());
    if (acao != 0)
        return;

    // Connected again, the record that was being stored when the link closed is stored once.
    QVERIFY(d.ConectarConcentrador());
    d.Lampada.AoPintar = nullptr;
    d.Iniciar(100);
    QVERIFY(d.RodarAte([&] { return m.Linhas().size() == 1; }));
    QVERIFY(d.RodarTicks(3));
    QCOMPARE(m.Linhas().size(), 1);
    QCOMPARE(m.Linhas()[0][QStringLiteral("REGISTRO")].toInt(), 51);
}

int main(int argc, char** argv)
{
    TAplicacaoDriver aplicacao(argc, argv);
    TesteCiclo teste;
    return QTest::qExec(&teste, argc, argv);
}

#include "teste_ciclo.moc"
