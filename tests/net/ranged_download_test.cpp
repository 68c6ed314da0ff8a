// A large body fetched in ranges over several connections ends byte-exact whatever the
// connections meet, and never mixes two versions of the body.
#include "pattern_body.h"
#include "qt_print.h"
#include "range_server.h"
#include "resuming_download.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace {

// Large enough to be split at the tests' threshold, and no multiple of the connections.
const QByteArray Body = Pattern(400003, 'a');
const QByteArray NewBody = Pattern(300007, 'q');
constexpr qint64 Threshold = 64 * 1024;

struct Outcome {
    QByteArray file;
    QString error;
    QStringList log;
    QStringList retries;
    QList<qint64> begins;
    qint64 lastWork = -1;
    bool workWentBack = false;
    bool otherThread = false; // a callback came on a thread other than the caller's
    qint64 ms = 0;
};

Outcome Download(RangeServer &server, int connections,
                 const std::function<void(ResumingDownload &)> &adjust = {})
{
    ResumingDownload download;
    download.Connections = connections;
    download.SplitThreshold = Threshold;
    download.Retries = -1;
    download.RetryWaitsMs = {20};
    download.StallLimitMs = 5000;
    if (adjust)
        adjust(download);
    Outcome outcome;
    const std::thread::id caller = std::this_thread::get_id();
    const auto onCaller = [&] { outcome.otherThread |= std::this_thread::get_id() != caller; };
    download.OnWorkBegin = [&](HttpClient &, TWorkMode, qint64 max) {
        onCaller();
        outcome.begins << max;
        outcome.lastWork = -1;
    };
    download.OnWork = [&](HttpClient &, TWorkMode, qint64 count) {
        onCaller();
        outcome.workWentBack |= count < outcome.lastWork;
        outcome.lastWork = count;
    };
    download.OnRetry = [&](int retry, const QString &, int) {
        onCaller();
        outcome.retries << QString::number(retry);
    };
    download.Log = [&](const QString &line) {
        onCaller();
        outcome.log << line;
    };
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    ByteSink sink(file);
    QElapsedTimer clock;
    clock.start();
    try {
        download.Get(server.Url(), sink, Cancellation::Never());
    } catch (const Failure &failure) {
        outcome.error = failure.Message();
    }
    outcome.ms = clock.elapsed();
    file.seek(0);
    outcome.file = file.readAll();
    return outcome;
}

bool Logged(const Outcome &outcome, const QString &part)
{
    return std::any_of(outcome.log.begin(), outcome.log.end(),
                       [&](const QString &line) { return line.contains(part); });
}

// The ranges the four connections begin with.
std::set<qint64> FirstRangeStarts()
{
    std::set<qint64> starts;
    for (int i = 0; i < 4; ++i)
        starts.insert(Body.size() * i / 4);
    return starts;
}

TEST(RangedDownload, AssemblesTheRangesByteExactWhereverTheyAreCut)
{
    const qint64 range = Body.size() / 4;
    for (const qint64 cut : {qint64(1), range / 2, range - 1}) {
        SCOPED_TRACE(cut);
        RangeServer server(Body, "\"v1\"");
        server.PauseMs = 2;
        std::mutex lock;
        std::set<qint64> cutAlready;
        server.Plan = [&](const RangeServer::Request &request) {
            const std::lock_guard guard(lock);
            if (request.ranged && FirstRangeStarts().count(request.first) &&
                cutAlready.insert(request.first).second)
                return RangeServer::Answer{RangeServer::Action::CutAfter, cut};
            return RangeServer::Answer{};
        };
        const Outcome outcome = Download(server, 4);
        EXPECT_EQ(outcome.error, QString());
        EXPECT_TRUE(outcome.file == Body) << "file of " << outcome.file.size() << " bytes";
        EXPECT_EQ(cutAlready.size(), 4u);
        // Each cut range went on from the byte after the cut, with the validator.
        std::set<qint64> resumedAt;
        for (const RangeServer::Request &request : server.Requests()) {
            if (request.ranged) {
                EXPECT_TRUE(request.head.contains("If-Range: \"v1\"\r\n")) << request.head.toStdString();
                resumedAt.insert(request.first);
            }
        }
        for (const qint64 start : FirstRangeStarts())
            EXPECT_TRUE(resumedAt.count(start + cut)) << "range at " << start << " not resumed";
        EXPECT_EQ(outcome.begins, QList<qint64>{Body.size()});
        EXPECT_EQ(outcome.lastWork, Body.size());
        EXPECT_FALSE(outcome.workWentBack);
        EXPECT_FALSE(outcome.otherThread);
        EXPECT_EQ(outcome.retries.size(), 4);
        EXPECT_GE(server.MostOpenAtOnce(), 2);
    }
}

// Pieces pay for a request's round trip by what they save the reader of the body's front; the
// tests' reader is slow (few bytes a millisecond), so that a body of theirs gains from pieces.
TEST(RangedDownload, FetchesFrontFirstInPiecesWhenTheRoundTripIsShort)
{
    const struct {
        const char *name;
        int headDelayMs;
        qint64 frontReadBytesPerMs;
        bool pieces; // else one range per connection
    } cases[] = {
        // sqrt(400003 / (100 x trip)) is above 2 for any trip under 640 ms: as many pieces
        // as the minimum size allows, 6 a connection.
        {"near server", 0, 100, true},
        // sqrt(400003 / (4000 x trip)) is below 1 for any trip over 100 ms.
        {"far server", 150, 4000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RangeServer server(Body, "\"v1\"");
        server.PauseMs = 1;
        server.HeadDelayMs = c.headDelayMs;
        const Outcome outcome = Download(server, 4, [&](ResumingDownload &download) {
            download.MinimumPiece = 16384;
            download.FrontReadBytesPerMs = c.frontReadBytesPerMs;
        });
        EXPECT_EQ(outcome.error, QString());
        EXPECT_TRUE(outcome.file == Body) << "file of " << outcome.file.size() << " bytes";
        std::set<qint64> firsts;                    // of the ranges asked for
        std::map<int, std::vector<qint64>> byConnection; // in the order each connection asked
        for (const RangeServer::Request &request : server.Requests()) {
            if (!request.ranged)
                continue;
            firsts.insert(request.first);
            byConnection[request.connection].push_back(request.first);
        }
        if (!c.pieces) {
            EXPECT_EQ(firsts, FirstRangeStarts());
            continue;
        }
        EXPECT_EQ(firsts.size(), 24u);
        EXPECT_TRUE(Logged(outcome, QStringLiteral("in 24 ranges over 4 connections")))
            << outcome.log.join(u'\n').toStdString();
        // Lowest first: every connection's next piece lies past its last one, each connection
        // taking turns with the others rather than one stretch of the body.
        for (const auto &[connection, starts] : byConnection) {
            SCOPED_TRACE(connection);
            EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
            EXPECT_LT(starts.size(), 24u);
        }
    }
}

TEST(RangedDownload, StartsOverOnOneConnectionWhenARangeIsNotPartOfTheSameBody)
{
    const struct {
        const char *name;
        RangeServer::Action action; // the answer to the third request, a range
        bool replaced;              // the body changed just before it
        QByteArray final;
    } cases[] = {
        {"a new version", RangeServer::Action::Serve, true, NewBody},
        {"the whole body for a range", RangeServer::Action::WholeBody, false, Body},
        {"416", RangeServer::Action::Answer416, false, Body},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RangeServer server(Body, "\"v1\"");
        server.PauseMs = 2;
        server.Plan = [&](const RangeServer::Request &request) {
            if (request.number == 3 && c.replaced)
                server.Replace(NewBody, "\"v2\"");
            return request.number == 3 ? RangeServer::Answer{c.action} : RangeServer::Answer{};
        };
        const Outcome outcome = Download(server, 4);
        EXPECT_EQ(outcome.error, QString());
        EXPECT_TRUE(outcome.file == c.final) << "file of " << outcome.file.size() << " bytes";
        EXPECT_TRUE(Logged(outcome, QStringLiteral("starting over: ")))
            << outcome.log.join(u'\n').toStdString();
        // The start over asks for the whole body, without a range.
        const RangeServer::Request last = server.Requests().back();
        EXPECT_FALSE(last.ranged) << last.head.toStdString();
        EXPECT_EQ(outcome.begins.last(), c.final.size());
        EXPECT_EQ(outcome.lastWork, c.final.size());
    }
}

TEST(RangedDownload, GoesOnWithFewerConnectionsWhenTheServerRefusesMore)
{
    const std::pair<const char *, RangeServer::Action> cases[] = {
        {"503", RangeServer::Action::Refuse503},
        {"429", RangeServer::Action::Refuse429},
        {"reset", RangeServer::Action::Reset},
    };
    for (const auto &[name, refusal] : cases) {
        SCOPED_TRACE(name);
        RangeServer server(Body, "\"v1\"");
        server.PauseMs = 2;
        // One connection per address at a time, as nginx's limit_conn 1 allows.
        server.Plan = [refusal = refusal](const RangeServer::Request &request) {
            return request.open > 1 ? RangeServer::Answer{refusal} : RangeServer::Answer{};
        };
        const Outcome outcome = Download(server, 4);
        EXPECT_EQ(outcome.error, QString());
        EXPECT_TRUE(outcome.file == Body) << "file of " << outcome.file.size() << " bytes";
        EXPECT_TRUE(Logged(outcome, QStringLiteral("given up ("))) << outcome.log.join(u'\n').toStdString();
        EXPECT_FALSE(Logged(outcome, QStringLiteral("starting over: ")))
            << outcome.log.join(u'\n').toStdString();
    }
}

TEST(RangedDownload, OneConnectionForASmallBodyOrOneWithoutAStrongValidator)
{
    const struct {
        const char *name;
        QByteArray body;
        QByteArray etag;
    } cases[] = {
        {"small", Body.left(Threshold - 1), "\"v1\""},
        {"weak ETag", Body, "W/\"v1\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RangeServer server(c.body, c.etag);
        const Outcome outcome = Download(server, 4);
        EXPECT_EQ(outcome.error, QString());
        EXPECT_TRUE(outcome.file == c.body);
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_FALSE(server.Requests()[0].ranged);
    }
}

// An outage of the server in the middle of the body (every connection reset), scaled down: the
// download waits it out when it is shorter than the stall limit, and resumes; it gives up about
// the stall limit after the last byte when the server is gone for good.
TEST(RangedDownload, WaitsOutAnOutageAndGivesUpOnAServerGoneForGood)
{
    constexpr int StallLimitMs = 1500;
    const struct {
        const char *name;
        int outageMs; // -1: for good
    } cases[] = {{"outage", 1000}, {"gone", -1}};
    for (const auto &c : cases) {
        for (const int connections : {1, 4}) {
            SCOPED_TRACE(QStringLiteral("%1, %2 connections")
                             .arg(QLatin1String(c.name))
                             .arg(connections)
                             .toStdString());
            RangeServer server(Body, "\"v1\"");
            server.PauseMs = 2;
            std::mutex lock;
            QElapsedTimer outage;
            qint64 resumeAt = -1; // where the cut range goes on
            server.Plan = [&](const RangeServer::Request &request) {
                const std::lock_guard guard(lock);
                // The first request for bytes of the body is cut, and the outage begins.
                if (request.number == (connections > 1 ? 2 : 1)) {
                    outage.start();
                    resumeAt = request.first + Body.size() / 8;
                    return RangeServer::Answer{RangeServer::Action::CutAfter, Body.size() / 8};
                }
                if (outage.isValid() && (c.outageMs < 0 || outage.elapsed() < c.outageMs))
                    return RangeServer::Answer{RangeServer::Action::Reset};
                return RangeServer::Answer{};
            };
            const Outcome outcome = Download(server, connections, [](ResumingDownload &download) {
                download.RetryWaitsMs = {50, 100, 200, 400};
                download.StallLimitMs = StallLimitMs;
            });
            if (c.outageMs > 0) {
                EXPECT_EQ(outcome.error, QString());
                EXPECT_TRUE(outcome.file == Body) << "file of " << outcome.file.size() << " bytes";
                // More failures in a row than the waits' table holds, all survived.
                EXPECT_GE(outcome.retries.size(), 4);
                const std::vector<RangeServer::Request> requests = server.Requests();
                const bool resumedAfterTheCut =
                    std::any_of(requests.begin(), requests.end(), [&](const RangeServer::Request &request) {
                        return request.first == resumeAt;
                    });
                EXPECT_TRUE(resumedAfterTheCut) << outcome.log.join(u'\n').toStdString();
            } else {
                EXPECT_NE(outcome.error, QString());
                EXPECT_GE(outcome.ms, StallLimitMs);
                EXPECT_LT(outcome.ms, StallLimitMs + 1500);
            }
        }
    }
}

} // namespace
