// The concentrator object, its two links and the three forms of fuelling record.
// Everything here reaches the vendor library only through TConcentrador and the links,
// and every library call is made under one program-wide lock.
#pragma once

#include "concentrator/dllcompanytec.h"
#include "regional/EErro.h"
#include "regional/TConfiguracaoRegional.h"

#include <QChar>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The lock around the vendor library. Nothing promises the library accepts calls from
// several threads at once, and FResposta is shared by every caller.
std::recursive_mutex& TravaConcentrador();

// The thread that owns the library's calls (the reader's, while it runs); with none, any
// thread may call. A call from another thread is counted and, in debug builds, stops the
// program on the spot.
void DefinirDonoBiblioteca(std::thread::id ADono);
std::uint64_t ChamadasForaDoDono();

// --- links ---------------------------------------------------------------------

class IComunicacao {
public:
    virtual ~IComunicacao() = default;
    virtual void Conectar(const QString& AValue) = 0;
    virtual void Desconectar() = 0;
};

class TComunicacaoSerial final : public IComunicacao {
public:
    // AValue: the port number in decimal digits (1 for COM1); only its low 8 bits are used.
    void Conectar(const QString& AValue) override;
    void Desconectar() override;
};

class TComunicacaoSocket final : public IComunicacao {
public:
    // AValue: the concentrator's IP address.
    void Conectar(const QString& AValue) override;
    void Desconectar() override;
};

// --- records -------------------------------------------------------------------

class IAbastecimento {
public:
    virtual ~IAbastecimento() = default;
    virtual QString Canal() const = 0;
    virtual bool Checksum() const = 0;
    virtual TDataHora DataHora() const = 0;
    virtual double Encerrante() const = 0;
    virtual bool Integridade() const = 0;
    virtual double PrecoUnitario() const = 0;
    virtual std::int32_t Registro() const = 0;
    virtual TDataHora Tempo() const = 0;
    virtual double TotalDinheiro() const = 0;
    virtual double TotalLitros() const = 0;
    virtual bool Valor() const = 0;
    virtual QString StringLeitura() const = 0;
};

class IAbastecimentoPAF {
public:
    virtual ~IAbastecimentoPAF() = default;
    virtual bool Checksum() const = 0;
    virtual QString CodBico() const = 0;
    virtual std::int32_t CodCombustivel() const = 0;
    virtual TDataHora Data() const = 0;
    virtual double EncerranteF() const = 0;
    virtual double EncerranteI() const = 0;
    virtual TDataHora Hora() const = 0;
    virtual bool Integridade() const = 0;
    virtual std::int32_t NumBico() const = 0;
    virtual std::int32_t NumTanque() const = 0;
    virtual double PrecoUnitario() const = 0;
    virtual std::int32_t Registro() const = 0;
    virtual std::int32_t SerieCBC() const = 0;
    virtual QString StringLeitura() const = 0;
    virtual QString Tag1() const = 0;
    virtual QString Tag2() const = 0;
    virtual TDataHora Tempo() const = 0;
    virtual QChar TipoCBC() const = 0;
    virtual double TotalDinheiro() const = 0;
    virtual double TotalLitros() const = 0;
    virtual bool Valor() const = 0;
    virtual std::int32_t VolTanque() const = 0;
};

class IAbastecimentoFId {
public:
    virtual ~IAbastecimentoFId() = default;
    virtual bool Valor() const = 0;
    virtual double TotalDinheiro() const = 0;
    virtual double TotalLitros() const = 0;
    virtual double PrecoUnitario() const = 0;
    virtual TDataHora Tempo() const = 0;
    virtual QString Canal() const = 0;
    virtual TDataHora Hora() const = 0;
    virtual TDataHora Data() const = 0;
    virtual QString StringLeitura() const = 0;
    virtual std::int32_t Registro() const = 0;
    virtual double Encerrante() const = 0;
    virtual bool Integridade() const = 0;
    virtual bool Checksum() const = 0;
    virtual QString Tag() const = 0;
};

class TAbastecimento final : public IAbastecimento {
public:
    // Never fails on the record's content: unreadable date or time texts count as 0.
    explicit TAbastecimento(const TDadosAbastecimento& ADados,
                            const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual());
    QString Canal() const override { return FCanal; }
    bool Checksum() const override { return FChecksum; }
    TDataHora DataHora() const override { return FDataHora; }
    double Encerrante() const override { return FEncerrante; }
    bool Integridade() const override { return FIntegridade; }
    double PrecoUnitario() const override { return FPrecoUnitario; }
    std::int32_t Registro() const override { return FRegistro; }
    TDataHora Tempo() const override { return FTempo; }
    double TotalDinheiro() const override { return FTotalDinheiro; }
    double TotalLitros() const override { return FTotalLitros; }
    bool Valor() const override { return FValor; }
    QString StringLeitura() const override { return FStringLeitura; }

private:
    bool FValor;
    double FTotalDinheiro;
    double FTotalLitros;
    double FPrecoUnitario;
    TDataHora FTempo;
    QString FCanal;
    TDataHora FDataHora;
    std::int32_t FRegistro;
    double FEncerrante;
    bool FIntegridade;
    bool FChecksum;
    QString FStringLeitura;
};

class TAbastecimentoPAF final : public IAbastecimentoPAF {
public:
    // Raises EErroConversao when the fuelling's time text cannot be read; with AIlegivel the
    // reason goes there instead and the time reads as 0 (the record may be the only copy).
    explicit TAbastecimentoPAF(const TDadosAbastecimentoPAF& ADados,
                               const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual(),
                               QString* AIlegivel = nullptr);
    bool Checksum() const override { return FChecksum; }
    QString CodBico() const override { return FCodBico; }
    std::int32_t CodCombustivel() const override { return FCodCombustivel; }
    TDataHora Data() const override { return FData; }
    double EncerranteF() const override { return FEncerranteF; }
    double EncerranteI() const override { return FEncerranteI; }
    TDataHora Hora() const override { return FHora; }
    bool Integridade() const override { return FIntegridade; }
    std::int32_t NumBico() const override { return FNumBico; }
    std::int32_t NumTanque() const override { return FNumTanque; }
    double PrecoUnitario() const override { return FPrecoUnitario; }
    std::int32_t Registro() const override { return FRegistro; }
    std::int32_t SerieCBC() const override { return FSerieCBC; }
    QString StringLeitura() const override { return FStringLeitura; }
    QString Tag1() const override { return FTag1; }
    QString Tag2() const override { return FTag2; }
    TDataHora Tempo() const override { return FTempo; }
    QChar TipoCBC() const override { return FTipoCBC; }
    double TotalDinheiro() const override { return FTotalDinheiro; }
    double TotalLitros() const override { return FTotalLitros; }
    bool Valor() const override { return FValor; }
    std::int32_t VolTanque() const override { return FVolTanque; }

private:
    std::int32_t FRegistro;
    std::int32_t FSerieCBC;
    double FTotalLitros;
    bool FValor;
    TDataHora FHora;
    bool FIntegridade;
    QString FTag2;
    QString FTag1;
    QString FStringLeitura;
    QString FCodBico;
    TDataHora FTempo;
    double FEncerranteI;
    double FPrecoUnitario;
    double FTotalDinheiro;
    QChar FTipoCBC;
    std::int32_t FVolTanque;
    std::int32_t FCodCombustivel;
    std::int32_t FNumTanque;
    double FEncerranteF;
    bool FChecksum;
    std::int32_t FNumBico;
    TDataHora FData;
};

class TAbastecimentoFId final : public IAbastecimentoFId {
public:
    // Raises EErroConversao for an unreadable duration, date or time, in that order.
    explicit TAbastecimentoFId(const TDadosAbastecimentoFId& ADados,
                               const TConfiguracaoRegional& ARegional = TConfiguracaoRegional::Atual());
    bool Valor() const override { return FValor; }
    double TotalDinheiro() const override { return FTotalDinheiro; }
    double TotalLitros() const override { return FTotalLitros; }
    double PrecoUnitario() const override { return FPrecoUnitario; }
    TDataHora Tempo() const override { return FTempo; }
    QString Canal() const override { return FCanal; }
    TDataHora Hora() const override { return FHora; }
    TDataHora Data() const override { return FData; }
    QString StringLeitura() const override { return FStringLeitura; }
    std::int32_t Registro() const override { return FRegistro; }
    double Encerrante() const override { return FEncerrante; }
    bool Integridade() const override { return FIntegridade; }
    bool Checksum() const override { return FChecksum; }
    QString Tag() const override { return FTag; }

private:
    bool FValor;
    double FTotalDinheiro;
    double FTotalLitros;
    double FPrecoUnitario;
    TDataHora FTempo;
    QString FCanal;
    TDataHora FHora;
    TDataHora FData;
    QString FStringLeitura;
    std::int32_t FRegistro;
    double FEncerrante;
    bool FIntegridade;
    bool FChecksum;
    QString FTag;
};

// --- the concentrator object ------------------------------------------------------

class TConcentrador {
public:
    explicit TConcentrador(std::shared_ptr<IComunicacao> AComunicacao);
    TConcentrador(const TConcentrador&) = delete;
    TConcentrador& operator=(const TConcentrador&) = delete;

    void Conectar(const QString& AValue);
    void Desconectar();
    bool Conectado();
    // The price per litre times 1000; zero or less means no answer.
    double LerPrecoPorLitro(const QString& ACanal);
    bool AlterarPreco(const QString& ANrBico, double APreco, std::uint8_t ADecimais);
    // The word of the last failed price change, which is then forgotten.
    QString UltimoErro();
    // A price change and the word of its outcome as one locked unit: empty when the
    // change was accepted, otherwise what UltimoErro gives right after it.
    bool AlterarPrecoComResposta(const QString& ANrBico, double APreco, std::uint8_t ADecimais, QString& AResposta);
    void Incrementar();

    std::shared_ptr<IAbastecimento> LerAbastecimento();
    std::shared_ptr<IAbastecimentoPAF> LerAbastecimentoPAF();
    // The same, never raising for a time that cannot be read: the reason goes to AIlegivel.
    std::shared_ptr<IAbastecimentoPAF> LerAbastecimentoPAF(QString& AIlegivel);
    std::shared_ptr<IAbastecimentoFId> LerAbastecimentoFId();

    static bool AbastecimentoValido(const std::shared_ptr<IAbastecimento>& AAbastecimento);
    static bool AbastecimentoValido(const std::shared_ptr<IAbastecimentoPAF>& AAbastecimento);
    static bool AbastecimentoValido(const std::shared_ptr<IAbastecimentoFId>& AAbastecimento);

private:
    std::shared_ptr<IComunicacao> FComunicacao;
    QString FResposta;
};

// The program-wide current concentrator object. Client threads take a counted reference
// for the length of one command, so the main thread never releases an object in use;
// while the main thread replaces it, Obter gives nothing.
class TConcentradorAtual {
public:
    std::shared_ptr<TConcentrador> Obter() const;
    void Definir(std::shared_ptr<TConcentrador> AConcentrador);
    // Marks the object as being replaced until the next Definir.
    void IniciarSubstituicao();

private:
    mutable std::mutex FTrava;
    std::shared_ptr<TConcentrador> FAtual;
    bool FSubstituindo = false;
};

extern TConcentradorAtual Concentrador;

// Text at the single-byte boundaries, in the system ANSI code page ('?' for what it cannot hold).
QString AnsiParaTexto(const char* ADados, std::size_t ATamanho);
QByteArray TextoParaAnsi(const QString& ATexto);

// Decodes one short text of a record. The library never sends a length byte larger than the
// field's room; if one comes, the text is cut to the room so nothing past the field is read.
template <std::size_t N>
QString LerTextoCurto(const TShortString<N>& ATexto)
{
    const std::size_t tamanho = ATexto.Tamanho < N ? ATexto.Tamanho : N;
    return AnsiParaTexto(ATexto.Texto, tamanho);
}
