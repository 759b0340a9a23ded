// The price history, "GanvoCBC.precos": every price change asked on the command port, whatever
// its outcome, with who asked it and what the concentrator said it holds afterwards, in an
// SQLite file beside config.ini (rollback journal, synchronous=FULL, every batch committed).
//
// Entries are handed to a small writer thread of its own: a busy or broken file never holds up
// a price change or its reply. What cannot be written yet waits in memory (bounded) and is tried
// again; the failure is logged at most once a minute.
#pragma once

#include "regional/EErro.h"

#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

class QThread;

// Entries are kept at least this long; older ones are pruned now and then.
constexpr int DiasHistoricoPrecos = 400;

enum class TResultadoHistorico {
    Alterado,          // the concentrator took it ("...:OK")
    ErroConcentrador,  // the concentrator refused it; Erro holds its word
    SemConcentrador,   // no concentrator object (none yet, or being replaced): empty reply
    Incompleto,        // fewer than four fields: not executed, empty reply
    ValorInvalido,     // a price or decimals field that cannot be read: connection ended
    PrecoRecusado,     // a price a pump must never get: connection ended
    ClienteRecusado,   // a client outside the allowed list, closed as it connected
};

// The word stored and printed for each outcome ("alterado", "erro_concentrador", ...).
QString TextoResultado(TResultadoHistorico AResultado);
std::optional<TResultadoHistorico> ResultadoDeTexto(const QString& ATexto);

struct TEntradaHistorico {
    QDateTime Momento = QDateTime::currentDateTimeUtc();
    TResultadoHistorico Resultado = TResultadoHistorico::SemConcentrador;
    QString Endereco;
    quint16 Porta = 0;
    // The nozzle, price and decimals fields as they came; null when the line had no such field.
    QString Bico;
    QString PrecoTexto;
    QString DecimaisTexto;
    // What went to the concentrator (when the fields could be read).
    std::optional<double> Preco;
    std::optional<int> Decimais;
    // The reply line sent, without its CR LF; none when the connection ended instead.
    std::optional<QString> Resposta;
    QString Erro;
    // The price per litre the concentrator gave back after an accepted change (LePPL / 1000);
    // none when it was not read or did not answer.
    std::optional<double> PrecoLido;
    std::optional<bool> Divergente;

    static TEntradaHistorico Recusado(const QString& AEndereco, quint16 APorta);
};

// True when APrecoLido (the price per litre times 1000, as LePPL gives it) is not what the
// concentrator was told: both are compared as the pump holds a price, a whole number of units
// of 10^-ADecimais.
bool PrecoDiverge(double APreco, std::uint8_t ADecimais, double APrecoLido);

// The operator's line for a read-back that differs from the price asked.
QString TextoDivergencia(const TEntradaHistorico& AEntrada);

struct TFiltroHistorico {
    std::optional<QDate> De;   // local dates, both inclusive
    std::optional<QDate> Ate;
    std::optional<QString> Bico;
};

class THistoricoPrecos {
public:
    // AAviso receives the log lines (a file that cannot be written, written again); it is
    // called on the writer's thread. Nothing is opened here: the writer opens the file.
    THistoricoPrecos(const QString& AArquivo, std::function<void(const QString&)> AAviso);
    // Writes what is waiting (one more try) and ends the writer.
    ~THistoricoPrecos();
    THistoricoPrecos(const THistoricoPrecos&) = delete;
    THistoricoPrecos& operator=(const THistoricoPrecos&) = delete;

    // "GanvoCBC.precos" beside config.ini, the same folder as the local queue's default file.
    static QString ArquivoPadrao();
    QString Arquivo() const { return FArquivo; }

    // From any thread; returns at once.
    void Registrar(const TEntradaHistorico& AEntrada);
    // Waits until everything handed in so far is committed; false when it was not within
    // AEsperaMs (the file failing, say).
    bool Esvaziar(int AEsperaMs);

    // The file's entries, oldest first, opened read-only: nothing is created or changed.
    // EErro when the file is missing or cannot be read.
    static QList<TEntradaHistorico> Ler(const QString& AArquivo, const TFiltroHistorico& AFiltro = {});

private:
    void Trabalhar();
    bool Gravar(const std::deque<TEntradaHistorico>& ALote, QString& AErro);
    void Avisar(const QString& ATexto);

    QString FArquivo;
    QString FNome;  // the writer's connection name
    std::function<void(const QString&)> FAviso;
    QThread* FThread = nullptr;

    std::mutex FTrava;
    std::condition_variable FCondicao;
    std::deque<TEntradaHistorico> FPendentes;
    bool FGravando = false;
    bool FParar = false;
    std::uint64_t FDescartadas = 0;  // dropped from memory over the bound while failing
    QElapsedTimer FUltimaPoda;       // the writer's own
};
