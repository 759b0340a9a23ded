#include "capture/uLeitor.h"

#include "concentrator/uComInt.h"
#include "regional/EErro.h"
#include "regional/uEmCurso.h"
#include "settings/uLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <exception>
#include <utility>

namespace {

// A backlog is read in one go, but never for so long that a price change waits behind it.
constexpr qint64 OrcamentoMs = 250;
constexpr int LeiturasPorTick = 50;
// Without a durable queue, opening it is tried again this often (in ticks).
constexpr int TicksEntreTentativasFila = 15;

}  // namespace

TLeitor::TLeitor(const IOpcoesCaptura& AOpcoes, const QString& AArquivoFila, QObject* AParent)
    : QObject(AParent), FOpcoes(AOpcoes), FArquivoFila(AArquivoFila)
{
}

TLeitor::~TLeitor() = default;

void TLeitor::Iniciar()
{
    // From here on every call into the library is this thread's.
    DefinirDonoBiblioteca(std::this_thread::get_id());
    FTimer = new QTimer(this);
    FTimer->setObjectName(QStringLiteral("Timer1"));
    FTimer->setInterval(FIntervaloMs);
    connect(FTimer, &QTimer::timeout, this, &TLeitor::Ler);
    AbrirFila();
    FTimer->start();
}

bool TLeitor::AbrirFila()
{
    QString aviso;
    try {
        if (!FArquivoFila.isEmpty()) {
            FFila = std::make_unique<TFilaAbastecimentos>(FArquivoFila);
        } else {
            FFila = TFilaAbastecimentos::AbrirDuravel(&aviso);
        }
    } catch (const std::exception& erro) {
        FFila.reset();
        aviso = MensagemDe(erro);
    }
    if (!FFila) {
        const QString texto = QStringLiteral("Sem fila de abastecimentos durável; o concentrador não será lido: ") + aviso;
        GravarLogSemFalha(texto);
        emit FilaAberta(QString(), texto);
        return false;
    }
    if (!FArquivoFila.isEmpty() && QFileInfo::exists(ArquivoReserva())) {
        // What an earlier run had to put beside the given file comes back into it.
        try {
            TFilaAbastecimentos reserva(ArquivoReserva());
            FFila->Trazer(reserva);
        } catch (const std::exception& erro) {
            aviso = QStringLiteral("Os abastecimentos guardados em %1 ainda não foram trazidos para %2: %3.")
                        .arg(ArquivoReserva(), FArquivoFila, MensagemDe(erro));
        }
    }
    if (!aviso.isEmpty())
        GravarLogSemFalha(aviso);
    emit FilaAberta(FFila->Arquivo(), aviso);
    return true;
}

QString TLeitor::ArquivoReserva() const
{
    return FArquivoFila.isEmpty() ? TFilaAbastecimentos::ArquivoAlternativo() : FArquivoFila + QStringLiteral(".alternativa");
}

bool TLeitor::UsarReserva(const TRegistroFila& ARegistro, const QString& AMotivo)
{
    const QString arquivo = ArquivoReserva();
    if (!FFila || QFileInfo(arquivo).absoluteFilePath() == QFileInfo(FFila->Arquivo()).absoluteFilePath())
        return false;
    std::unique_ptr<TFilaAbastecimentos> reserva;
    try {
        QDir().mkpath(QFileInfo(arquivo).absolutePath());
        reserva = std::make_unique<TFilaAbastecimentos>(arquivo);
        // It holds none of the keys stored through the other file.
        reserva->MarcarSemHistorico();
        reserva->Enfileirar(ARegistro);
    } catch (const std::exception& erro) {
        GravarLogSemFalha(QStringLiteral("Fila de abastecimentos %1 também recusou o registro %2 (bico %3): %4")
                              .arg(arquivo)
                              .arg(ARegistro.Registro)
                              .arg(ARegistro.Bico, MensagemDe(erro)));
        return false;
    }
    const QString aviso = QStringLiteral("Fila de abastecimentos em %1: a fila %2 recusa gravações (%3).")
                              .arg(arquivo, FFila->Arquivo(), AMotivo);
    GravarLogSemFalha(aviso);
    FFila = std::move(reserva);
    emit FilaAberta(FFila->Arquivo(), aviso);
    if (FFilaFalhando) {
        FFilaFalhando = false;
        emit FilaRestabelecida();
    }
    emit Enfileirado();
    return true;
}

void TLeitor::Encerrar()
{
    if (FTimer)
        FTimer->stop();
    FCapturando = false;
    if (FLidoAFrente && TConcentrador::AbastecimentoValido(FLidoAFrente) && !FNaoEnfileirado && FFila) {
        // Read past an unreadable one and let go by the concentrator: kept like a held record.
        TRegistroFila registro = RegistroDe(*FLidoAFrente, Agora());
        if (!FIlegivelAFrente.isEmpty()) {
            registro.Hora = TRegistroFila::HoraIlegivel;
            registro.Estado = QStringLiteral("retido");
            registro.Erro = QStringLiteral("Hora ilegível no concentrador: ") + FIlegivelAFrente;
        }
        FNaoEnfileirado = registro;
    }
    FLidoAFrente.reset();
    if (FNaoEnfileirado && FFila) {
        // The concentrator has let it go already: the queue once more, else the alternative
        // file, which the next start takes in.
        bool guardado = false;
        QString motivo;
        try {
            FFila->Enfileirar(*FNaoEnfileirado);
            guardado = true;
        } catch (const std::exception& erro) {
            motivo = MensagemDe(erro);
        }
        if (!guardado)
            guardado = UsarReserva(*FNaoEnfileirado, motivo);
        if (!guardado)
            GravarLogSemFalha(QStringLiteral("Abastecimento não guardado ao encerrar: registro %1, bico %2, leitura %3")
                                  .arg(FNaoEnfileirado->Registro)
                                  .arg(FNaoEnfileirado->Bico, FNaoEnfileirado->StringLeitura));
        FNaoEnfileirado.reset();
    }
    // No command can hold the object now: the server stopped before the reader. Taken before
    // the replacement starts, since no one gets the object while it is being replaced.
    auto concentrador = Concentrador.Obter();
    Concentrador.IniciarSubstituicao();
    if (concentrador && concentrador->Conectado())
        concentrador->Desconectar();
    concentrador.reset();
    Concentrador.Definir(nullptr);
    FFila.reset();
    DefinirDonoBiblioteca({});
}

void TLeitor::DefinirModo(bool ASerial)
{
    auto anterior = Concentrador.Obter();
    auto novo = ASerial ? std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSerial>())
                        : std::make_shared<TConcentrador>(std::make_shared<TComunicacaoSocket>());
    // Server threads see no object while it is replaced, and one still in use goes only
    // when its last command ends. An open link is closed first: the new object is not connected.
    Concentrador.IniciarSubstituicao();
    const bool estavaConectado = anterior && anterior->Conectado();
    if (estavaConectado)
        anterior->Desconectar();
    Concentrador.Definir(std::move(novo));
    anterior.reset();
    if (FCapturando || estavaConectado) {
        FCapturando = false;
        emit Desconectado();
    }
}

void TLeitor::Conectar(const QString& AParametro, bool AOperador)
{
    const auto concentrador = Concentrador.Obter();
    bool conectado = false;
    try {
        if (!concentrador)
            throw EErro(QStringLiteral("Nenhum concentrador configurado"));
        if (!concentrador->Conectado())
            concentrador->Conectar(AParametro);
        conectado = concentrador->Conectado();
    } catch (const std::exception& erro) {
        emit Erro(MensagemDe(erro));
    }
    FCapturando = conectado;
    FEnlaceNoTick = conectado;
    emit ConexaoTentada(conectado, AParametro, AOperador);
    if (conectado)
        QTimer::singleShot(0, this, &TLeitor::Ler);
}

void TLeitor::Desconectar()
{
    FCapturando = false;
    if (const auto concentrador = Concentrador.Obter(); concentrador && concentrador->Conectado())
        concentrador->Desconectar();
    emit Lampada(TCorLampada::Cinza);
    emit Desconectado();
}

void TLeitor::ConsultarPreco(const QString& ABico)
{
    const auto concentrador = Concentrador.Obter();
    double preco = 0;
    try {
        preco = concentrador ? concentrador->LerPrecoPorLitro(ABico) : 0;
    } catch (const std::exception& erro) {
        emit Erro(MensagemDe(erro));
    }
    emit PrecoConsultado(preco);
}

void TLeitor::Ler()
{
    // A tick asked at once (records kept coming) and the timer's may meet: one is enough.
    if (FLendo)
        return;
    const TEmCurso emCurso(FLendo);

    if (!FFila) {
        // No durable queue: nothing is read, since a record read could not be kept.
        if (++FTicksSemFila < TicksEntreTentativasFila || !AbrirFila())
            return;
        FTicksSemFila = 0;
    }
    if (!FCapturando)
        return;
    emit Lampada(TCorLampada::Cinza);
    if (!FOpcoes.IniciarLeitura()) {
        emit Lampada(TCorLampada::Amarelo);
        return;
    }
    const std::shared_ptr<TConcentrador> concentrador = Concentrador.Obter();
    bool conectado = false;
    try {
        conectado = concentrador && concentrador->Conectado();
    } catch (const std::exception& erro) {
        emit Erro(MensagemDe(erro));
    }
    if (conectado != FEnlaceNoTick) {
        FEnlaceNoTick = conectado;
        emit EnlaceVerificado(conectado);
    }
    if (!conectado)
        return;

    emit Lampada(TCorLampada::Amarelo);
    bool mais = false;
    QElapsedTimer relogio;
    relogio.start();
    try {
        for (int i = 0; i < LeiturasPorTick && relogio.elapsed() < OrcamentoMs; ++i) {
            mais = FOpcoes.IdentVend() ? LerAbastecimentoPAF(*concentrador) : LerAbastecimento(*concentrador);
            if (!mais)
                break;
        }
    } catch (const std::exception& erro) {
        mais = false;
        emit Erro(MensagemDe(erro));
    }
    emit Lampada(TCorLampada::Cinza);
    // More records wait in the concentrator: the next tick follows at once, after whatever
    // else (a price change, a query) has queued up meanwhile.
    if (mais)
        QTimer::singleShot(0, this, &TLeitor::Ler);
}

void TLeitor::VerCabeca(const QString& ALeituraInvalida)
{
    if (ALeituraInvalida.isEmpty() || ALeituraInvalida != FCabecaLeitura) {
        if (FCabecaAvisada) {
            GravarLogSemFalha(QStringLiteral("Concentrador: o registro danificado deixou a cabeça"));
            emit CabecaDanificadaResolvida();
        }
        FCabecaAvisada = false;
        FCabecaLeitura = ALeituraInvalida;
        if (!ALeituraInvalida.isEmpty())
            FCabecaDesde.start();
        return;
    }
    if (FCabecaAvisada || FCabecaDesde.elapsed() < FLimiteCabecaDanificadaMs)
        return;
    // The concentrator is the only copy: it is never skipped without a technician.
    FCabecaAvisada = true;
    const QString texto = QStringLiteral("Registro danificado no concentrador há %1 s: a leitura está parada nele. "
                                         "Um técnico pode pulá-lo (a leitura fica guardada na fila).")
                              .arg(FCabecaDesde.elapsed() / 1000);
    GravarLogSemFalha(texto);
    GravarLogSemFalha(QStringLiteral("Leitura do registro danificado: ") + ALeituraInvalida);
    emit CabecaDanificada(texto);
}

void TLeitor::PularCabecaDanificada(const QString& ATecnico)
{
    const auto concentrador = Concentrador.Obter();
    if (!FCabecaAvisada || ATecnico.trimmed().isEmpty() || !FFila || !concentrador)
        return;
    try {
        // Read again: only the very reading the technician was shown is skipped.
        TRegistroFila registro;
        QString leitura;
        if (FOpcoes.IdentVend()) {
            QString ilegivel;
            const auto a = concentrador->LerAbastecimentoPAF(ilegivel);
            if (!TConcentrador::AbastecimentoValido(a))
                registro = RegistroDe(*a, Agora());
            leitura = a->StringLeitura();
        } else {
            const auto a = concentrador->LerAbastecimento();
            if (!TConcentrador::AbastecimentoValido(a))
                registro = RegistroDe(*a, Agora());
            leitura = a->StringLeitura();
        }
        if (registro.StringLeitura.isEmpty() || leitura != FCabecaLeitura) {
            emit Erro(QStringLiteral("O registro danificado já não está no concentrador; nada foi pulado."));
            VerCabeca(QString());
            return;
        }
        registro.Hora = TRegistroFila::HoraIlegivel;
        registro.Estado = QStringLiteral("pulado");
        registro.Erro = QStringLiteral("Registro danificado pulado pelo técnico \"%1\"").arg(ATecnico.trimmed().left(64));
        // Kept before the concentrator lets it go.
        FFila->Enfileirar(registro);
        concentrador->Incrementar();
        GravarLogSemFalha(QStringLiteral("%1: registro %2, bico %3; leitura guardada na fila: %4")
                              .arg(registro.Erro)
                              .arg(registro.Registro)
                              .arg(registro.Bico, leitura));
    } catch (const std::exception& erro) {
        emit Erro(MensagemDe(erro));
        return;
    }
    FCabecaAvisada = false;
    FCabecaLeitura.clear();
    emit CabecaDanificadaResolvida();
    QTimer::singleShot(0, this, &TLeitor::Ler);
}

bool TLeitor::Enfileirar(const TRegistroFila& ARegistro, bool& ANovo)
{
    try {
        ANovo = FFila->Enfileirar(ARegistro);
    } catch (const std::exception& erro) {
        if (!FFilaFalhando) {
            FFilaFalhando = true;
            FDesdeFalhaFila.start();
            const QString texto = QStringLiteral("Fila de abastecimentos recusou o registro %1 (bico %2); a leitura "
                                                 "para até que ela o aceite: %3")
                                      .arg(ARegistro.Registro)
                                      .arg(ARegistro.Bico, MensagemDe(erro));
            GravarLogSemFalha(texto);
            emit FilaFalhou(texto);
        }
        return false;
    }
    if (FFilaFalhando) {
        FFilaFalhando = false;
        GravarLogSemFalha(QStringLiteral("Fila de abastecimentos: gravando de novo"));
        emit FilaRestabelecida();
    }
    if (ANovo)
        emit Enfileirado();
    return true;
}

bool TLeitor::LerAbastecimento(TConcentrador& AConcentrador)
{
    const std::shared_ptr<IAbastecimento> abastecimento = AConcentrador.LerAbastecimento();
    GravarLogSemFalha(QStringLiteral("Inicio LerAbastecimento"));
    if (!TConcentrador::AbastecimentoValido(abastecimento)) {
        emit Lampada(TCorLampada::Cinza);
        GravarLogSemFalha(QStringLiteral("LerAbastecimento: Invalido"));
        GravarLogSemFalha(QString(15, u' ') + abastecimento->StringLeitura());
        VerCabeca(abastecimento->StringLeitura());
        return false;
    }
    GravarLogSemFalha(QStringLiteral("LerAbastecimento: Valido"));
    VerCabeca(QString());

    // Committed to the queue before anything else happens to it. A record the queue already
    // holds is the concentrator showing it again (a move that did not reach it, or a restart
    // after the queue took it): it is only moved past. One the queue cannot take is left
    // where it is, to be read again.
    Ponto("lido");
    bool novo = false;
    if (!Enfileirar(RegistroDe(*abastecimento, Agora()), novo))
        return false;
    Ponto("enfileirado");
    if (FOpcoes.MoverPonteiro()) {
        AConcentrador.Incrementar();
        Ponto("incrementado");
        return true;
    }
    return novo;
}

bool TLeitor::LerAbastecimentoPAF(TConcentrador& AConcentrador)
{
    // A record the queue could not take goes first: nothing is read past it.
    if (FNaoEnfileirado) {
        bool novo = false;
        if (!Enfileirar(*FNaoEnfileirado, novo)) {
            // A queue that keeps refusing must not hold the record, and the reading, for good.
            if (!FDesdeFalhaFila.isValid() || FDesdeFalhaFila.elapsed() < FEsperaFilaReservaMs
                || !UsarReserva(*FNaoEnfileirado, QStringLiteral("há %1 s").arg(FDesdeFalhaFila.elapsed() / 1000)))
                return false;
        }
        FNaoEnfileirado.reset();
        Ponto("enfileirado");
    }
    QString ilegivel;
    std::shared_ptr<IAbastecimentoPAF> abastecimento;
    if (FLidoAFrente) {
        // Read already, past a record whose time could not be read.
        abastecimento = std::exchange(FLidoAFrente, nullptr);
        ilegivel = std::exchange(FIlegivelAFrente, QString());
    } else {
        abastecimento = AConcentrador.LerAbastecimentoPAF(ilegivel);
    }
    if (!TConcentrador::AbastecimentoValido(abastecimento)) {
        VerCabeca(abastecimento->StringLeitura());
        return false;
    }
    VerCabeca(QString());
    // Never Incrementar here: a concentrator in this mode drops a record as it is read, and
    // one that does not shows the same record again, which the queue recognises.
    Ponto("lido");
    TRegistroFila registro = RegistroDe(*abastecimento, Agora());
    if (!ilegivel.isEmpty()) {
        // A concentrator that drops a record as it is read shows the next one now: this one
        // is gone from it and is kept as read, set aside. One that does not shows it again,
        // and it is only an error, as it was, until it is mended there.
        registro.Hora = TRegistroFila::HoraIlegivel;
        registro.Estado = QStringLiteral("retido");
        registro.Erro = QStringLiteral("Hora ilegível no concentrador: ") + ilegivel;
        QString ilegivelSeguinte;
        std::shared_ptr<IAbastecimentoPAF> seguinte;
        try {
            seguinte = AConcentrador.LerAbastecimentoPAF(ilegivelSeguinte);
        } catch (...) {
            // Whether it is gone is not known: kept, since a copy shown again is recognised.
            bool novo = false;
            if (!Enfileirar(registro, novo))
                FNaoEnfileirado = registro;
            throw;
        }
        if (seguinte->Registro() == abastecimento->Registro() && seguinte->StringLeitura() == abastecimento->StringLeitura())
            throw EErroConversao(ilegivel);
        FLidoAFrente = seguinte;
        FIlegivelAFrente = ilegivelSeguinte;
    }
    bool novo = false;
    if (!Enfileirar(registro, novo)) {
        FNaoEnfileirado = registro;
        return false;
    }
    Ponto("enfileirado");
    if (novo && !ilegivel.isEmpty()) {
        const QString texto = QStringLiteral("Abastecimento retido na fila: registro %1, bico %2: %3")
                                  .arg(registro.Registro)
                                  .arg(registro.Bico, registro.Erro);
        GravarLogSemFalha(texto);
        GravarLogSemFalha(QString(15, u' ') + registro.StringLeitura);
        emit Erro(texto);
    }
    return novo || FLidoAFrente != nullptr;
}
