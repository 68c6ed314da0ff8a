#include "range_server.h"

#include <QList>
#include <chrono>

namespace {

QByteArray ReadHead(TestSocket::Handle socket, const std::atomic<bool> &stopping)
{
    QByteArray head;
    char byte;
    while (!head.endsWith("\r\n\r\n")) {
        if (stopping)
            return {};
        if (!TestSocket::WaitReadable(socket, 50))
            continue;
        if (TestSocket::Receive(socket, &byte, 1) != 1)
            return {};
        head += byte;
    }
    return head;
}

QByteArray HeaderValue(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

RangeServer::RangeServer(QByteArray body, QByteArray etag) : body_(std::move(body)), etag_(std::move(etag))
{
    listener_ = TestSocket::Listen(port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RangeServer::~RangeServer()
{
    stopping_ = true;
    acceptor_.join();
    for (std::thread &connection : connections_)
        connection.join();
    TestSocket::Close(listener_);
}

void RangeServer::Replace(QByteArray body, QByteArray etag)
{
    const std::lock_guard guard(lock_);
    body_ = std::move(body);
    etag_ = std::move(etag);
}

QString RangeServer::Url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

std::vector<RangeServer::Request> RangeServer::Requests() const
{
    const std::lock_guard guard(lock_);
    return requests_;
}

int RangeServer::MostOpenAtOnce() const
{
    const std::lock_guard guard(lock_);
    return mostOpen_;
}

void RangeServer::AcceptLoop()
{
    while (!stopping_) {
        if (!TestSocket::WaitReadable(listener_, 50))
            continue;
        const TestSocket::Handle socket = TestSocket::Accept(listener_);
        if (socket == TestSocket::None)
            continue;
        const std::lock_guard guard(lock_);
        const int connection = static_cast<int>(connections_.size()) + 1;
        connections_.emplace_back([this, socket, connection] { Serve(socket, connection); });
    }
}

void RangeServer::Serve(TestSocket::Handle socket, int connection)
{
    {
        const std::lock_guard guard(lock_);
        mostOpen_ = std::max(mostOpen_, ++open_);
    }
    for (;;) {
        const QByteArray head = ReadHead(socket, stopping_);
        if (head.isEmpty())
            break;
        Request request;
        request.connection = connection;
        request.head = head;
        // "bytes=first-" or "bytes=first-last"; read without QRegularExpression, whose per-thread
        // stack crashes a Windows build's thread as it ends.
        const QByteArray range = HeaderValue(head, "Range");
        const qsizetype dash = range.indexOf('-');
        bool firstOk = false;
        bool lastOk = false;
        const qint64 first = range.startsWith("bytes=") ? range.mid(6, dash - 6).toLongLong(&firstOk) : 0;
        const QByteArray lastText = dash < 0 ? QByteArray() : range.mid(dash + 1);
        const qint64 last = lastText.isEmpty() ? -1 : lastText.toLongLong(&lastOk);
        if (firstOk && dash > 6 && (lastText.isEmpty() || lastOk)) {
            request.ranged = true;
            request.first = first;
            request.last = last;
        }
        {
            const std::lock_guard guard(lock_);
            request.number = static_cast<int>(requests_.size()) + 1;
            request.open = open_;
            requests_.push_back(request);
        }
        if (!Reply(socket, request))
            break;
    }
    TestSocket::Close(socket);
    const std::lock_guard guard(lock_);
    --open_;
}

bool RangeServer::Reply(TestSocket::Handle socket, const Request &request)
{
    const Answer answer = Plan ? Plan(request) : Answer{};
    if (HeadDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(HeadDelayMs));
    const auto sendHead = [socket](const QByteArray &head) {
        TestSocket::SendAll(socket, head.constData(), head.size());
    };
    switch (answer.action) {
    case Action::Reset:
        TestSocket::Reset(socket);
        return false;
    case Action::Refuse503:
        sendHead("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    case Action::Refuse429:
        sendHead("HTTP/1.1 429 Too Many Requests\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    case Action::Answer416:
        sendHead("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
        return true;
    default:
        break;
    }
    QByteArray body, etag;
    {
        const std::lock_guard guard(lock_);
        body = body_;
        etag = etag_;
    }
    const QByteArray ifRange = HeaderValue(request.head, "If-Range");
    const bool partial = answer.action != Action::WholeBody && request.ranged &&
                         request.first < body.size() && (ifRange.isEmpty() || ifRange == etag);
    QByteArray head;
    qint64 from = 0, to = body.size() - 1;
    if (partial) {
        from = request.first;
        to = request.last < 0 ? body.size() - 1 : std::min<qint64>(request.last, body.size() - 1);
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + "-" +
               QByteArray::number(to) + "/" + QByteArray::number(body.size()) + "\r\n";
    } else {
        head = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n";
    }
    head += "ETag: " + etag + "\r\nContent-Length: " + QByteArray::number(to - from + 1) + "\r\n\r\n";
    sendHead(head);
    const qint64 end = answer.action == Action::CutAfter ? std::min(to + 1, from + answer.bytes) : to + 1;
    for (qint64 at = from; at < end && !stopping_;) {
        const qint64 piece = PieceSize > 0 ? std::min<qint64>(PieceSize, end - at) : end - at;
        if (!TestSocket::SendAll(socket, body.constData() + at, piece))
            return false;
        at += piece;
        if (PauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(PauseMs));
    }
    return answer.action != Action::CutAfter;
}
