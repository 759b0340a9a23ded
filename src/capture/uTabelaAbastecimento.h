// The fuelling table view (the window's `cdsAbast`): the column list of TPOSABASTECIMENTO
// and one row being built, sent as one INSERT of the columns that were set.
#pragma once

#include "capture/uInterfaces.h"
#include "capture/uValorColuna.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <array>
#include <cstdint>
#include <optional>

class TConexao;

// The columns this program knows, in the table's order. It never touches others.
enum class TColunaAbast {
    IDABASTECIMENTO, CODEMPRESA, TOTALDINHEIRO, TOTALLITROS, PRECOPORLITRO, TEMPOABASTEC,
    DATA, HORA, STRINGLEITURA, REGISTRO, ENCERRANTE, NRBICO, DATAHORASISTEMA, STATUS,
    DATAHORABAIXA, USUARIOBAIXA, IDABASTDIV, CLIENTE, FRENTISTA
};
constexpr int NumColunasAbast = 19;

const TDefinicaoColuna& DefinicaoColuna(TColunaAbast AColuna);

// What tells one fuelling's row from another's, with the values as the row is sent.
struct TChaveAbastecimento {
    std::int32_t Registro = 0;
    QString NrBico;
    QDate Data;
    QString Hora;
    double TotalDinheiro = 0;
    double Encerrante = 0;
};

// Where the sending of the last row failed, and how.
enum class TEtapaEnvio { Preparo, Insert, Commit };
struct TFalhaEnvio {
    TEtapaEnvio Etapa = TEtapaEnvio::Insert;
    QString Mensagem;
    QString Codigo;               // the driver's native code (Firebird's SQL code); may be empty
    bool TempoEsgotado = false;  // cancelled: it ran past the connection's time limit
};
// The row met another under the same primary (or a unique) key.
bool ViolacaoChave(const TFalhaEnvio& AFalha);

class TTabelaAbastecimento {
public:
    // ATabela: the table written; tests may point it elsewhere. AExibicao shows the message
    // of a refused row (may be null).
    explicit TTabelaAbastecimento(TConexao& AConexao, IExibicaoErro* AExibicao = nullptr,
                                  const QString& ATabela = QStringLiteral("TPOSABASTECIMENTO"));
    ~TTabelaAbastecimento();
    TTabelaAbastecimento(const TTabelaAbastecimento&) = delete;
    TTabelaAbastecimento& operator=(const TTabelaAbastecimento&) = delete;

    // Takes the column list ("SELECT FIRST 0 *"), opening the connection if needed; raises the
    // client's error, or an error naming a known column the table lacks. Holds no rows.
    void Abrir();
    bool Aberta() const { return FAberta; }
    // Drops the view and an unsent row.
    void Fechar();

    // Starts a new empty row (dropping an unsent one).
    void Acrescentar();
    // Drops an unsent row.
    void Cancelar();
    // Stores a value by the column's rules (ValorColuna), text cut to the column's declared
    // width. Raises when the column cannot take the value.
    void Definir(TColunaAbast AColuna, const QVariant& AValor);
    // The value stored in the row being built (as it will be sent); nullopt when never set.
    std::optional<QVariant> Valor(TColunaAbast AColuna) const;
    // Ends the editing of the row; raises when a required column is empty.
    void Postar();
    // Sends the posted row (posting a row still in edit first): one INSERT naming exactly the
    // columns set, in its own transaction. Returns the number of refused rows (0 or 1); the
    // refusal's message is shown at once through the error display. Raises when the work
    // fails before the INSERT runs.
    int AplicarAtualizacoes();
    // The database's message of the last refused row.
    QString UltimaRecusa() const { return FUltimaFalha.Mensagem; }
    const TFalhaEnvio& UltimaFalha() const { return FUltimaFalha; }

    // The key of the row being built; nullopt when a part of it was not set.
    std::optional<TChaveAbastecimento> ChaveLinha() const;
    // The ID of a committed row holding this fuelling (AID among several), compared at each
    // column's own scale: a NUMERIC(18,2) keeps 12345.678 as 12345.68. Raises the client's
    // error. Searched through the primary key only: the row under AId first, then the rows
    // from some 200 000 IDs below the counter (or AId) up, by REGISTRO and NRBICO.
    std::optional<std::int32_t> Localizar(const TChaveAbastecimento& AChave,
                                          std::optional<std::int32_t> AId = std::nullopt);
    // Whether a committed row holds this ID. Raises the client's error.
    bool CodigoOcupado(std::int32_t AId);

    // The width in characters of a text column, as the database declares it (open view).
    int Largura(TColunaAbast AColuna) const;

private:
    enum class TEstadoLinha { Nenhuma, Editando, Postada };

    TConexao& FConexao;
    IExibicaoErro* FExibicao;
    QString FTabela;
    bool FAberta = false;
    class TUsoConexao* FUso = nullptr;
    // RDB$FIELD_TYPE and RDB$FIELD_SCALE of each column, as declared now.
    struct TTipoBanco {
        int Tipo = 0;
        int Escala = 0;
    };
    bool MesmoNumero(TColunaAbast AColuna, const QVariant& AGravado, double ANosso) const;

    std::array<int, NumColunasAbast> FLarguras{};
    std::array<TTipoBanco, NumColunasAbast> FTipos{};
    TEstadoLinha FEstado = TEstadoLinha::Nenhuma;
    std::array<std::optional<QVariant>, NumColunasAbast> FLinha;
    TFalhaEnvio FUltimaFalha;
};
