// The local queue of read fuellings, "GanvoCBC.fila": an SQLite file (WAL, synchronous=FULL)
// where a valid record is committed before the business database is touched and before the
// concentrator moves on. A record leaves the queue's line only once its row is committed in
// TPOSABASTECIMENTO; stored ones stay a few days for diagnosis.
#pragma once

#include "regional/TConfiguracaoRegional.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <cstdint>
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
    QString Estado;  // "pendente", "retido" or "gravado"
    int Tentativas = 0;
    QString Erro;

    // Same form, REGISTRO, nozzle, date, time, amount and totalizer: the same fuelling,
    // however often the concentrator shows it.
    QString Chave() const;
};

TRegistroFila RegistroDe(const IAbastecimento& AAbastecimento, TDataHora ALidoEm);
TRegistroFila RegistroDe(const IAbastecimentoPAF& AAbastecimento, TDataHora ALidoEm);

class TFilaAbastecimentos {
public:
    // Opens the file, creating it with its table when missing. EErro when it cannot.
    explicit TFilaAbastecimentos(const QString& AArquivo);
    ~TFilaAbastecimentos();
    TFilaAbastecimentos(const TFilaAbastecimentos&) = delete;
    TFilaAbastecimentos& operator=(const TFilaAbastecimentos&) = delete;

    // "GanvoCBC.fila" beside config.ini: the executable's folder.
    static QString ArquivoPadrao();
    QString Arquivo() const { return FArquivo; }

    // Commits the record as pending. False (and nothing written) when the queue already holds
    // this fuelling: the concentrator is showing it again.
    bool Enfileirar(const TRegistroFila& ARegistro);
    // The oldest pending record.
    std::optional<TRegistroFila> ProximoPendente();
    bool TemPendentes();
    // Keeps the ID handed out for the record, before its INSERT.
    void DefinirCodigo(std::int64_t AId, std::optional<std::int32_t> AIdAbastecimento);
    void MarcarGravado(std::int64_t AId);
    // Counts a failed attempt with its error; at AMaxTentativas the record is set aside
    // ("retido"). True when it was set aside.
    bool RegistrarFalha(std::int64_t AId, const QString& AErro, int AMaxTentativas);
    // Puts every set-aside record back in line; how many.
    int Reenviar();
    // The records not yet stored (pending or set aside), in queue order.
    QList<TRegistroFila> EmEspera();
    QList<TRegistroFila> Todos();
    // Drops stored records older than ADias days.
    void Podar(double ADias);

private:
    void Executar(const QString& ASql);
    QList<TRegistroFila> Consultar(const QString& AOnde);

    QString FArquivo;
    QString FNome;
    QSqlDatabase FBanco;
};
