#include "native_connect.h"

#include "socket_address.h"
#include "socket_errors.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// Winsock's numbers are the ones the messages use, so they pass through unchanged.
TransferError ConnectFailure(int error)
{
    return TransferError::NetworkFault(SocketErrorMessage(error));
}

// Qt starts Winsock only once a socket object of its own exists; the connect comes first.
void StartWinsock()
{
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw ConnectFailure(started);
}

} // namespace

qintptr BeginConnect(const QHostAddress &address, quint16 port)
{
    StartWinsock();
    sockaddr_storage storage;
    const int length = ToSocketAddress(address, port, storage);
    const SOCKET socket = ::WSASocketW(storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                       WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        throw ConnectFailure(WSAGetLastError());
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 &&
        (::connect(socket, reinterpret_cast<const sockaddr *>(&storage), length) == 0 ||
         WSAGetLastError() == WSAEWOULDBLOCK))
        return qintptr(socket);
    const int error = WSAGetLastError();
    ::closesocket(socket);
    throw ConnectFailure(error);
}

std::vector<ConnectStatus> WaitForConnects(const std::vector<qintptr> &descriptors, int waitMs)
{
    // select, not WSAPoll: WSAPoll does not report a refused connect on every Windows. The
    // lookup gives fewer addresses than a set holds (FD_SETSIZE).
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const qintptr descriptor : descriptors) {
        FD_SET(SOCKET(descriptor), &writable);
        FD_SET(SOCKET(descriptor), &failed);
    }
    timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
    if (::select(0, nullptr, &writable, &failed, &wait) == SOCKET_ERROR)
        throw ConnectFailure(WSAGetLastError());
    std::vector<ConnectStatus> statuses(descriptors.size());
    for (size_t i = 0; i < descriptors.size(); ++i) {
        const SOCKET socket = SOCKET(descriptors[i]);
        const bool hasFailed = FD_ISSET(socket, &failed);
        if (!hasFailed && !FD_ISSET(socket, &writable))
            continue;
        statuses[i].finished = true;
        int error = 0;
        int size = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) != 0)
            error = WSAGetLastError();
        // A reset here means the peer took the connection and dropped it at once: the reads
        // that follow report it, as they report a reset at any later moment.
        if (error != 0 && error != WSAECONNRESET)
            statuses[i].failure = ConnectFailure(error);
        else if (hasFailed)
            statuses[i].failure = ConnectFailure(WSAECONNREFUSED);
    }
    return statuses;
}

void CloseSocket(qintptr descriptor)
{
    ::closesocket(SOCKET(descriptor));
}
