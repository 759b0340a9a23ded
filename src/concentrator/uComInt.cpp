/*
 * Wraps the vendor library in C++ objects: links that open and close it, records converted from
 * its raw layouts, and a concentrator object that reads fuellings and changes prices. Each library
 * call passes through NaBiblioteca, which checks the calling thread and holds one process-wide
 * lock. Text crosses the border as ANSI bytes, and raw records are copied into value objects, so
 * nothing returned points into library memory. TConcentradorAtual holds the object in use and lets
 * it be swapped while other threads still work with the old one.
 */
#include "concentrator/uComInt.h"

#include "platform/platform.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <cstring>
#include <thread>

// Users take a shared_ptr from Obter and keep it for the length of their work, so a swap does not
// destroy the object under them.
TConcentradorAtual Concentrador;

// Recursive because the locks nest: AlterarPrecoComResposta holds it while calling AlterarPreco,
// which holds it while NaBiblioteca takes it again.
std::recursive_mutex& TravaConcentrador()
{
    // Built on first use, so it is ready even for a call made during another file's static
    // initialisation.
    static std::recursive_mutex trava;
    return trava;
}

namespace {

// A default id means no owner is set, and then calls from any thread go unchecked.
std::atomic<std::thread::id> DonoBiblioteca{};
std::atomic<std::uint64_t> ForaDoDono{0};

// Every call into the library goes through here: checked against its owner's thread, then
// made under the lock.
template <typename TChamada>
decltype(auto) NaBiblioteca(TChamada&& AChamada)
{
    const std::thread::id dono = DonoBiblioteca.load(std::memory_order_relaxed);
    // A call from another thread is counted and asserts in debug builds; where asserts are off it
    // still goes ahead, under the lock.
    if (dono != std::thread::id() && dono != std::this_thread::get_id()) {
        ForaDoDono.fetch_add(1, std::memory_order_relaxed);
        Q_ASSERT_X(false, "NaBiblioteca", "chamada à biblioteca do concentrador fora da thread do leitor");
    }
    // Held until the call has returned, so two threads are never inside the library at once
    // through this path.
    std::lock_guard trava(TravaConcentrador());
    return AChamada();
}

}  // namespace

// Passing a default-constructed id switches the thread check off again.
void DefinirDonoBiblioteca(std::thread::id ADono) { DonoBiblioteca.store(ADono); }

std::uint64_t ChamadasForaDoDono() { return ForaDoDono.load(); }

// Takes a length because the library's short strings have no terminating zero.
QString AnsiParaTexto(const char* ADados, std::size_t ATamanho)
{
    return QString::fromStdString(Plataforma::AnsiParaUtf8(std::string_view(ADados, ATamanho)));
}

// The result owns the bytes, so a caller must keep it in a variable for as long as the library
// uses the pointer.
QByteArray TextoParaAnsi(const QString& ATexto)
{
    return QByteArray::fromStdString(Plataforma::Utf8ParaAnsi(ATexto.toStdString()));
}

namespace {

// What the library gets for a text: never a null pointer, an empty text is "" (nobody knows
// whether the vendor's library would survive a null one).
const char* TextoParaBiblioteca(const QByteArray& AAnsi)
{
    // The pointer belongs to AAnsi and is good only while that array lives unchanged.
    const char* dados = AAnsi.constData();
    return dados ? dados : "";
}

}  // namespace

// --- links ---------------------------------------------------------------------

void TComunicacaoSerial::Conectar(const QString& AValue)
{
    // The value is read as ANSI text, the way the library would see it.
    const QByteArray ansi = TextoParaAnsi(AValue);
    const QString texto = AnsiParaTexto(ansi.constData(), static_cast<std::size_t>(ansi.size()));
    bool ok = false;
    const qlonglong porta = texto.trimmed().toLongLong(&ok);
    // Thrown before the library is touched, so a bad port opens nothing. Spaces around the number
    // are accepted: " 3 " is port 3.
    if (!ok)
        throw EErro(QStringLiteral("Tipo de dado invalido\r\n'%1' não é um valor inteiro válido").arg(texto));
    // The entry point takes one byte, so only the low eight bits are passed on.
    NaBiblioteca([porta] { InicializaSerial(static_cast<std::uint8_t>(porta & 0xFF)); });
}

void TComunicacaoSerial::Desconectar()
{
    NaBiblioteca([] { FechaSerial(); });
}

void TComunicacaoSocket::Conectar(const QString& AValue)
{
    // Captured by reference below, which works because the lambda runs before this function
    // returns.
    const QByteArray ip = TextoParaAnsi(AValue);
    NaBiblioteca([&ip] { InicializaSocket(TextoParaBiblioteca(ip)); });
}

void TComunicacaoSocket::Desconectar()
{
    NaBiblioteca([] { FechaSocket(); });
}

// --- records -------------------------------------------------------------------

namespace {

double ImplicitoQuatroDecimais(std::int64_t AValor)
{
    // 58990 becomes 5.899.
    return static_cast<double>(AValor) / 10000.0;
}

// Marked noreturn because callers use the optional's value right after the check that leads here.
// AData chooses between the date and the time wording.
[[noreturn]] void ErroConversao(const QString& ATexto, bool AData)
{
    throw EErroConversao(AData ? QStringLiteral("'%1' não é uma data válida").arg(ATexto)
                               : QStringLiteral("'%1' não é uma hora válida").arg(ATexto));
}

}  // namespace

// The lenient record: a duration, date or time that cannot be read counts as 0 and nothing is
// thrown.
TAbastecimento::TAbastecimento(const TDadosAbastecimento& ADados, const TConfiguracaoRegional& ARegional)
{
    FValor = ADados.Valor != 0;
    FTotalDinheiro = ImplicitoQuatroDecimais(ADados.TotalDinheiro);
    FTotalLitros = ADados.TotalLitros;
    FPrecoUnitario = ImplicitoQuatroDecimais(ADados.PrecoUnitario);
    FTempo = TextoParaHora(LerTextoCurto(ADados.Tempo), ARegional).value_or(0.0);
    FCanal = LerTextoCurto(ADados.Canal);
    // Date and time are added into one value; when one of them is unreadable the other still
    // counts.
    FDataHora = TextoParaData(LerTextoCurto(ADados.Data), ARegional).value_or(0.0) +
                TextoParaHora(LerTextoCurto(ADados.Hora), ARegional).value_or(0.0);
    FStringLeitura = LerTextoCurto(ADados.StringLeitura);
    FRegistro = ADados.Registro;
    FEncerrante = ADados.Encerrante;
    FIntegridade = ADados.Integridade != 0;
    FChecksum = ADados.Checksum != 0;
}

// The date is lenient here, but the time is not. An unreadable time is reported through AIlegivel
// when the caller gave one, and otherwise throws EErroConversao.
TAbastecimentoPAF::TAbastecimentoPAF(const TDadosAbastecimentoPAF& ADados, const TConfiguracaoRegional& ARegional,
                                     QString* AIlegivel)
{
    FValor = ADados.Valor != 0;
    FTotalDinheiro = ImplicitoQuatroDecimais(ADados.TotalDinheiro);
    FTotalLitros = ADados.TotalLitros;
    FPrecoUnitario = ImplicitoQuatroDecimais(ADados.PrecoUnitario);
    FTempo = TextoParaHora(LerTextoCurto(ADados.Tempo), ARegional).value_or(0.0);
    FCodBico = LerTextoCurto(ADados.CodBico);
    FNumBico = ADados.NumBico;
    FNumTanque = ADados.NumTanque;
    FVolTanque = ADados.VolTanque;
    FCodCombustivel = ADados.CodCombustivel;
    FSerieCBC = ADados.SerieCBC;
    FTipoCBC = QChar(static_cast<char16_t>(ADados.TipoCBC));  // the byte's value, no code page
    FData = TextoParaData(LerTextoCurto(ADados.Data), ARegional).value_or(0.0);
    const QString hora = LerTextoCurto(ADados.Hora);
    const auto valorHora = TextoParaHora(hora, ARegional);
    // With AIlegivel the rest of the record is still filled in and FHora becomes 0, so the caller
    // keeps the litres and amounts and decides what to do about the time.
    if (!valorHora && AIlegivel)
        *AIlegivel = QStringLiteral("'%1' não é uma hora válida").arg(hora);
    else if (!valorHora)
        ErroConversao(hora, false);
    FHora = valorHora.value_or(0.0);
    FStringLeitura = LerTextoCurto(ADados.StringLeitura);
    FRegistro = ADados.Registro;
    FEncerranteI = ADados.EncerranteI;
    FEncerranteF = ADados.EncerranteF;
    FIntegridade = ADados.Integridade != 0;
    FChecksum = ADados.Checksum != 0;
    FTag1 = LerTextoCurto(ADados.Tag1);
    FTag2 = LerTextoCurto(ADados.Tag2);
}

// The strict record: duration, date and time must all be readable. They are tried in that order
// and the first failure throws, so no half-filled object comes out.
TAbastecimentoFId::TAbastecimentoFId(const TDadosAbastecimentoFId& ADados, const TConfiguracaoRegional& ARegional)
{
    FValor = ADados.Valor != 0;
    FTotalDinheiro = ImplicitoQuatroDecimais(ADados.TotalDinheiro);
    FTotalLitros = ADados.TotalLitros;
    FPrecoUnitario = ImplicitoQuatroDecimais(ADados.PrecoUnitario);
    const QString tempo = LerTextoCurto(ADados.Tempo);
    const auto valorTempo = TextoParaHora(tempo, ARegional);
    if (!valorTempo)
        ErroConversao(tempo, false);
    FTempo = *valorTempo;
    FCanal = LerTextoCurto(ADados.Canal);
    const QString data = LerTextoCurto(ADados.Data);
    const auto valorData = TextoParaData(data, ARegional);
    if (!valorData)
        ErroConversao(data, true);
    FData = *valorData;
    const QString hora = LerTextoCurto(ADados.Hora);
    const auto valorHora = TextoParaHora(hora, ARegional);
    if (!valorHora)
        ErroConversao(hora, false);
    FHora = *valorHora;
    FStringLeitura = LerTextoCurto(ADados.StringLeitura);
    FRegistro = ADados.Registro;
    FEncerrante = ADados.Encerrante;
    FIntegridade = ADados.Integridade != 0;
    FChecksum = ADados.Checksum != 0;
    FTag = LerTextoCurto(ADados.Tag);
}

// --- the concentrator object ------------------------------------------------------

TConcentrador::TConcentrador(std::shared_ptr<IComunicacao> AComunicacao)
    : FComunicacao(std::move(AComunicacao))
{
}

void TConcentrador::Conectar(const QString& AValue)
{
    FComunicacao->Conectar(AValue);
}

void TConcentrador::Desconectar()
{
    FComunicacao->Desconectar();
}

bool TConcentrador::Conectado()
{
    // Asks the library each time; no connection state is kept here.
    return NaBiblioteca([] { return Connected() != 0; });
}

double TConcentrador::LerPrecoPorLitro(const QString& ACanal)
{
    const QByteArray canal = TextoParaAnsi(ACanal);
    return NaBiblioteca([&canal] { return LePPL(TextoParaBiblioteca(canal)); });
}

bool TConcentrador::AlterarPreco(const QString& ANrBico, double APreco, std::uint8_t ADecimais)
{
    const QByteArray bico = TextoParaAnsi(ANrBico);
    // Taken before the call and kept until the code has become FResposta, so no other thread can
    // slip its own result in between.
    std::lock_guard trava(TravaConcentrador());  // FResposta too
    const std::uint8_t codigo =
        NaBiblioteca([&] { return AlteraPreco(TextoParaBiblioteca(bico), APreco, ADecimais); });
    switch (codigo) {
    case 0: FResposta = QStringLiteral("ErroString"); break;
    // Success wipes an earlier error, so UltimoErro does not report a stale one.
    case 1: FResposta.clear(); break;
    case 2: FResposta = QStringLiteral("ErroCodBico"); break;
    case 3: FResposta = QStringLiteral("ErroCaracterModo"); break;
    case 4: FResposta = QStringLiteral("ErroTimeout"); break;
    case 5: FResposta = QStringLiteral("ErroResposta"); break;
    default: break;  // unknown codes leave the last word as it was
    }
    return codigo == 1;
}

QString TConcentrador::UltimoErro()
{
    std::lock_guard trava(TravaConcentrador());
    // Reading consumes the error: a second call without a new failure returns an empty text.
    QString resposta = FResposta;
    FResposta.clear();
    return resposta;
}

bool TConcentrador::AlterarPrecoComResposta(const QString& ANrBico, double APreco, std::uint8_t ADecimais,
                                            QString& AResposta)
{
    // Held across both steps, so the error fetched belongs to this price change and not to one
    // made by another thread. On success AResposta comes back empty.
    std::lock_guard trava(TravaConcentrador());
    const bool alterado = AlterarPreco(ANrBico, APreco, ADecimais);
    AResposta = alterado ? QString() : UltimoErro();
    return alterado;
}

void TConcentrador::Incrementar()
{
    NaBiblioteca([] { Incrementa(); });
}

std::shared_ptr<IAbastecimento> TConcentrador::LerAbastecimento()
{
    TDadosAbastecimento dados;
    // The lock covers only the library's filling of the local record; the conversion below runs
    // without it.
    NaBiblioteca([&dados] { LeAbastecimento(&dados); });
    return std::make_shared<TAbastecimento>(dados);
}

std::shared_ptr<IAbastecimentoPAF> TConcentrador::LerAbastecimentoPAF()
{
    TDadosAbastecimentoPAF dados;
    NaBiblioteca([&dados] { LeAbastecimentoPAF1(&dados); });
    return std::make_shared<TAbastecimentoPAF>(dados);
}

std::shared_ptr<IAbastecimentoPAF> TConcentrador::LerAbastecimentoPAF(QString& AIlegivel)
{
    TDadosAbastecimentoPAF dados;
    NaBiblioteca([&dados] { LeAbastecimentoPAF1(&dados); });
    // The constructor writes this text only on failure, so clearing it first lets the caller read
    // an empty text as a readable time.
    AIlegivel.clear();
    return std::make_shared<TAbastecimentoPAF>(dados, TConfiguracaoRegional::Atual(), &AIlegivel);
}

std::shared_ptr<IAbastecimentoFId> TConcentrador::LerAbastecimentoFId()
{
    // The strict conversion can throw EErroConversao from here, after the library has already
    // handed the record over.
    TDadosAbastecimentoFId dados;
    NaBiblioteca([&dados] { LeAbastecimentoFid(&dados); });
    return std::make_shared<TAbastecimentoFId>(dados);
}

namespace {
// One rule for the three record kinds: all three flags must be set. The pointer is dereferenced at
// once, so it must not be null.
template <typename T>
bool Valido(const T& AAbastecimento)
{
    return AAbastecimento->Valor() && AAbastecimento->Integridade() && AAbastecimento->Checksum();
}
}  // namespace

bool TConcentrador::AbastecimentoValido(const std::shared_ptr<IAbastecimento>& AAbastecimento)
{
    return Valido(AAbastecimento);
}

bool TConcentrador::AbastecimentoValido(const std::shared_ptr<IAbastecimentoPAF>& AAbastecimento)
{
    return Valido(AAbastecimento);
}

bool TConcentrador::AbastecimentoValido(const std::shared_ptr<IAbastecimentoFId>& AAbastecimento)
{
    return Valido(AAbastecimento);
}

// --- the current object -----------------------------------------------------------

std::shared_ptr<TConcentrador> TConcentradorAtual::Obter() const
{
    std::lock_guard trava(FTrava);
    // While a replacement is under way callers get null even though FAtual still holds the old
    // object, so they must test the result.
    return FSubstituindo ? nullptr : FAtual;
}

void TConcentradorAtual::Definir(std::shared_ptr<TConcentrador> AConcentrador)
{
    std::shared_ptr<TConcentrador> anterior;
    {
        std::lock_guard trava(FTrava);
        anterior = std::move(FAtual);
        FAtual = std::move(AConcentrador);
        // Ends the pause begun by IniciarSubstituicao in the same locked step that installs the
        // new object, so Obter cannot return the old one in between.
        FSubstituindo = false;
    }
    // The old object goes when its last user lets it go, outside our lock.
}

void TConcentradorAtual::IniciarSubstituicao()
{
    std::lock_guard trava(FTrava);
    // Stops new users only; those already holding the object keep it. Obter returns null until
    // Definir is called.
    FSubstituindo = true;
}
