#include "capture/uConexao.h"

#include "platform/platform.h"
#include "settings/EErro.h"
#include "settings/uConfiguracoes.h"
#include "settings/uLog.h"

#include <QRegularExpression>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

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
}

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
    if (!FBanco.isValid())
        throw EErro(QStringLiteral("O driver Firebird do Qt (QIBASE) não está disponível."));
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
        Abrir();
        return;
    }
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
    Abrir();
}

int TConexao::SondasEmCurso() { return GSondasEmCurso.load(); }

void TConexao::Fechar()
{
    if (!FBanco.isOpen())
        return;
    FBanco.close();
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

bool ConfiguraConexao(TConexao& AConexao, QString* AMotivo)
{
    // An error here (the folder cannot be made) is the caller's.
    const QString arquivoIni = DiretorioSistema() + QStringLiteral("/KZM.INI");
    QString motivo;
    try {
        const std::string ini = arquivoIni.toStdString();
        const auto nomeArquivo = Plataforma::LerValorPerfil(ini, "GERAL", "NomeArquivo");
        const auto baseDados = Plataforma::LerValorPerfil(ini, "GERAL", "BaseDados");
        const QString database = QString::fromStdString(baseDados.value_or(std::string()))
                                 + QString::fromStdString(nomeArquivo.value_or(std::string()));

        QString usuario = ConfigTexto(mcLer, QStringLiteral("UsuarioBanco"), QString());
        if (usuario.isEmpty())
            usuario = QStringLiteral("sysdba");
        const QString senha = ConfigSegredo(QStringLiteral("SenhaBanco"));

        AConexao.DefinirParametros(database, usuario, senha);
        if (database.isEmpty())
            throw EErro(QStringLiteral("Local do banco de dados não definido em %1 (seção GERAL, BaseDados e NomeArquivo)")
                            .arg(arquivoIni));
        try {
            AConexao.AbrirComLimite(AConexao.TempoLimiteAbertura());
        } catch (const EErro& e) {
            // The client's own text, on one line, after what was being done in words.
            QString cliente = e.Mensagem();
            cliente.replace(QRegularExpression(QStringLiteral("\\s*[\\r\\n]+\\s*")), QStringLiteral("; "));
            throw EErro(QStringLiteral("Não foi possível abrir o banco de dados \"%1\": %2").arg(database, cliente));
        }
        return AConexao.Aberta();
    } catch (const EErro& e) {
        motivo = e.Mensagem();
    } catch (const std::exception& e) {
        motivo = QString::fromUtf8(e.what());
    }
    GravarLog(QStringLiteral("ConfiguraConexao: ") + motivo);
    if (AMotivo)
        *AMotivo = motivo;
    return false;
}
