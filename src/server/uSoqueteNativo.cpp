#include "server/uSoqueteNativo.h"

#include <QHostAddress>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Soquete {

#ifdef Q_OS_WIN
using TSocket = SOCKET;
TSocket Nativo(qintptr ADescritor) { return static_cast<SOCKET>(ADescritor); }
bool TentarDeNovo() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool Interrompido() { return WSAGetLastError() == WSAEINTR; }
void FecharDescritor(qintptr ADescritor) { ::closesocket(Nativo(ADescritor)); }
bool DefinirNaoBloqueante(qintptr ADescritor)
{
    u_long sim = 1;
    return ::ioctlsocket(Nativo(ADescritor), FIONBIO, &sim) == 0;
}
qint64 Receber(qintptr ADescritor, char* ADestino, qsizetype ATamanho)
{
    return ::recv(Nativo(ADescritor), ADestino, static_cast<int>(ATamanho), 0);
}
qint64 Enviar(qintptr ADescritor, const char* AOrigem, qsizetype ATamanho)
{
    return ::send(Nativo(ADescritor), AOrigem, static_cast<int>(std::min<qsizetype>(ATamanho, 1 << 30)), 0);
}
void EncerrarEnvio(qintptr ADescritor) { ::shutdown(Nativo(ADescritor), SD_SEND); }
// The next waiting connection, or -1 with the reason in AErro.
qintptr Aceitar(qintptr AEscuta, TErroAceite& AErro)
{
    const SOCKET s = ::accept(Nativo(AEscuta), nullptr, nullptr);
    if (s != INVALID_SOCKET)
        return static_cast<qintptr>(s);
    const int erro = WSAGetLastError();
    AErro.Codigo = erro;
    AErro.Fim = erro == WSAEWOULDBLOCK;
    AErro.SoEsta = erro == WSAECONNRESET || erro == WSAEINTR;
    return -1;
}
QString TextoErroSistema(int ACodigo) { return QStringLiteral("erro %1 do Winsock").arg(ACodigo); }
#else
int Nativo(qintptr ADescritor) { return static_cast<int>(ADescritor); }
bool TentarDeNovo() { return errno == EAGAIN || errno == EWOULDBLOCK; }
bool Interrompido() { return errno == EINTR; }
void FecharDescritor(qintptr ADescritor) { ::close(Nativo(ADescritor)); }
bool DefinirNaoBloqueante(qintptr ADescritor)
{
    const int flags = ::fcntl(Nativo(ADescritor), F_GETFL);
    return flags >= 0 && ::fcntl(Nativo(ADescritor), F_SETFL, flags | O_NONBLOCK) == 0;
}
qint64 Receber(qintptr ADescritor, char* ADestino, qsizetype ATamanho)
{
    return ::recv(Nativo(ADescritor), ADestino, static_cast<size_t>(ATamanho), 0);
}
qint64 Enviar(qintptr ADescritor, const char* AOrigem, qsizetype ATamanho)
{
#ifdef MSG_NOSIGNAL
    // A client gone away is an error here, not a SIGPIPE for the whole program.
    return ::send(Nativo(ADescritor), AOrigem, static_cast<size_t>(ATamanho), MSG_NOSIGNAL);
#else
    return ::send(Nativo(ADescritor), AOrigem, static_cast<size_t>(ATamanho), 0);
#endif
}
void EncerrarEnvio(qintptr ADescritor) { ::shutdown(Nativo(ADescritor), SHUT_WR); }
qintptr Aceitar(qintptr AEscuta, TErroAceite& AErro)
{
#ifdef Q_OS_LINUX
    const int s = ::accept4(Nativo(AEscuta), nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int s = ::accept(Nativo(AEscuta), nullptr, nullptr);
    if (s >= 0)
        ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    if (s >= 0)
        return s;
    AErro.Codigo = errno;
    AErro.Fim = errno == EAGAIN || errno == EWOULDBLOCK;
    // Failures of that one connection (it went away before it was taken, say): take the next.
    AErro.SoEsta = errno == EINTR || errno == ECONNABORTED || errno == EPROTO || errno == EPERM;
    return -1;
}
QString TextoErroSistema(int ACodigo) { return QString::fromLocal8Bit(std::strerror(ACodigo)); }
#endif

TEnderecoRemoto EnderecoRemoto(qintptr ADescritor)
{
    sockaddr_storage endereco{};
#ifdef Q_OS_WIN
    int tamanho = sizeof endereco;
#else
    socklen_t tamanho = sizeof endereco;
#endif
    if (::getpeername(Nativo(ADescritor), reinterpret_cast<sockaddr*>(&endereco), &tamanho) != 0)
        return {};
    TEnderecoRemoto remoto;
    QHostAddress host(reinterpret_cast<const sockaddr*>(&endereco));
    remoto.Porta = ntohs(endereco.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&endereco)->sin6_port
                                                        : reinterpret_cast<const sockaddr_in*>(&endereco)->sin_port);
    // A dual-stack socket shows IPv4 clients as ::ffff:a.b.c.d: they are judged as IPv4.
    bool ipv4 = false;
    const quint32 v4 = host.toIPv4Address(&ipv4);
    if (ipv4) {
        host = QHostAddress(v4);
        remoto.IPv4 = v4;
    }
    remoto.Texto = host.toString();
    return remoto;
}

}  // namespace Soquete
