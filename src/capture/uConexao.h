// The one connection to the business database (the window's `conn`), over Qt SQL's Firebird
// driver. It opens by itself when a query or the fuelling table needs it (TUsoConexao) and
// closes by itself when the last of them lets go; every open and close repaints the database
// lamp through connAfterConnect.
#pragma once

#include "capture/uInterfaces.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include <cstdint>
#include <memory>

class TConexao {
public:
    // The program's connection is "FBConnection"; tests give each connection its own name.
    explicit TConexao(const QString& ANomeConexao = QStringLiteral("FBConnection"));
    ~TConexao();
    TConexao(const TConexao&) = delete;
    TConexao& operator=(const TConexao&) = delete;

    // Database: server and file in the client's form ("host:path", "host/port:path") or a
    // local path (embedded engine). Takes effect at the next opening.
    void DefinirParametros(const QString& ADatabase, const QString& AUsuario, const QString& ASenha);
    QString Database() const { return FDatabase; }
    QString Usuario() const { return FUsuario; }

    // EErro when Qt's Firebird driver cannot be used: the client library missing is said as
    // such ("cliente do Firebird (fbclient.dll) não encontrado"), anything else as the driver's.
    void VerificarDriver() const;

    // The database lamp; may be null (no window).
    void DefinirLampada(ILampada* ALampada) { FLampada = ALampada; }

    // Opens when closed (through the limit below when DefinirAberturaSempreLimitada is on);
    // EErro with the client's own message when it cannot.
    void Abrir();
    // The same, but waiting at most ALimiteMs for a server that does not answer (EErro
    // saying so then); 0 waits as long as the client does.
    void AbrirComLimite(int ALimiteMs);
    // The limit ConfiguraConexao uses (default 20 s; tests shorten it).
    int TempoLimiteAbertura() const { return FTempoLimiteMs; }
    void DefinirTempoLimiteAbertura(int AMs) { FTempoLimiteMs = AMs; }
    // Every opening through the limit, also the ones TUsoConexao makes (the writer's
    // connection: a server that does not answer must not hold it).
    void DefinirAberturaSempreLimitada(bool ASim) { FSempreLimitada = ASim; }
    // Trial openings still waiting for their server, in the whole program (tests).
    static int SondasEmCurso();

    // The longest a statement under TLimiteComando may run before the watchdog cancels it
    // (the client's cancel, "operation was cancelled"); 0 never cancels. QIBASE waits on
    // locks with no time-out, and a dead client's lock lives on the server for hours.
    void DefinirTempoLimiteComando(int AMs);
    int TempoLimiteComando() const;
    // Statements the watchdog has cancelled on this connection so far.
    std::uint64_t Cancelamentos() const;
    // Whether this build can cancel statements (linked with the Firebird client).
    static bool CancelamentoDisponivel();
    // Closes when open, whoever still uses it (the capture cycle does this every tick).
    void Fechar();
    // Closes by cutting the attachment, so that the server ends whatever transaction it still
    // holds: after a failed commit, whose transaction the driver no longer knows.
    void Derrubar();
    bool Aberta() const;

    // After-connect and after-disconnect handler: lime when open, grey otherwise.
    void connAfterConnect();

    // The Qt connection, for queries made by a holder of a TUsoConexao.
    QSqlDatabase BancoDados() const { return FBanco; }

private:
    friend class TUsoConexao;
    friend class TLimiteComando;
    void Reter();
    void Liberar();
    void AbrirDireto();
    void IniciarComando();
    void TerminarComando();
    std::uintptr_t HandleCliente() const;
    struct TVigia;

    QString FNome;
    QSqlDatabase FBanco;
    QString FDatabase;
    QString FUsuario;
    QString FSenha;
    ILampada* FLampada = nullptr;
    int FUsos = 0;
    int FTempoLimiteMs = 20000;
    bool FSempreLimitada = false;
    std::shared_ptr<void> FSonda;  // the last trial opening, still running or not
    std::unique_ptr<TVigia> FVigia;
};

// A statement under the connection's time limit, from construction to destruction (around
// exec and commit). Nested ones restart the clock.
class TLimiteComando {
public:
    explicit TLimiteComando(TConexao& AConexao);
    ~TLimiteComando();
    TLimiteComando(const TLimiteComando&) = delete;
    TLimiteComando& operator=(const TLimiteComando&) = delete;

    // Whether the watchdog cancelled a statement since this one began.
    bool Esgotado() const { return FConexao.Cancelamentos() != FCancelamentos; }

private:
    TConexao& FConexao;
    std::uint64_t FCancelamentos;
};

// A query or the table using the connection: opens it when closed (raising the client's
// error), and closes it when the last user ends.
class TUsoConexao {
public:
    explicit TUsoConexao(TConexao& AConexao) : FConexao(AConexao) { FConexao.Reter(); }
    ~TUsoConexao() { FConexao.Liberar(); }
    TUsoConexao(const TUsoConexao&) = delete;
    TUsoConexao& operator=(const TUsoConexao&) = delete;

private:
    TConexao& FConexao;
};

// The client's own message of a failed operation.
QString MensagemCliente(const QSqlError& AErro);
// Firebird's "operation was cancelled" (the watchdog's doing, or the server's).
bool ErroCancelamento(const QSqlError& AErro);

// Reads the database's location from "KZM.INI" (section "GERAL", "BaseDados" followed by
// "NomeArquivo") in DiretorioSistema, the user and password from the settings "UsuarioBanco"
// (default "sysdba") and "SenhaBanco", and opens AConexao. On failure it logs
// "ConfiguraConexao: " and what failed in words with the client's message, gives that text in
// AMotivo (when given) and returns false; only an error of DiretorioSistema is raised.
bool ConfiguraConexao(TConexao& AConexao, QString* AMotivo = nullptr);

// The database's location as KZM.INI gives it ("BaseDados" followed by "NomeArquivo" of section
// "GERAL" in DiretorioSistema); empty when it names none. AArquivoIni: the file read.
QString LocalBancoKzm(QString* AArquivoIni = nullptr);

// The database user ("UsuarioBanco", "sysdba" when empty) and password ("SenhaBanco"), read from
// the settings on the thread that owns them (a damaged file is said there, in a box); raises
// what the settings raise.
struct TCredenciaisBanco {
    QString Usuario = QStringLiteral("sysdba");
    QString Senha;
};
TCredenciaisBanco LerCredenciaisBanco();
// The same opening with the user and password already read (the writer's thread).
bool ConfiguraConexao(TConexao& AConexao, const TCredenciaisBanco& ACredenciais, QString* AMotivo = nullptr);
