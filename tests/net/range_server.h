#pragma once

#include "test_socket.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A loopback server of one body the way download servers serve large files: a 200 with its
// length, "Accept-Ranges: bytes" and a strong ETag; a 206 for "Range: bytes=first-[last]" when
// If-Range (if sent) names the current ETag, else the 200. Every connection has a thread of
// its own and is kept alive. The test's Plan may spoil any request.
class RangeServer {
public:
    struct Request {
        int number = 0;      // from 1, in the order the heads came in
        int connection = 0;  // from 1, in the order the connections were accepted
        qint64 first = 0;    // of the range asked for; 0 without one
        qint64 last = -1;    // -1: to the end
        bool ranged = false; // a Range line was sent
        int open = 0;        // connections open at the time, this one among them
        QByteArray head;
    };
    enum class Action {
        Serve,     // the reply as above
        CutAfter,  // the reply, its body cut after `bytes`, then the connection closed
        Reset,     // the connection reset, no reply
        Refuse503, // "503 Service Unavailable", the connection closed
        Refuse429, // "429 Too Many Requests"
        WholeBody, // a 200 with the whole body, whatever was asked
        Answer416, // "416 Range Not Satisfiable"
    };
    struct Answer {
        Action action = Action::Serve;
        qint64 bytes = 0;
    };

    RangeServer(QByteArray body, QByteArray etag);
    ~RangeServer();

    // Decides each request's answer; called on the connection's thread. Unset: all served.
    std::function<Answer(const Request &)> Plan;
    // Bodies go out in pieces of this size with this pause after each, so that connections
    // overlap; 0: at once.
    qsizetype PieceSize = 16384;
    int PauseMs = 0;
    // Before every reply, as a far server's round trip would hold it back.
    int HeadDelayMs = 0;

    // A new version of the body from now on.
    void Replace(QByteArray body, QByteArray etag);
    QString Url(const QString &path = QStringLiteral("/file.bin")) const;
    std::vector<Request> Requests() const;
    int MostOpenAtOnce() const;

private:
    void AcceptLoop();
    void Serve(TestSocket::Handle socket, int connection);
    // False when the connection is to end.
    bool Reply(TestSocket::Handle socket, const Request &request);

    TestSocket::Handle listener_ = TestSocket::None;
    quint16 port_ = 0;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex lock_;
    QByteArray body_;
    QByteArray etag_;
    std::vector<Request> requests_;
    int open_ = 0;
    int mostOpen_ = 0;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};
