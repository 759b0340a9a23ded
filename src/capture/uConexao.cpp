#include "capture/uConexao.h"

#include "platform/platform.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"

#include <QLibrary>
#include <QSqlDriver>
#include <QSqlQuery>


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The client's fb_cancel_operation, found at run time in the client library Qt's driver has
// loaded: linking to it would make the program not start at all where the client is missing.
#if defined(_LP64) || defined(__LP64__) || defined(_WIN64)
using THandleFb = unsigned int;
THandleFb HandleFb(std::uintptr_t AHandle) { return static_cast<THandleFb>(AHandle); }
#else
using THandleFb = void*;
THandleFb HandleFb(std::uintptr_t AHandle) { return reinterpret_cast<THandleFb>(AHandle); }
#endif
#if defined(_WIN32) && !defined(_WIN64)
using TFbCancelOperation = std::intptr_t(__stdcall*)(std::intptr_t*, THandleFb*, unsigned short);
#else
using TFbCancelOperation = std::intptr_t (*)(std::intptr_t*, THandleFb*, unsigned short);
#endif
constexpr unsigned short FbCancelRaise = 3;
constexpr unsigned short FbCancelAbort = 4;

// The client's message on one line: its line breaks, with the blanks around them, become "; ".
// By hand, not with QRegularExpression: this runs on the writer's thread, which ends before
// the program does, and the Qt for MinGW's JIT stack breaks then.
QString NumaLinha(const QString& ATexto)
{
    QString texto;
    for (qsizetype i = 0; i < ATexto.size(); ++i) {
        if (ATexto[i] != u'\r' && ATexto[i] != u'\n') {
            texto += ATexto[i];
            continue;
        }
        while (!texto.isEmpty() && texto.back().isSpace())
            texto.chop(1);
        while (i + 1 < ATexto.size() && ATexto[i + 1].isSpace())
            ++i;
        texto += QStringLiteral("; ");
    }
    return texto;
}

// The Firebird client library by the platform's name for it (no version number on Windows).
const QString NomeCliente = QStringLiteral("fbclient");
#ifdef _WIN32
constexpr int VersaoCliente = -1;
const QString ArquivoCliente = QStringLiteral("fbclient.dll");
const QString ComoInstalarCliente =
    QStringLiteral("Instale o cliente do Firebird ou copie o fbclient.dll para a pasta do programa; depois reinicie o programa.");
#else
constexpr int VersaoCliente = 2;
const QString ArquivoCliente = QStringLiteral("libfbclient.so.2");
const QString ComoInstalarCliente =
    QStringLiteral("Instale o cliente do Firebird (pacote libfbclient2); depois reinicie o programa.");
#endif

TFbCancelOperation FbCancelOperation()
{
    static const TFbCancelOperation funcao = [] {
        QLibrary cliente(NomeCliente, VersaoCliente);
        return reinterpret_cast<TFbCancelOperation>(cliente.resolve("fb_cancel_operation"));
    }();
    return funcao;
}

// Looked at once: Qt's driver was loaded, or not, as the program started, and a client copied
// in later is only used after a restart.
bool ClienteCarrega()
{
    static const bool carrega = [] {
        QLibrary cliente(NomeCliente, VersaoCliente);
        return cliente.load();
    }();
    return carrega;
}


// One trial opening on a thread of its own, which the caller waits for only so long.
struct TSonda {
    std::mutex Trava;
    std::condition_variable Fim;
    bool Terminou = false;
    bool Aberta = false;
    QString Erro;
};

std::atomic<int> GSondasEmCurso{0};
std::atomic<unsigned> GProximaSonda{0};

// QIBASE: the role goes in the connect options. It names no other parameter: it always
// speaks SQL dialect 3 and UTF-8 on the wire, and commit ends the transaction.
const QString OpcoesConexao = QStringLiteral("ISC_DPB_SQL_ROLE_NAME=RoleName");

// Long enough for any statement of ours on a sane server; a lock wait is not one.
constexpr int TempoLimiteComandoPadrao = 5000;
// After a cancel, how long the server has to act on it before the attachment is cut.
constexpr int EsperaCorteMs = 2000;
}

// The watchdog of the connection's statements: a thread that sleeps until a statement has
// run past the limit and then cancels the work of the connection, from outside. The cancel
// needs the server to act on it; a server that does not (its process stopped, the peer gone
// from the network) gets the attachment cut from this side a little later, which ends the
// call at once. A cancel the client refuses is cut at once.
struct TConexao::TVigia {
    std::mutex Trava;
    std::condition_variable Sinal;
    std::thread Linha;
    bool Fim = false;
    int LimiteMs = TempoLimiteComandoPadrao;
    int Profundidade = 0;  // statements under way (nested guards)
    std::chrono::steady_clock::time_point Inicio;
    std::uint64_t Marca = 0;  // one per statement started
    std::uint64_t MarcaCancelada = 0;
    std::uint64_t MarcaCortada = 0;
    std::chrono::steady_clock::time_point Cancelada;
    std::uintptr_t Handle = 0;  // the client's db handle when the statement started
    std::atomic<std::uint64_t> Cancelamentos{0};
    std::atomic<std::uint64_t> Cortes{0};

    void Vigiar()
    {
        std::unique_lock trava(Trava);
        while (!Fim) {
            if (Profundidade == 0 || LimiteMs <= 0 || Handle == 0 || MarcaCortada == Marca) {
                Sinal.wait(trava);
                continue;
            }
            const auto agora = std::chrono::steady_clock::now();
            // Under the lock: the statement cannot end, nor the connection close, meanwhile.
            if (MarcaCancelada != Marca) {
                const auto prazo = Inicio + std::chrono::milliseconds(LimiteMs);
                if (agora < prazo) {
                    Sinal.wait_until(trava, prazo);
                    continue;
                }
                MarcaCancelada = Marca;
                Cancelada = agora;
                ++Cancelamentos;
                if (Cancelar(FbCancelRaise))
                    continue;
                GravarLogSemFalha(QStringLiteral("Banco de dados: o cancelamento do comando foi recusado; conexão cortada"));
            } else {
                const auto prazo = Cancelada + std::chrono::milliseconds(EsperaCorteMs);
                if (agora < prazo) {
                    Sinal.wait_until(trava, prazo);
                    continue;
                }
            }
            MarcaCortada = Marca;
            ++Cortes;
            if (!Cancelar(FbCancelAbort))
                GravarLogSemFalha(QStringLiteral("Banco de dados: não foi possível cortar a conexão que não responde"));
        }
    }

    bool Cancelar(unsigned short AModo)
    {
        const TFbCancelOperation cancelar = FbCancelOperation();
        if (!cancelar)
            return false;
        std::intptr_t status[20]{};
        THandleFb handle = HandleFb(Handle);
        return cancelar(status, &handle, AModo) == 0;
    }
};

QString MensagemCliente(const QSqlError& AErro)
{
    QString mensagem = AErro.databaseText().trimmed();
    if (mensagem.isEmpty())
        mensagem = AErro.text().trimmed();
    return mensagem;
}

TConexao::TConexao(const QString& ANomeConexao) : FNome(ANomeConexao)
{
    FBanco = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), FNome);
    FBanco.setConnectOptions(OpcoesConexao);
}

TConexao::~TConexao()
{
    if (FVigia && FVigia->Linha.joinable()) {
        {
            std::lock_guard trava(FVigia->Trava);
            FVigia->Fim = true;
        }
        FVigia->Sinal.notify_all();
        FVigia->Linha.join();
    }
    if (FBanco.isOpen())
        FBanco.close();
    FBanco = QSqlDatabase();
    QSqlDatabase::removeDatabase(FNome);
}

void TConexao::DefinirParametros(const QString& ADatabase, const QString& AUsuario, const QString& ASenha)
{
    FDatabase = ADatabase;
    FUsuario = AUsuario;
    FSenha = ASenha;
}

bool TConexao::Aberta() const
{
    return FBanco.isOpen();
}

void TConexao::Abrir()
{
    if (FBanco.isOpen())
        return;
    if (FSempreLimitada && FTempoLimiteMs > 0)
        AbrirComLimite(FTempoLimiteMs);
    else
        AbrirDireto();
}

void TConexao::VerificarDriver() const
{
    if (FBanco.isValid())
        return;
    // Qt's Firebird plugin imports the client: without the client the plugin does not load,
    // and what the station lacks is the client, not the driver.
    if (!ClienteCarrega())
        throw EErro(QStringLiteral("Banco de dados: cliente do Firebird (%1) não encontrado. %2")
                        .arg(ArquivoCliente, ComoInstalarCliente));
    throw EErro(QStringLiteral("O driver Firebird do Qt (QIBASE) não está disponível."));
}

void TConexao::AbrirDireto()
{
    if (FBanco.isOpen())
        return;
    VerificarDriver();
    // The whole location goes in the database name: with no host set, the driver passes
    // it to the client as it is, so "host:path", "host/port:path" and local paths all work.
    FBanco.setHostName(QString());
    FBanco.setDatabaseName(FDatabase);
    FBanco.setUserName(FUsuario);
    FBanco.setPassword(FSenha);
    const bool aberta = FBanco.open();
    // The password stays only in the connection's parameters, which the driver needs to
    // reopen by itself later.
    if (!aberta)
        throw EErro(MensagemCliente(FBanco.lastError()));
    connAfterConnect();
}

void TConexao::AbrirComLimite(int ALimiteMs)
{
    if (FBanco.isOpen())
        return;
    if (ALimiteMs <= 0) {
        AbrirDireto();
        return;
    }
    // The trial would only say "Driver not loaded".
    VerificarDriver();
    // A trial that has not come back from an earlier call still waits on the same server:
    // a new one would only pile threads up.
    if (FSonda) {
        auto* anterior = static_cast<TSonda*>(FSonda.get());
        std::lock_guard trava(anterior->Trava);
        if (!anterior->Terminou)
            throw EErro(QStringLiteral("o servidor ainda não respondeu à tentativa anterior"));
    }

    // Qt's Firebird driver takes no connect time-out, and a server that accepts the
    // connection but never answers holds the opening for minutes. So the opening is first
    // tried on a connection of its own on another thread; this thread waits at most
    // ALimiteMs for it and never blocks on a server that does not answer.
    auto sonda = std::make_shared<TSonda>();
    const QString nome = QStringLiteral("%1-sonda-%2").arg(FNome).arg(GProximaSonda.fetch_add(1));
    ++GSondasEmCurso;
    std::thread([sonda, nome, database = FDatabase, usuario = FUsuario, senha = FSenha] {
        bool aberta = false;
        QString erro;
        {
            QSqlDatabase banco = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), nome);
            banco.setConnectOptions(OpcoesConexao);
            banco.setDatabaseName(database);
            banco.setUserName(usuario);
            banco.setPassword(senha);
            aberta = banco.open();
            if (!aberta)
                erro = MensagemCliente(banco.lastError());
            banco.close();
        }
        QSqlDatabase::removeDatabase(nome);
        {
            std::lock_guard trava(sonda->Trava);
            sonda->Terminou = true;
            sonda->Aberta = aberta;
            sonda->Erro = erro;
        }
        sonda->Fim.notify_all();
        --GSondasEmCurso;
    }).detach();
    FSonda = sonda;

    std::unique_lock trava(sonda->Trava);
    if (!sonda->Fim.wait_for(trava, std::chrono::milliseconds(ALimiteMs), [&] { return sonda->Terminou; }))
        throw EErro(QStringLiteral("o servidor não respondeu em %1 s (tempo limite)").arg((ALimiteMs + 999) / 1000));
    if (!sonda->Aberta)
        throw EErro(sonda->Erro);
    trava.unlock();
    // It answers: the connection itself opens now, as quickly.
    AbrirDireto();
}

int TConexao::SondasEmCurso() { return GSondasEmCurso.load(); }

void TConexao::DefinirTempoLimiteComando(int AMs)
{
    if (!FVigia)
        FVigia = std::make_unique<TVigia>();
    std::lock_guard trava(FVigia->Trava);
    FVigia->LimiteMs = AMs;
}

int TConexao::TempoLimiteComando() const
{
    if (!FVigia)
        return TempoLimiteComandoPadrao;
    std::lock_guard trava(FVigia->Trava);
    return FVigia->LimiteMs;
}

std::uint64_t TConexao::Cancelamentos() const
{
    return FVigia ? FVigia->Cancelamentos.load() : 0;
}

bool TConexao::CancelamentoDisponivel() { return FbCancelOperation() != nullptr; }

std::uintptr_t TConexao::HandleCliente() const
{
    // QIBASE hands out the client's isc_db_handle (an unsigned int on 64-bit builds).
    std::uintptr_t handle = 0;
    if (FBanco.isOpen() && FBanco.driver()) {
        const QVariant v = FBanco.driver()->handle();
        if (v.isValid() && v.metaType().sizeOf() == sizeof(unsigned int))
            handle = *static_cast<const unsigned int*>(v.constData());
        else if (v.isValid() && v.metaType().sizeOf() == sizeof(void*))
            handle = reinterpret_cast<std::uintptr_t>(*static_cast<void* const*>(v.constData()));
    }
    return handle;
}

void TConexao::Derrubar()
{
    if (!FBanco.isOpen())
        return;
    // QIBASE forgets a transaction whose commit failed without ending it, and its detach then
    // fails on that open transaction: the attachment would live on holding the transaction's
    // locks. Cut from this side, the server ends it and rolls its transactions back.
    if (const TFbCancelOperation cancelar = FbCancelOperation()) {
        THandleFb handle = HandleFb(HandleCliente());
        std::intptr_t status[20]{};
        if (handle)
            cancelar(status, &handle, FbCancelAbort);
    }
    FBanco.close();
    connAfterConnect();
}

void TConexao::IniciarComando()
{
    if (!CancelamentoDisponivel())
        return;
    if (!FVigia)
        FVigia = std::make_unique<TVigia>();
    const std::uintptr_t handle = HandleCliente();
    {
        std::lock_guard trava(FVigia->Trava);
        ++FVigia->Profundidade;
        ++FVigia->Marca;
        FVigia->Inicio = std::chrono::steady_clock::now();
        FVigia->Handle = handle;
        if (!FVigia->Linha.joinable())
            FVigia->Linha = std::thread([vigia = FVigia.get()] { vigia->Vigiar(); });
    }
    FVigia->Sinal.notify_all();
}

void TConexao::TerminarComando()
{
    if (!FVigia)
        return;
    {
        std::lock_guard trava(FVigia->Trava);
        if (FVigia->Profundidade > 0)
            --FVigia->Profundidade;
    }
    FVigia->Sinal.notify_all();
}

TLimiteComando::TLimiteComando(TConexao& AConexao) : FConexao(AConexao), FCancelamentos(AConexao.Cancelamentos())
{
    FConexao.IniciarComando();
}

TLimiteComando::~TLimiteComando()
{
    FConexao.TerminarComando();
}

bool ErroCancelamento(const QSqlError& AErro)
{
    // QIBASE gives the SQL code (-901 for many things) and Firebird's text.
    return AErro.databaseText().contains(QLatin1String("operation was cancelled"), Qt::CaseInsensitive);
}

void TConexao::Fechar()
{
    if (!FBanco.isOpen())
        return;
    // The detach waits on the server too: under the watchdog, which cuts it when it does not answer.
    IniciarComando();
    FBanco.close();
    TerminarComando();
    connAfterConnect();
}

void TConexao::connAfterConnect()
{
    if (FLampada)
        FLampada->Pintar(Aberta() ? TCorLampada::Lima : TCorLampada::Cinza);
}

void TConexao::Reter()
{
    if (!FBanco.isOpen())
        Abrir();
    ++FUsos;
}

void TConexao::Liberar()
{
    if (FUsos > 0)
        --FUsos;
    if (FUsos == 0)
        Fechar();
}

QString LocalBancoKzm(QString* AArquivoIni)
{
    const QString arquivoIni = DiretorioSistema() + QStringLiteral("/KZM.INI");
    if (AArquivoIni)
        *AArquivoIni = arquivoIni;
    const std::string ini = arquivoIni.toStdString();
    const auto nomeArquivo = Plataforma::LerValorPerfil(ini, "GERAL", "NomeArquivo");
    const auto baseDados = Plataforma::LerValorPerfil(ini, "GERAL", "BaseDados");
    return QString::fromStdString(baseDados.value_or(std::string())) + QString::fromStdString(nomeArquivo.value_or(std::string()));
}

TCredenciaisBanco LerCredenciaisBanco()
{
    TCredenciaisBanco c;
    c.Usuario = ConfigTexto(mcLer, QStringLiteral("UsuarioBanco"), QString());
    if (c.Usuario.isEmpty())
        c.Usuario = QStringLiteral("sysdba");
    c.Senha = ConfigSegredo(QStringLiteral("SenhaBanco"));
    return c;
}

bool ConfiguraConexao(TConexao& AConexao, QString* AMotivo)
{
    TCredenciaisBanco credenciais;
    try {
        credenciais = LerCredenciaisBanco();
    } catch (const std::exception& e) {
        const QString motivo = QString::fromUtf8(e.what());
        GravarLog(QStringLiteral("ConfiguraConexao: ") + motivo);
        if (AMotivo)
            *AMotivo = motivo;
        return false;
    }
    return ConfiguraConexao(AConexao, credenciais, AMotivo);
}

bool ConfiguraConexao(TConexao& AConexao, const TCredenciaisBanco& ACredenciais, QString* AMotivo)
{
    // An error here (the folder cannot be made) is the caller's.
    const QString arquivoIni = DiretorioSistema() + QStringLiteral("/KZM.INI");
    QString motivo;
    try {
        const QString database = LocalBancoKzm();

        AConexao.DefinirParametros(database, ACredenciais.Usuario, ACredenciais.Senha);
        // Without the client nothing else matters: that is said first.
        AConexao.VerificarDriver();
        if (database.isEmpty())
            throw EErro(QStringLiteral("Local do banco de dados não definido em %1 (seção GERAL, BaseDados e NomeArquivo)")
                            .arg(arquivoIni));
        try {
            AConexao.AbrirComLimite(AConexao.TempoLimiteAbertura());
        } catch (const EErro& e) {
            // The client's own text, on one line, after what was being done in words.
            const QString cliente = NumaLinha(e.Mensagem());
            throw EErro(QStringLiteral("Não foi possível abrir o banco de dados \"%1\": %2").arg(database, cliente));
        }
        return AConexao.Aberta();
    } catch (const EErro& e) {
        motivo = e.Mensagem();
    } catch (const std::exception& e) {
        motivo = QString::fromUtf8(e.what());
    }
    try {
        GravarLog(QStringLiteral("ConfiguraConexao: ") + motivo);
    } catch (const std::exception&) {
    }
    if (AMotivo)
        *AMotivo = motivo;
    return false;
}
