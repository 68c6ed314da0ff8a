#pragma once

#include "loopback_address.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

// What a loopback address does with a connect to the port.
enum class Answer {
    Accepts, // the connect succeeds (the connection waits in the accept queue)
    Refuses, // the port is taken but not listened on: the connect is refused
    Silent,  // the accept queue is full, so the connect is never answered
};

// A port on a loopback address (127.0.0.1, 127.0.0.2, ::1) that answers connects as told.
class LoopbackListener {
public:
    // At port, or at a free one when 0; Port() is 0 when that failed.
    LoopbackListener(const char *address, Answer answer, quint16 port = 0)
    {
        sockaddr_storage storage;
        socklen_t length =
            socklen_t(ToSocketAddress(QHostAddress(QString::fromLatin1(address)), port, storage));
        auto *socketAddress = reinterpret_cast<sockaddr *>(&storage);
        socket_ = ::socket(storage.ss_family, SOCK_STREAM, 0);
        if (::bind(socket_, socketAddress, length) != 0 ||
            (answer != Answer::Refuses && ::listen(socket_, answer == Answer::Silent ? 0 : 16) != 0) ||
            ::getsockname(socket_, socketAddress, &length) != 0)
            return;
        port_ = PortOf(storage);
        if (answer != Answer::Silent)
            return;
        for (int i = 0; i < 3; ++i) {
            fillers_.push_back(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(fillers_.back(), socketAddress, length);
        }
    }
    ~LoopbackListener()
    {
        for (int fd : fillers_)
            ::close(fd);
        if (socket_ >= 0)
            ::close(socket_);
    }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    quint16 Port() const { return port_; }

    // The connections that have reached the accept queue since the last call; each is closed.
    int TakeConnections()
    {
        const int flags = ::fcntl(socket_, F_GETFL);
        ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
        int taken = 0;
        for (int connection; (connection = ::accept(socket_, nullptr, nullptr)) >= 0; ++taken)
            ::close(connection);
        ::fcntl(socket_, F_SETFL, flags);
        return taken;
    }

private:
    int socket_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};
