#include "server/uConexaoCliente.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>

using namespace Soquete;

namespace {

// Bytes taken from a socket per read call.
constexpr qsizetype BlocoLeitura = 16 * 1024;
// A client that sends faster than it is answered, or does not read its replies, is read no
// further until the backlog drains: its memory stays bounded.
constexpr qsizetype MaximoPendente = 64 * 1024;

}  // namespace

// A monotonic clock for the connections' idle times: a reading per event, no timer.
qint64 RelogioMonotonico()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TConexaoCliente::TConexaoCliente(IDonoConexao& ADono, QObject& APai, qintptr ADescritor, std::uint64_t AId,
                                 const TEnderecoRemoto& ARemoto)
    : QObject(&APai), FNucleo(ADono), FDescritor(ADescritor), FId(AId), FEndereco(ARemoto.Texto)
{
    auto cliente = std::make_unique<TClient>();
    cliente->IP = ARemoto.Texto;
    cliente->Porta = ARemoto.Porta;
    cliente->Connection = this;
    FCliente = std::move(cliente);
    FNucleo.Connections().Adicionar(FCliente.get());

    FLeitura = new QSocketNotifier(ADescritor, QSocketNotifier::Read, this);
    FEscrita = new QSocketNotifier(ADescritor, QSocketNotifier::Write, this);
    FEscrita->setEnabled(false);
    connect(FLeitura, &QSocketNotifier::activated, this, [this] { LerSocket(); });
    connect(FEscrita, &QSocketNotifier::activated, this, [this] { Escrever(); });
}

TConexaoCliente::~TConexaoCliente() { Fechar(); }

void TConexaoCliente::Fechar()
{
    if (FFechada)
        return;
    FFechada = true;
    FCancelado->store(true);
    FLeitura->setEnabled(false);
    FEscrita->setEnabled(false);
    FecharDescritor(FDescritor);
    if (FCliente)
        FNucleo.Connections().Remover(FCliente.get());
    FCliente.reset();
    FNucleo.Remover(this);
}

void TConexaoCliente::LerSocket()
{
    if (FFechada)
        return;
    char bloco[BlocoLeitura];
    for (;;) {
        const qint64 n = Receber(FDescritor, bloco, BlocoLeitura);
        if (n > 0) {
            FUltimaAtividade = RelogioMonotonico();
            FLinhas.Acrescentar(bloco, n);
            // Read on only while there is room; the rest waits in the system's buffer.
            if (FLinhas.Pendente() >= MaximoPendente)
                break;
            continue;
        }
        if (n == 0) {
            // The client closed its sending side: what it sent is still served and answered.
            FFimEntrada = true;
            break;
        }
        if (Interrompido())
            continue;
        if (TentarDeNovo())
            break;
        // Reset or any other failure: nothing can be answered any more.
        Fechar();
        return;
    }
    Servir();
}

void TConexaoCliente::Servir()
{
    while (!FFechada && !FEncerrando && !FComandoEmCurso && FSaida.size() < MaximoPendente) {
        QByteArray bytes;
        const TLeitorLinhas::TResultado lido = FLinhas.Proxima(bytes);
        if (lido == TLeitorLinhas::TResultado::Incompleta)
            break;
        if (lido == TLeitorLinhas::TResultado::LongaDemais) {
            FEncerrando = true;
            break;
        }
        const QString linha = TextoDaLinha(bytes);

        if (ComandoAlterarPreco(linha)) {
            FComandoEmCurso = true;
            FNucleo.Executar(*this, linha, FCliente ? FCliente->IP : QString(), FCliente ? FCliente->Porta : 0,
                             FCancelado);
            break;
        }
        // Not a price change: answered here and now, the concentrator is not involved.
        TSemAlteracao nenhuma;
        const TResultadoComando resultado = ExecutarLinha(linha, QString(), nullptr, nenhuma);
        if (resultado.Encerrar)
            FEncerrando = true;
        else
            FSaida += LinhaDeResposta(resultado.Resposta);
    }
    Escrever();
}

void TConexaoCliente::ComandoConcluido(const TResultadoComando& AResultado)
{
    if (FFechada)
        return;
    FComandoEmCurso = false;
    if (!AResultado.Aviso.isEmpty())
        FNucleo.Avisar(AResultado.Aviso);
    if (AResultado.Encerrar)
        FEncerrando = true;
    else
        FSaida += LinhaDeResposta(AResultado.Resposta);
    Servir();
}

bool TConexaoCliente::Concluida() const
{
    if (FComandoEmCurso || !FSaida.isEmpty())
        return false;
    return FEncerrando || (FFimEntrada && !FLinhas.Pronta());
}

void TConexaoCliente::Escrever()
{
    if (FFechada)
        return;
    qsizetype enviados = 0;
    while (enviados < FSaida.size()) {
        const qint64 n = Enviar(FDescritor, FSaida.constData() + enviados, FSaida.size() - enviados);
        if (n > 0) {
            FUltimaAtividade = RelogioMonotonico();
            enviados += n;
            continue;
        }
        if (n < 0 && Interrompido())
            continue;
        if (n < 0 && TentarDeNovo())
            break;
        Fechar();
        return;
    }
    FSaida.remove(0, enviados);
    if (Concluida()) {
        // Every reply is out: the end follows them, in order.
        EncerrarEnvio(FDescritor);
        Fechar();
        return;
    }
    AtualizarNotificadores();
    // Room again after the replies went out: lines already received may be served now.
    if (enviados > 0 && !FComandoEmCurso && FLinhas.Pronta() && FSaida.size() < MaximoPendente)
        QTimer::singleShot(0, this, [this] { Servir(); });
}

void TConexaoCliente::AtualizarNotificadores()
{
    FEscrita->setEnabled(!FSaida.isEmpty());
    FLeitura->setEnabled(!FFimEntrada && !FEncerrando && FLinhas.Pendente() < MaximoPendente
                         && FSaida.size() < MaximoPendente);
}
