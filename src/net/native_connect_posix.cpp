#include "native_connect.h"

#include "socket_address.h"
#include "socket_errors.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TransferError ConnectFailure(int error)
{
    const int number = SystemSocketErrorNumber(error);
    if (number == 0)
        return TransferError::NetworkFault(QString::fromLocal8Bit(std::strerror(error)));
    return TransferError::NetworkFault(SocketErrorMessage(number));
}

} // namespace

qintptr BeginConnect(const QHostAddress &address, quint16 port)
{
    sockaddr_storage storage;
    const socklen_t length = socklen_t(ToSocketAddress(address, port, storage));
    const int socket = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        throw ConnectFailure(errno);
    // An interrupted connect goes on in the background like one in progress.
    if (::connect(socket, reinterpret_cast<const sockaddr *>(&storage), length) == 0 ||
        errno == EINPROGRESS || errno == EINTR)
        return socket;
    const int error = errno;
    ::close(socket);
    throw ConnectFailure(error);
}

std::vector<ConnectStatus> WaitForConnects(const std::vector<qintptr> &descriptors, int waitMs)
{
    std::vector<pollfd> wanted;
    for (const qintptr descriptor : descriptors)
        wanted.push_back({static_cast<int>(descriptor), POLLOUT, 0});
    std::vector<ConnectStatus> statuses(descriptors.size());
    if (::poll(wanted.data(), wanted.size(), waitMs) < 0) {
        if (errno == EINTR)
            return statuses;
        throw ConnectFailure(errno);
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].revents == 0)
            continue;
        statuses[i].finished = true;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(wanted[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        // A reset here means the peer took the connection and dropped it at once: the reads
        // that follow report it, as they report a reset at any later moment.
        if (error != 0 && error != ECONNRESET)
            statuses[i].failure = ConnectFailure(error);
    }
    return statuses;
}

void CloseSocket(qintptr descriptor)
{
    ::close(static_cast<int>(descriptor));
}
