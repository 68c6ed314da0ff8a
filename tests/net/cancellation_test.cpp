// A transfer is cancelled from another thread, as a window's close does: whatever it waits for,
// it ends with the Abort failure within about a slice; cancelled before it starts, it connects
// nowhere; and each transfer ends by its own token only.
#include "fetch_helper.h"
#include "qt_print.h"
#include "resuming_download.h"
#include "scripted_server.h"
#include "text_fetcher.h"
#ifndef _WIN32
#include "stalled_listener.h"
#include "test_resolver.h"
#endif

#include <QElapsedTimer>
#include <QSslSocket>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Far more than a slice (40 ms) on a loaded machine; far less than any wait below would last.
constexpr qint64 CancelBoundMs = 500;
constexpr int CancelAfterMs = 150;
// How long the servers below stay silent.
constexpr int SilenceMs = 1500;

const QString Aborted = QStringLiteral("Operation aborted");

using Transfer = std::function<void(const Cancellation &)>;

struct Ending {
    std::optional<FailureKind> kind; // nothing when the transfer ended without a failure
    QString message;
    qint64 msAfterCancel = 0; // negative when it ended before the cancellation
};

// Runs the transfer on this thread while another thread cancels it after cancelAfterMs.
Ending RunCancelledAfter(int cancelAfterMs, const Transfer &transfer)
{
    Cancellation cancel;
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> cancelledAt = 0;
    std::thread canceller([&] {
        QThread::msleep(static_cast<unsigned long>(cancelAfterMs));
        cancelledAt = clock.elapsed();
        cancel.Cancel();
    });
    Ending ending;
    try {
        transfer(cancel);
    } catch (const Failure &failure) {
        ending.kind = failure.Kind();
        ending.message = failure.Message();
    }
    const qint64 endedAt = clock.elapsed();
    canceller.join();
    ending.msAfterCancel = endedAt - cancelledAt;
    return ending;
}

QByteArray GetFrom(const QString &address, const Cancellation &cancel)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    HttpClient client;
    client.Get(address, sink, cancel);
    return buffer.data();
}

TEST(Cancellation, EndsEveryKindOfWaitWithinAboutASlice)
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    ScriptedServer silent({{Step::ExpectRequest(), Step::Pause(SilenceMs)}});
    ScriptedServer inBody({{Step::ExpectRequest(), Step::Reply(ok + "Content-Length: 100\r\n\r\nabc"),
                            Step::Pause(SilenceMs)}});
    ScriptedServer beforeChunk(
        {{Step::ExpectRequest(), Step::Reply(ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"),
          Step::Pause(SilenceMs)}});
    ScriptedServer noHandshake({{Step::Pause(SilenceMs)}});
    const Script drop = {Step::ExpectRequest(), Step::CloseOrderly()};
    ScriptedServer dropping({drop, drop});

    std::vector<std::pair<const char *, Transfer>> waits = {
        {"a server silent before its reply", [&](const Cancellation &c) { GetFrom(silent.Url("/"), c); }},
        {"a server silent in the body", [&](const Cancellation &c) { GetFrom(inBody.Url("/"), c); }},
        {"a server silent before a chunk", [&](const Cancellation &c) { GetFrom(beforeChunk.Url("/"), c); }},
        {"the pause before a retry",
         [&](const Cancellation &c) {
             ResumingDownload download;
             download.Retries = 1;
             download.RetryWaitsMs = {SilenceMs * 4};
             QBuffer buffer;
             buffer.open(QIODevice::ReadWrite);
             ByteSink sink(buffer);
             download.Get(dropping.Url("/"), sink, c);
         }},
    };
    // Debian's Qt loads OpenSSL. The Windows build's Schannel runs under Wine through GnuTLS,
    // which gives a handshake up only after a second of its own; that case is for Linux alone.
#ifndef _WIN32
    if (QSslSocket::supportsSsl())
        waits.push_back({"a TLS handshake that is never answered", [&](const Cancellation &c) {
                             GetFrom(QStringLiteral("https://127.0.0.1:%1/").arg(noHandshake.Port()), c);
                         }});
    const StalledListener stalled;
    ASSERT_NE(stalled.Port(), 0);
    waits.push_back({"a connect that is never answered", [&](const Cancellation &c) {
                         GetFrom(QStringLiteral("http://127.0.0.1:%1/").arg(stalled.Port()), c);
                     }});
    waits.push_back({"a name lookup that does not answer", [&](const Cancellation &c) {
                         GetFrom(QStringLiteral("http://cancelled") + QLatin1String(SlowDomain) + u'/', c);
                     }});
#endif
    for (const auto &[name, transfer] : waits) {
        SCOPED_TRACE(name);
        const Ending ending = RunCancelledAfter(CancelAfterMs, transfer);
        EXPECT_EQ(ending.kind, FailureKind::Abort) << ending.message.toStdString();
        EXPECT_EQ(ending.message, Aborted);
        EXPECT_GE(ending.msAfterCancel, 0);
        EXPECT_LT(ending.msAfterCancel, CancelBoundMs);
    }
}

TEST(Cancellation, ATokenSetBeforehandEndsEveryEntryAtOnceWithoutConnecting)
{
    ScriptedServer server(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
          Step::CloseOrderly()}});
    Cancellation cancel;
    cancel.Cancel();
    const std::pair<const char *, std::function<void()>> entries[] = {
        {"HttpClient", [&] { GetFrom(server.Url("/"), cancel); }},
        {"ResumingDownload",
         [&] {
             ResumingDownload download;
             download.Retries = 3;
             QBuffer buffer;
             buffer.open(QIODevice::ReadWrite);
             ByteSink sink(buffer);
             download.Get(server.Url("/"), sink, cancel);
         }},
        {"FetchBytes", [&] { FetchBytes(server.Url("/"), cancel); }},
    };
    for (const auto &[name, entry] : entries) {
        SCOPED_TRACE(name);
        QElapsedTimer clock;
        clock.start();
        try {
            entry();
            ADD_FAILURE() << "not cancelled";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.Kind(), FailureKind::Abort);
        }
        EXPECT_LT(clock.elapsed(), 100);
    }
    EXPECT_EQ(FetchText(server.Url("/"), CodePage::Utf8, cancel), QString());
    // A connect would have been accepted by now.
    QThread::msleep(200);
    EXPECT_EQ(server.Accepted(), 0);
}

// Two downloads whose servers pause in the middle of the body, each on a thread of its own: they
// overlap, and a cancellation ends only the transfer whose token it is.
TEST(Cancellation, TransfersOnTwoThreadsRunAtOnceAndEachEndsByItsOwnToken)
{
    constexpr int PauseMs = 600;
    for (const bool cancelFirst : {false, true}) {
        SCOPED_TRACE(cancelFirst ? "the first cancelled" : "neither cancelled");
        const Script script = {Step::ExpectRequest(),
                               Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc"),
                               Step::Pause(PauseMs), Step::Reply("def")};
        ScriptedServer first({script});
        ScriptedServer second({script});
        Cancellation firstToken;
        Cancellation secondToken;
        QByteArray bodies[2];
        std::optional<FailureKind> failures[2];
        const auto transfer = [&](int index, const ScriptedServer &server, const Cancellation &cancel) {
            return QThread::create([&bodies, &failures, index, address = server.Url("/"), cancel = &cancel] {
                try {
                    bodies[index] = GetFrom(address, *cancel);
                } catch (const Failure &failure) {
                    failures[index] = failure.Kind();
                }
            });
        };
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QThread> threads[] = {std::unique_ptr<QThread>(transfer(0, first, firstToken)),
                                              std::unique_ptr<QThread>(transfer(1, second, secondToken))};
        for (const auto &thread : threads)
            thread->start();
        if (cancelFirst) {
            QThread::msleep(CancelAfterMs);
            firstToken.Cancel();
            EXPECT_TRUE(threads[0]->wait(CancelBoundMs));
        }
        for (const auto &thread : threads)
            thread->wait();
        // One after the other they would take two pauses.
        EXPECT_LT(clock.elapsed(), 2 * PauseMs - 100);
        EXPECT_EQ(failures[0], cancelFirst ? std::optional(FailureKind::Abort) : std::nullopt);
        EXPECT_EQ(bodies[0], cancelFirst ? QByteArray() : QByteArray("abcdef"));
        EXPECT_EQ(failures[1], std::nullopt);
        EXPECT_EQ(bodies[1], "abcdef");
    }
}

} // namespace
