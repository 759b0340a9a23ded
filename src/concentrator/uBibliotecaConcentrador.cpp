/*
 * Tests whether the concentrator library can be loaded and, when it cannot, builds the message
 * that tells the user why. On Windows it loads the DLL and looks up each entry point by name,
 * keeping the module loaded on success. If loading fails, it searches for the file and compares
 * the processor in its PE header with the program's own, so that a 32/64-bit mismatch gets its own
 * message. An empty result means no problem was found, which is the constant answer on other
 * platforms.
 */
#include "concentrator/uBibliotecaConcentrador.h"

#include <QtEndian>

#ifdef _WIN32
#include "platform/platform.h"
#include "platform/windows/textowin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#endif

TArquiteturaPE ArquiteturaPE(const QByteArray& AInicio)
{
    // "MZ", then at 0x3C the offset of "PE\0\0", followed by the 2-byte Machine field.
    if (AInicio.size() < 0x40 || AInicio[0] != 'M' || AInicio[1] != 'Z')
        return TArquiteturaPE::NaoPE;
    // The size check above makes this read valid: the 4 bytes at 0x3C end exactly at 0x40.
    const quint32 pe = qFromLittleEndian<quint32>(AInicio.constData() + 0x3C);
    // The 6 bytes are the signature plus Machine, which must both lie inside the data. With 4096
    // bytes read, the highest accepted offset is 4090; a header further on counts as NaoPE.
    if (pe > static_cast<quint32>(AInicio.size()) - 6 || AInicio.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return TArquiteturaPE::NaoPE;
    switch (qFromLittleEndian<quint16>(AInicio.constData() + pe + 4)) {
    case 0x014C: return TArquiteturaPE::X86;
    case 0x8664: return TArquiteturaPE::X64;
    default: return TArquiteturaPE::Outra;
    }
}

QString NomeArquitetura(TArquiteturaPE AArquitetura)
{
    switch (AArquitetura) {
    case TArquiteturaPE::X86: return QStringLiteral("32 bits");
    case TArquiteturaPE::X64: return QStringLiteral("64 bits");
    case TArquiteturaPE::Outra: return QStringLiteral("outro processador");
    case TArquiteturaPE::NaoPE: break;
    }
    return QStringLiteral("formato desconhecido");
}

TArquiteturaPE ArquiteturaDoPrograma()
{
    return sizeof(void*) == 8 ? TArquiteturaPE::X64 : TArquiteturaPE::X86;
}

#ifdef _WIN32
namespace {

// Every entry point the program calls; a vendor version without one of them would fail only
// when that call is first made.
const char* const Entradas[] = {"InicializaSerial", "InicializaSocket", "FechaSerial", "FechaSocket",
                                "Connected", "LeAbastecimento", "LeAbastecimentoPAF1", "LeAbastecimentoFid",
                                "Incrementa", "LePPL", "AlteraPreco"};

QString Caminho(const wchar_t* ATexto, DWORD ATamanho)
{
    return QDir::toNativeSeparators(QString::fromWCharArray(ATexto, static_cast<int>(ATamanho)));
}

// Where the loader would take it from: the program's folder first, then the system's path.
QString Procurar()
{
    wchar_t caminho[MAX_PATH * 4];
    // On success the result is the length without the terminator; when the buffer is too small it
    // is the size needed. Hence both bounds, and either failure gives an empty path.
    const DWORD n = SearchPathW(nullptr, L"COMPANYTEC.DLL", nullptr, MAX_PATH * 4, caminho, nullptr);
    return n > 0 && n < MAX_PATH * 4 ? Caminho(caminho, n) : QString();
}

}  // namespace

std::optional<QString> ProblemaBibliotecaConcentrador()
{
    const QString pastaPrograma =
        QDir::toNativeSeparators(QFileInfo(QString::fromStdString(Plataforma::CaminhoExecutavel())).absolutePath());
    const QString nossa = NomeArquitetura(ArquiteturaDoPrograma());

    if (HMODULE modulo = LoadLibraryW(L"COMPANYTEC.DLL")) {
        wchar_t caminho[MAX_PATH * 4];
        // A truncated path returns the full buffer size, so that value is refused and the bare
        // file name is used in messages.
        const DWORD n = GetModuleFileNameW(modulo, caminho, MAX_PATH * 4);
        const QString onde = n > 0 && n < MAX_PATH * 4 ? Caminho(caminho, n) : QStringLiteral("COMPANYTEC.DLL");
        for (const char* entrada : Entradas) {
            if (!GetProcAddress(modulo, entrada)) {
                // Gives back the reference LoadLibraryW took, since the library is being rejected.
                FreeLibrary(modulo);
                return QStringLiteral("A COMPANYTEC.DLL em %1 não tem a função %2, que o Ganvo usa: confira com o "
                                      "fabricante a versão da biblioteca.")
                    .arg(onde, QLatin1String(entrada));
            }
        }
        return std::nullopt;  // kept loaded: the program's calls go to this very module
    }
    // Taken at once, because the search and file calls below can overwrite the thread's last
    // error.
    const DWORD erro = GetLastError();

    const QString onde = Procurar();
    if (onde.isEmpty()) {
        return QStringLiteral("A biblioteca do concentrador COMPANYTEC.DLL não foi encontrada. Copie a COMPANYTEC.DLL "
                              "do fabricante, de %1, para a pasta do Ganvo (%2) e abra o Ganvo de novo.")
            .arg(nossa, pastaPrograma);
    }
    QFile arquivo(onde);
    // A file that cannot be opened is treated as NaoPE, which leads to the system's own message at
    // the end.
    const TArquiteturaPE dela =
        arquivo.open(QIODevice::ReadOnly) ? ArquiteturaPE(arquivo.read(4096)) : TArquiteturaPE::NaoPE;
    // Only a known, differing architecture stops here. A matching DLL that still failed to load,
    // for instance because a library it depends on is absent, goes on to the system's message.
    if ((dela == TArquiteturaPE::X86 || dela == TArquiteturaPE::X64) && dela != ArquiteturaDoPrograma()) {
        return QStringLiteral("A COMPANYTEC.DLL em %1 é de %2, e este Ganvo é de %3: uma não carrega na outra. "
                              "Use a COMPANYTEC.DLL de %3 ou instale o Ganvo de %2.")
            .arg(onde, NomeArquitetura(dela), nossa);
    }
    return QStringLiteral("A COMPANYTEC.DLL em %1 não pôde ser carregada: %2")
        .arg(onde, QString::fromStdString(Plataforma::Win::MensagemSistema(erro)));
}
#else
std::optional<QString> ProblemaBibliotecaConcentrador() { return std::nullopt; }
#endif
