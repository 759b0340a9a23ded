// The local queue of read fuellings, "GanvoCBC.fila": an SQLite file (WAL, synchronous=FULL)
// where a valid record is committed before the business database is touched and before the
// concentrator moves on. A record leaves the queue's line only once its row is committed in
// TPOSABASTECIMENTO; stored ones stay a few days for diagnosis.
// Each thread opens its own TFilaAbastecimentos on the file (a Qt connection belongs to the
// thread that made it); every write waits for the others up to the busy time-out.
#pragma once

#include "regional/TConfiguracaoRegional.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>

class IAbastecimento;
class IAbastecimentoPAF;

enum class TFormaRegistro { Padrao, PAF };

// What a queued record holds: everything needed to build its row later.
struct TRegistroFila {
    std::int64_t Id = 0;  // order in the queue
    TFormaRegistro Forma = TFormaRegistro::Padrao;
    double TotalDinheiro = 0;
    double TotalLitros = 0;
    double PrecoUnitario = 0;
    TDataHora Tempo = 0;
    TDataHora Data = 0;  // whole days
    TDataHora Hora = 0;  // its fraction is the time of day
    QString StringLeitura;
    std::int32_t Registro = 0;
    double Encerrante = 0;
    QString Bico;
    QString Frentista;  // identified form only
    QString Cliente;
    TDataHora LidoEm = 0;  // when it was read: the row's DATAHORASISTEMA
    std::optional<std::int32_t> IdAbastecimento;
    QString Estado;  // "pendente", "retido", "gravado" or "pulado" (a damaged head a technician skipped)
    int Tentativas = 0;
    QString Erro;

    // A time the concentrator sent that could not be read: the record is kept with its raw
    // reading, set aside, and never stored with a made-up time.
    static constexpr TDataHora HoraIlegivel = -1;

    // Same form, REGISTRO, nozzle, date, time, amount and totalizer: the same fuelling,
    // however often the concentrator shows it.
    QString Chave() const;
};

TRegistroFila RegistroDe(const IAbastecimento& AAbastecimento, TDataHora ALidoEm);
TRegistroFila RegistroDe(const IAbastecimentoPAF& AAbastecimento, TDataHora ALidoEm);

class TFilaAbastecimentos {
public:
    // Opens the file, creating it with its table when missing. EErro when it cannot.
    // AEsperaMs: how long a write waits for another connection holding the file.
    explicit TFilaAbastecimentos(const QString& AArquivo, int AEsperaMs = 5000);
    ~TFilaAbastecimentos();
    TFilaAbastecimentos(const TFilaAbastecimentos&) = delete;
    TFilaAbastecimentos& operator=(const TFilaAbastecimentos&) = delete;

    // "GanvoCBC.fila" beside config.ini: the executable's folder.
    static QString ArquivoPadrao();
    // Where the queue goes when the default file cannot be used: the machine's data folder,
    // %ProgramData%/Ganvo/GanvoCBC.fila on Windows, $XDG_DATA_HOME/Ganvo/GanvoCBC.fila
    // (~/.local/share) elsewhere. The environment variable GANVO_FILA_ALTERNATIVA, a full
    // file path, replaces it (tests, odd installations).
    static QString ArquivoAlternativo();
    // The durable queue: the default file when it opens, is sound and takes writes, else the
    // alternative one. Neither file is ever deleted or rewritten when unreadable: it may hold
    // records. With the default file, records left in the alternative one are moved in first.
    // AAviso: empty with the default file, else where the queue is and why; nullptr (reason
    // in AAviso) when there is no durable queue: then nothing may be read from the concentrator.
    static std::unique_ptr<TFilaAbastecimentos> AbrirDuravel(QString* AAviso = nullptr);
    QString Arquivo() const { return FArquivo; }
    // A file that cannot vouch for what was stored before it (new, or the alternative one):
    // the concentrator may still show a record stored through another file. Kept in the file,
    // so that every connection on it knows.
    void MarcarSemHistorico();
    bool SemHistorico();

    // Commits the record as pending (set aside, with its error, when its Estado says "retido").
    // False (and nothing written) when the queue already holds this fuelling: the concentrator
    // is showing it again.
    bool Enfileirar(const TRegistroFila& ARegistro);
    // The oldest pending record.
    std::optional<TRegistroFila> ProximoPendente();
    // The oldest pending record after AId: the writer walks past one it has to skip.
    std::optional<TRegistroFila> ProximoPendente(std::int64_t ADepoisDe);
    bool TemPendentes();
    // Pending and set-aside records.
    int ContarEmEspera();
    // Keeps the ID handed out for the record, before its INSERT.
    void DefinirCodigo(std::int64_t AId, std::optional<std::int32_t> AIdAbastecimento);
    void MarcarGravado(std::int64_t AId, TDataHora AAgora = Agora());
    // Counts a failed attempt with its error; at AMaxTentativas the record is set aside
    // ("retido"). True when it was set aside.
    bool RegistrarFalha(std::int64_t AId, const QString& AErro, int AMaxTentativas);
    // Puts every set-aside record back in line; how many (the operator's tool).
    int Reenviar();
    // The oldest set-aside record after AId: the writer tries them one at a time, in place.
    std::optional<TRegistroFila> ProximoRetido(std::int64_t ADepoisDe = 0);
    // Sets a pending record aside ("retido") as it is, its attempts already counted.
    void Reter(std::int64_t AId);
    // The records not yet stored (pending or set aside), in queue order.
    QList<TRegistroFila> EmEspera();
    QList<TRegistroFila> Todos();
    // The record of the same form and nozzle read just before ARegistro, whatever its state:
    // where the nozzle's totalizer stood before it. None for the nozzle's first record.
    std::optional<TRegistroFila> Anterior(const TRegistroFila& ARegistro);
    // Drops stored records stored more than ADias days before AAgora, except the latest stored
    // one of each form and nozzle: the concentrator keeps showing its last record, and only
    // its key in here keeps it from being queued again.
    void Podar(double ADias, TDataHora AAgora = Agora());
    // Gives back to the disk the pages pruning freed, once they are many (a quarter of the
    // file and at least 1 MB): SQLite keeps them in the file otherwise. Waits at most
    // AEsperaMs for another connection and skips (false) while the file is busy: the reader
    // must not wait on it, and the next pruning tries again. True when space was given back.
    bool DevolverEspaco(int AEsperaMs = 200);
    // Moves every record of AOrigem this file lacks into it, then drops them there.
    void Trazer(TFilaAbastecimentos& AOrigem);
    // The file's size and its free part, in bytes.
    qint64 TamanhoArquivo();
    qint64 EspacoLivre();

private:
    TFilaAbastecimentos(const QString& AArquivo, int AEsperaMs, bool AVerificar);
    void Abrir(int AEsperaMs, bool AVerificar);
    void Fechar();
    void Executar(const QString& ASql);
    QList<TRegistroFila> Consultar(const QString& AOnde, const QVariantList& AValores = {});
    static std::unique_ptr<TFilaAbastecimentos> AbrirVerificada(const QString& AArquivo, QString& AMotivo);

    qint64 Pragma(const QString& ANome);

    QString FArquivo;
    QString FNome;
    QSqlDatabase FBanco;
    int FEsperaMs = 5000;
};
