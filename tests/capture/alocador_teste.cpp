// A second process allocating fuelling IDs: alocador_teste DATABASE SENHA N prints N IDs, one a line.
#include "capture/uConexao.h"
#include "capture/uProximoCodigo.h"
#include "settings/EErro.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    TConexao conn;
    conn.DefinirParametros(args[1], QStringLiteral("sysdba"), args[2]);
    QTextStream saida(stdout);
    try {
        TUsoConexao uso(conn);  // kept open: allocations back to back, as fast as the server allows
        const int n = args[3].toInt();
        for (int i = 0; i < n; ++i)
            saida << ProximoCodigo(conn) << '\n';
    } catch (const EErro& e) {
        QTextStream(stderr) << e.Mensagem() << '\n';
        return 1;
    }
    return 0;
}
