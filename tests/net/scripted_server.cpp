/*
 * Serves loopback connections from fixed scripts, one script per accepted connection. The
 * constructor opens the listener and starts the accepting thread. AcceptLoop takes the scripts in
 * order, counts each accepted connection and starts a player thread that runs Play on it. Play
 * records each request head into requests_ under lock_, which the test thread reads through
 * Requests and Accepted. The destructor sets stopping_, then joins the acceptor before the
 * players, because only the acceptor adds to players_.
 */
#include "scripted_server.h"

#include <chrono>

namespace {

void SendAll(TestSocket::Handle socket, const char *data, size_t size)
{
    TestSocket::SendAll(socket, data, qint64(size));
}

// Reads up to the empty line that ends a request head; empty when the client went away.
QByteArray ReadHead(TestSocket::Handle socket)
{
    QByteArray head;
    char byte;
    // Reads one byte at a time, so no byte past the blank line is taken from the socket; each byte
    // may wait up to 10 s.
    while (!head.endsWith("\r\n\r\n")) {
        if (!TestSocket::WaitReadable(socket, 10000) || TestSocket::Receive(socket, &byte, 1) != 1)
            return {};
        head += byte;
    }
    return head;
}

// Waits (bounded) for the client to close, so the server never cuts a reply short itself.
void AwaitClientClose(TestSocket::Handle socket)
{
    char buffer[4096];
    for (;;) {
        // Drains whatever the client still sends until end of stream, an error, or 10 s of
        // silence.
        if (!TestSocket::WaitReadable(socket, 10000) || TestSocket::Receive(socket, buffer, sizeof buffer) <= 0)
            return;
    }
}

} // namespace

ScriptedServer::ScriptedServer(std::vector<Script> connections, bool ipv6) : ipv6_(ipv6)
{
    listener_ = TestSocket::Listen(port_, ipv6);
    // The scripts are moved into the thread, which owns them from here on.
    acceptor_ = std::thread(
        [this, connections = std::move(connections)]() mutable { AcceptLoop(std::move(connections)); });
}

ScriptedServer::~ScriptedServer()
{
    // Only the accept wait looks at stopping_; players are not interrupted, so joining them waits
    // for their scripts to finish.
    stopping_ = true;
    acceptor_.join();
    for (std::thread &player : players_)
        player.join();
    TestSocket::Close(listener_);
}

QString ScriptedServer::Url(const QString &path) const
{
    return QStringLiteral("http://%1:%2%3").arg(ipv6_ ? "[::1]" : "127.0.0.1").arg(port_).arg(path);
}

std::vector<QByteArray> ScriptedServer::Requests() const
{
    const std::lock_guard guard(lock_);
    return requests_;
}

int ScriptedServer::Accepted() const
{
    const std::lock_guard guard(lock_);
    return accepted_;
}

void ScriptedServer::AcceptLoop(std::vector<Script> connections)
{
    for (Script &script : connections) {
        // Polled, so that the destructor can end the wait on every system.
        TestSocket::Handle fd = TestSocket::None;
        // Waits in 50 ms slices, so stopping_ is seen within about 50 ms.
        while (fd == TestSocket::None) {
            if (stopping_ || listener_ == TestSocket::None)
                return;
            if (TestSocket::WaitReadable(listener_, 50))
                fd = TestSocket::Accept(listener_);
        }
        {
            const std::lock_guard guard(lock_);
            ++accepted_;
        }
        // players_ is only grown on this thread, and the destructor joins this thread before it
        // walks the vector.
        players_.emplace_back([this, fd, script = std::move(script)] { Play(fd, script); });
    }
}

void ScriptedServer::Play(TestSocket::Handle fd, const Script &script)
{
    for (const Step &step : script) {
        switch (step.kind) {
        case Step::Expect: {
            const QByteArray head = ReadHead(fd);
            // A head is recorded even when empty, that is when the client went away before sending
            // one.
            const std::lock_guard guard(lock_);
            requests_.push_back(head);
            break;
        }
        case Step::Send:
            SendAll(fd, step.bytes.constData(), static_cast<size_t>(step.bytes.size()));
            break;
        case Step::SendBytewise:
            for (char byte : step.bytes) {
                SendAll(fd, &byte, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            }
            break;
        case Step::Delay:
            std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            break;
        case Step::Close:
            // Half-closes first, so the client reads the end of the reply before the socket goes
            // away.
            TestSocket::ShutdownSending(fd);
            AwaitClientClose(fd);
            TestSocket::Close(fd);
            return;
        case Step::Reset:
            TestSocket::Reset(fd);
            return;
        }
    }
    // A script without Close or Reset leaves the connection to the client to close.
    AwaitClientClose(fd);
    TestSocket::Close(fd);
}
