/*
 * Runs the scripted server. The constructor listens and starts a serving thread that accepts each
 * connection on a thread of its own. Answer reads one request head and picks the reply under the
 * mutex: a queued Next reply first, then the On reply, else 404. It then sends that reply in the
 * shape its Reply fields ask for.
 */
#include "script_server.h"

#include <chrono>
#include <stdexcept>

using TestSocket::SendAll;

namespace {

// Waits until the peer closes (or the time is up); true when it closed.
bool AwaitClose(TestSocket::Handle socket, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    char scratch[4096];
    while (std::chrono::steady_clock::now() < end) {
        // A readable socket whose receive gives zero or less has been closed by the peer (or
        // failed); any data that does arrive is read and dropped.
        if (TestSocket::WaitReadable(socket, 100) && TestSocket::Receive(socket, scratch, sizeof scratch) <= 0)
            return true;
    }
    return false;
}

} // namespace

ScriptServer::ScriptServer()
{
    listener_ = TestSocket::Listen(port_);
    if (listener_ == TestSocket::None)
        throw std::runtime_error("test server cannot listen");
    thread_ = std::thread([this] { Serve(); });
}

ScriptServer::~ScriptServer()
{
    // Serve checks stopping_ between its waits on the listener and joins every answering thread
    // before it returns, so a held reply can delay destruction by up to 20 s.
    stopping_ = true;
    thread_.join();
    TestSocket::Close(listener_);
}

QString ScriptServer::Base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void ScriptServer::On(const QByteArray &target, const Reply &reply)
{
    std::lock_guard lock(mutex_);
    replies_[target] = reply;
}

void ScriptServer::Next(const QByteArray &target, const Reply &reply)
{
    std::lock_guard lock(mutex_);
    nextReplies_[target].append(reply);
}

QList<QByteArray> ScriptServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

ScriptServer::Reply ScriptServer::Ok(const QByteArray &body, const QByteArray &contentType)
{
    return {"HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
                "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n",
            body};
}

ScriptServer::Reply ScriptServer::Status(const QByteArray &statusLine, const QByteArray &headers)
{
    return {statusLine + "\r\nContent-Length: 0\r\n" + headers, {}};
}

ScriptServer::Reply ScriptServer::UntilClose(const QByteArray &body)
{
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n", body};
}

ScriptServer::Reply ScriptServer::Silent()
{
    Reply reply;
    reply.silent = true;
    return reply;
}

void ScriptServer::Serve()
{
    while (!stopping_) {
        if (!TestSocket::WaitReadable(listener_, 50))
            continue;
        const TestSocket::Handle connection = TestSocket::Accept(listener_);
        if (connection == TestSocket::None)
            continue;
        answering_.emplace_back([this, connection] {
            const int atOnce = ++atOnce_;
            // Keeps the peak: a failed compare-exchange reloads most, and the loop stops once the
            // stored peak is at least atOnce. With threads at 2 and 3 racing, 3 is left either
            // way.
            for (int most = mostAtOnce_; atOnce > most && !mostAtOnce_.compare_exchange_weak(most, atOnce);) {
            }
            Answer(connection);
            TestSocket::Close(connection);
            --atOnce_;
        });
    }
    for (std::thread &answer : answering_)
        answer.join();
}

void ScriptServer::Answer(TestSocket::Handle connection)
{
    QByteArray request;
    char buffer[4096];
    // Only the head is needed; a client that sends nothing for 5 s, or closes first, gets no
    // reply.
    while (!request.contains("\r\n\r\n")) {
        if (!TestSocket::WaitReadable(connection, 5000))
            return;
        const qint64 got = TestSocket::Receive(connection, buffer, sizeof buffer);
        if (got <= 0)
            return;
        request.append(buffer, got);
    }
    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray target = requestLine.value(1);
    Reply reply = Status("HTTP/1.1 404 Not Found");
    {
        std::lock_guard lock(mutex_);
        requests_.append(target);
        QList<Reply> &next = nextReplies_[target];
        reply = next.isEmpty() ? replies_.value(target, reply) : next.takeFirst();
    }
    // Requests() takes the mutex on each check, so this sees requests on other connections, this
    // one included. With afterRequests 2, the first request waits for a second one, or 10 s, and
    // then replies anyway.
    for (int waited = 0; waited < 10000 && Requests().size() < reply.afterRequests; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool hold = reply.silent || reply.holdAfter >= 0;
    if (!reply.silent) {
        const QByteArray head = reply.head + "Connection: close\r\n\r\n";
        // A 1000-byte body with pauseAfter 300 and cutAfter 600 sends 300 bytes, sleeps pauseMs,
        // sends 300 more, and closes; cutAfter overrides holdAfter.
        qint64 sent = reply.holdAfter < 0 ? reply.body.size() : reply.holdAfter;
        if (reply.cutAfter >= 0)
            sent = reply.cutAfter;
        const qint64 first = reply.pauseAfter >= 0 ? std::min(reply.pauseAfter, sent) : sent;
        if (!SendAll(connection, head.constData(), head.size()) ||
            !SendAll(connection, reply.body.constData(), first))
            return;
        if (first < sent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
            if (!SendAll(connection, reply.body.constData() + first, sent - first))
                return;
        }
    }
    // Silent replies reach this wait too, so their client's close also sets clientLeftEarly_.
    if (hold && AwaitClose(connection, 20000))
        clientLeftEarly_ = true;
    TestSocket::ShutdownSending(connection);
}
