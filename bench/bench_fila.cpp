// The backlog: how fast a concentrator full of fuellings, or a queue left by a database
// outage, drains into TPOSABASTECIMENTO through the engine (the reader every 1000 ms, the
// writer on its own thread); and what one fuelling costs in the local queue (its three
// commits) beside what it costs in the business database (ID allocation and INSERT).
// Embedded Firebird file; also over the local server when GANVO_FB_SERVIDOR / GANVO_FB_SENHA /
// GANVO_FB_DADOS are set (eval "$(scripts/firebird start)").
// Usage: bench_fila [FUELLINGS]
#include "capture/uConexao.h"
#include "servico/uDriverCaptura.h"
#include "capture/uFilaAbastecimentos.h"
#include "capture/uGravacaoFila.h"
#include "capture/uProximoCodigo.h"
#include "capture/uTabelaAbastecimento.h"
#include "comum/uEmuladorTeste.h"
#include "settings/uLog.h"
#include "uCriarBanco.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

namespace {

// Holds the connection in use for the length of the call through TUsoConexao. A failed query gives
// -1, which matches no real quantity, so Esvaziar's wait simply goes on.
int Linhas(TConexao& AConexao)
{
    TUsoConexao uso(AConexao);
    QSqlQuery q(AConexao.BancoDados());
    q.exec(QStringLiteral("SELECT COUNT(*) FROM TPOSABASTECIMENTO"));
    const int n = q.next() ? q.value(0).toInt() : -1;
    q.finish();
    // Ends the transaction the count was read in, so that the next poll does not keep looking at
    // an old snapshot; the query is finished first to let go of its cursor.
    AConexao.BancoDados().commit();
    return n;
}

// A concentrator holding AQuantidade fuellings (standard reader, pointer moved), or, with
// ADaFila, a queue holding them while the concentrator is empty.
void Esvaziar(const QString& ANome, const QString& ABanco, const QString& ASenha, int AQuantidade, bool ADaFila)
{
    TEmuladorTeste emulador;
    // Declared after the emulator, so the engine is destroyed while its concentrator still exists.
    TDriverCaptura d(ABanco, QStringLiteral("SYSDBA"), ASenha);
    d.Opcoes().DefinirMoverPonteiro(true);
    if (ADaFila) {
        for (int i = 0; i < AQuantidade; ++i) {
            TRegistroFila r;
            // Register number and totaliser differ from record to record: 1 and 1000 for the
            // first, 200 and 1199 for the 200th.
            r.Registro = i + 1;
            r.Bico = QStringLiteral("01");
            r.TotalDinheiro = 20;
            r.PrecoUnitario = 5;
            r.TotalLitros = 4;
            r.Encerrante = 1000 + i;
            r.LidoEm = Agora();
            d.Fila->Enfileirar(r);
        }
    } else {
        for (int i = 0; i < AQuantidade; ++i)
            emulador.Controle(QStringLiteral("abastecimento total=20.00 preco=5.00 registro=%1").arg(i + 1));
    }
    // Started once the backlog is in place, so filling it is not counted, but opening the link is,
    // even when the fuellings come from the queue.
    QElapsedTimer relogio;
    relogio.start();
    // The writer stores what the queue holds from the start; the reader from the link's opening.
    d.Iniciar(1000);
    if (!d.ConectarConcentrador()) {
        std::fprintf(stderr, "%s: o concentrador não conectou\n", qPrintable(ANome));
        std::exit(1);
    }
    TConexao verificacao(QStringLiteral("verificacao-") + QUuid::createUuid().toString(QUuid::Id128));
    verificacao.DefinirParametros(ABanco, QStringLiteral("SYSDBA"), ASenha);
    // The queue is asked first, which saves a database count while something is still pending. The
    // count must match exactly: a missing or doubled row keeps the condition false until the 600
    // seconds run out.
    if (!d.RodarAte([&] { return !d.Fila->TemPendentes() && Linhas(verificacao) == AQuantidade; }, 600000)) {
        std::fprintf(stderr, "%s: não esvaziou; erros: %s\n", qPrintable(ANome), qPrintable(d.Erros.Mensagens.join(u'|')));
        std::exit(1);
    }
    const double segundos = relogio.nsecsElapsed() / 1e9;
    std::printf("%-44s %5d abastecimentos em %6.2f s: %6.1f abastecimentos/s\n", qPrintable(ANome), AQuantidade, segundos,
                AQuantidade / segundos);
}

// Per fuelling: the queue's three commits (queued, ID kept, stored) and the store's work.
void Custos(const QString& ANome, const QString& ABanco, const QString& ASenha, int AQuantidade)
{
    QTemporaryDir pasta;
    TFilaAbastecimentos fila(pasta.filePath(QStringLiteral("GanvoCBC.fila")));
    QElapsedTimer relogio;
    relogio.start();
    for (int i = 0; i < AQuantidade; ++i) {
        TRegistroFila r;
        r.Registro = i + 1;
        r.Bico = QStringLiteral("01");
        r.Encerrante = 1000 + i;
        fila.Enfileirar(r);
    }
    // Mean milliseconds per fuelling: 200 queued in 500 ms give 2.5.
    const double enfileirar = relogio.nsecsElapsed() / 1e6 / AQuantidade;
    // Read between the two timings; the clock restarts after it, so this call is in neither
    // figure.
    const auto itens = fila.EmEspera();
    relogio.restart();
    for (const TRegistroFila& r : itens) {
        // No ID is allocated here, so the register number serves as one; the database's share is
        // measured separately below.
        fila.DefinirCodigo(r.Id, r.Registro);
        fila.MarcarGravado(r.Id);
    }
    const double marcar = relogio.nsecsElapsed() / 1e6 / AQuantidade;

    TConexao conn(QStringLiteral("custos-") + QUuid::createUuid().toString(QUuid::Id128));
    conn.DefinirParametros(ABanco, QStringLiteral("SYSDBA"), ASenha);
    TTabelaAbastecimento tabela(conn);
    // Opened before the clock restarts and closed after it is read, so gravar holds the work on
    // the rows without this opening or closing.
    tabela.Abrir();
    relogio.restart();
    for (int i = 0; i < AQuantidade; ++i) {
        tabela.Acrescentar();
        tabela.Definir(TColunaAbast::IDABASTECIMENTO, ProximoCodigo(conn));
        tabela.Definir(TColunaAbast::CODEMPRESA, 1);
        tabela.Definir(TColunaAbast::REGISTRO, i + 1);
        tabela.Definir(TColunaAbast::TOTALDINHEIRO, 20.0);
        tabela.Definir(TColunaAbast::STATUS, QStringLiteral("P"));
        // Applied row by row, as a single batch would not show the price of one fuelling.
        tabela.AplicarAtualizacoes();
    }
    const double gravar = relogio.nsecsElapsed() / 1e6 / AQuantidade;
    tabela.Fechar();
    std::printf("%-44s fila: %.2f ms (enfileirar %.2f + código e gravado %.2f); banco: %.2f ms (ProximoCodigo + INSERT)\n",
                qPrintable(ANome), enfileirar + marcar, enfileirar, marcar, gravar);
}

}  // namespace

int main(int argc, char** argv)
{
    TAplicacaoDriver aplicacao(argc, argv);
    const int quantidade = argc > 1 ? std::atoi(argv[1]) : 200;
    QTemporaryDir pasta;
    DefinirArquivoLog(pasta.filePath(QStringLiteral("bench.log")));

    struct TBanco {
        QString Nome, Local, Senha;
    };
    QList<TBanco> bancos;
    int n = 0;
    // A new file at each call, b1.fdb, b2.fdb and b3.fdb, because rows left by an earlier
    // measurement would upset the count in Esvaziar.
    auto novoEmbutido = [&] {
        const QString local = pasta.filePath(QStringLiteral("b%1.fdb").arg(++n));
        CriarBanco(local, QString());
        return local;
    };
    const QString servidor = qEnvironmentVariable("GANVO_FB_SERVIDOR");
    const QString senha = qEnvironmentVariable("GANVO_FB_SENHA");
    const QString dados = qEnvironmentVariable("GANVO_FB_DADOS");
    auto novoServidor = [&] {
        const QString local = servidor + u':' + dados + QStringLiteral("/bench-fila-%1.fdb").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        CriarBanco(local, senha);
        return local;
    };

    Esvaziar(QStringLiteral("embutido, do concentrador"), novoEmbutido(), QString(), quantidade, false);
    Esvaziar(QStringLiteral("embutido, da fila (após queda do banco)"), novoEmbutido(), QString(), quantidade, true);
    Custos(QStringLiteral("embutido, custo por abastecimento"), novoEmbutido(), QString(), quantidade);
    if (!servidor.isEmpty()) {
        Esvaziar(QStringLiteral("servidor local, do concentrador"), novoServidor(), senha, quantidade, false);
        Esvaziar(QStringLiteral("servidor local, da fila (após queda do banco)"), novoServidor(), senha, quantidade, true);
        Custos(QStringLiteral("servidor local, custo por abastecimento"), novoServidor(), senha, quantidade);
    }
    // Takes the log off its file before pasta removes the folder on return.
    DefinirArquivoLog(QString());
    return 0;
}
