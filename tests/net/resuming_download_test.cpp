// A download whose connection drops is tried again, resuming where the server allows it, and
// always ends byte-exact.
#include "pattern_body.h"
#include "qt_print.h"
#include "resuming_download.h"
#include "scripted_server.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// Two bodies of different sizes, so a case that ends with the new body can be told apart from one
// that ends with the old.
const QByteArray Body = Pattern(10000, 'a');
const QByteArray OtherBody = Pattern(9000, 'q');

// Each validator line must end with CRLF; for example, Full(Body, {}) is the status line,
// "Content-Length: 10000", a blank line and all 10000 bytes.
QByteArray Full(const QByteArray &body, const QByteArray &validators)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + validators +
           "\r\n" + body;
}

// from picks the bytes that are sent, rangeStart the bytes the header claims: Partial(Body, 4000,
// 4005) says "bytes 4005-9999/10000" and Content-Length 6000, but sends the body from byte 4000.
QByteArray Partial(const QByteArray &body, qsizetype from, qsizetype rangeStart)
{
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(rangeStart) + "-" +
           QByteArray::number(body.size() - 1) + "/" + QByteArray::number(body.size()) +
           "\r\nContent-Length: " + QByteArray::number(body.size() - from) + "\r\n\r\n" + body.mid(from);
}

// What one download left behind, gathered by Download.
struct Outcome {
    QByteArray body;
    QString error;
    std::vector<QByteArray> requests;
    QStringList progress; // "begin N" and the last "work N" of each try
    QStringList log;      // the address asked for written as "<url>"
};

// Runs the download into memory: the body, and the failure's message (empty without one).
std::pair<QByteArray, QString> RunGet(ResumingDownload &download, const QStringList &addresses)
{
    // Whatever was written stays in the buffer after a failure too, so a partial body can still be
    // checked.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    QString error;
    // Only TransferError is caught; on success the message stays empty.
    try {
        download.Get(addresses, sink, Cancellation::Never());
    } catch (const TransferError &failure) {
        error = failure.Message();
    }
    return {buffer.data(), error};
}

// One server plays the connections in the order they are accepted. With RetryWaitsMs at {1}, every
// retry wait is 1 ms, which the expected log lines rely on.
Outcome Download(const std::vector<Script> &connections, int retries = 5)
{
    ScriptedServer server(connections);
    ResumingDownload download;
    download.Retries = retries;
    download.RetryWaitsMs = {1};
    Outcome outcome;
    download.OnWorkBegin = [&](HttpClient &, TWorkMode, qint64 max) {
        outcome.progress << QStringLiteral("begin %1").arg(max);
    };
    // Drops the previous "work" line, so a run of work reports leaves only the last one.
    download.OnWork = [&](HttpClient &, TWorkMode, qint64 count) {
        if (!outcome.progress.isEmpty() && outcome.progress.last().startsWith(u"work"))
            outcome.progress.removeLast();
        outcome.progress << QStringLiteral("work %1").arg(count);
    };
    const QString address = server.Url("/setup.zip");
    // Replaces the server's address, whose port changes from run to run, with "<url>".
    download.Log = [&](const QString &line) { outcome.log << QString(line).replace(address, u"<url>"_qs); };
    std::tie(outcome.body, outcome.error) = RunGet(download, {address});
    // Read only after Get has returned, when every request of the download has been received.
    outcome.requests = server.Requests();
    return outcome;
}

// The full reply's length minus the body's is the head's length, so the reply stops after cut body
// bytes. The header still announces 10000 bytes, so the client sees the connection end early.
Script CutAfter(const QByteArray &validators, qsizetype cut)
{
    return {Step::ExpectRequest(),
            Step::Reply(Full(Body, validators).left(Full(Body, validators).size() - Body.size() + cut)),
            Step::CloseOrderly()};
}

// One request, one reply, then an orderly close.
Script Answer(const QByteArray &reply)
{
    return {Step::ExpectRequest(), Step::Reply(reply), Step::CloseOrderly()};
}

struct ResumeCase {
    const char *name;
    QByteArray validators; // of the first reply
    // The second try's reply (and a third try's, when the second cannot continue), given
    // where the first was cut.
    std::function<std::vector<QByteArray>(qsizetype cut)> later;
    QByteArray ifRange; // sent with the Range on the second try; empty: no Range at all
    QByteArray finalBody;
};

// Accept-Ranges with a strong ETag: the headers under which a retry is expected to resume, with
// the ETag sent as If-Range.
const QByteArray Strong = "Accept-Ranges: bytes\r\nETag: \"v1\"\r\n";
// Without an ETag, the Last-Modified value is what If-Range is expected to carry.
const QByteArray DateOnly = "Accept-Ranges: bytes\r\nLast-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n";

TEST(ResumingDownload, EndsByteExactWhereverTheConnectionDropped)
{
    // The first two cases resume. Without a validator, with only a weak ETag, or without
    // Accept-Ranges, the second try asks for the whole body. The last four resume, but the server
    // either sends the whole body, starts at the wrong byte or answers 416, which takes a third
    // try from the start, or sends a new body with a new ETag.
    const ResumeCase cases[] = {
        {"ETag", Strong, [](qsizetype cut) { return std::vector{Partial(Body, cut, cut)}; }, "\"v1\"", Body},
        {"Last-Modified only", DateOnly, [](qsizetype cut) { return std::vector{Partial(Body, cut, cut)}; },
         "Tue, 01 Dec 2026 10:00:00 GMT", Body},
        {"no validator",
         "Accept-Ranges: bytes\r\n",
         [](qsizetype) { return std::vector{Full(Body, {})}; },
         {},
         Body},
        {"weak ETag only",
         "Accept-Ranges: bytes\r\nETag: W/\"v1\"\r\n",
         [](qsizetype) { return std::vector{Full(Body, {})}; },
         {},
         Body},
        {"no Accept-Ranges",
         "ETag: \"v1\"\r\n",
         [](qsizetype) { return std::vector{Full(Body, {})}; },
         {},
         Body},
        {"range answered with 200", Strong, [](qsizetype) { return std::vector{Full(Body, Strong)}; },
         "\"v1\"", Body},
        {"wrong Content-Range", Strong,
         [](qsizetype cut) {
             // Claims to start 5 bytes past where the client asked, so the client must drop this
             // reply and start over.
             return std::vector{Partial(Body, cut, cut + 5), Full(Body, Strong)};
         },
         "\"v1\"", Body},
        {"416", Strong,
         [](qsizetype) {
             return std::vector{QByteArray("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"),
                                Full(Body, Strong)};
         },
         "\"v1\"", Body},
        {"changed ETag", Strong, [](qsizetype) { return std::vector{Full(OtherBody, "ETag: \"v2\"\r\n")}; },
         "\"v1\"", OtherBody},
    };
    for (const ResumeCase &c : cases) {
        // Cuts at byte 100, 5000 and 9900 of the 10000.
        for (const qsizetype cut : {Body.size() / 100, Body.size() / 2, Body.size() * 99 / 100}) {
            SCOPED_TRACE(QStringLiteral("%1, cut at %2").arg(QLatin1String(c.name)).arg(cut).toStdString());
            // The cut reply takes the first connection, and each later reply takes a connection of
            // its own.
            std::vector<Script> connections{CutAfter(c.validators, cut)};
            const std::vector<QByteArray> later = c.later(cut);
            for (const QByteArray &reply : later)
                connections.push_back(Answer(reply));
            const Outcome outcome = Download(connections);
            EXPECT_EQ(outcome.error, QString());
            EXPECT_TRUE(outcome.body == c.finalBody) << "body of " << outcome.body.size() << " bytes";
            // One request per connection; an assert, because the checks below index the requests.
            ASSERT_EQ(outcome.requests.size(), later.size() + 1);
            // The second try is the first request, plus the Range lines when it resumes.
            const QByteArray rangeLines = c.ifRange.isEmpty() ? QByteArray()
                                                              : "Range: bytes=" + QByteArray::number(cut) +
                                                                    "-\r\nIf-Range: " + c.ifRange + "\r\n";
            QByteArray expected = outcome.requests[0];
            // Inserting two bytes past the head's end puts the Range lines after the last header's
            // CRLF and before the blank line; for example, with a cut at 5000: "Range:
            // bytes=5000-\r\nIf-Range: \"v1\"\r\n".
            expected.insert(expected.indexOf("\r\n\r\n") + 2, rangeLines);
            EXPECT_EQ(outcome.requests[1], expected);
            // A try that starts over asks for the whole body.
            for (size_t i = 2; i < outcome.requests.size(); ++i)
                EXPECT_EQ(outcome.requests[i], outcome.requests[0]);
        }
    }
}

TEST(ResumingDownload, ProgressGoesOnFromTheBytesAlreadyThere)
{
    const qsizetype cut = 4000;
    const Outcome outcome = Download({CutAfter(Strong, cut), Answer(Partial(Body, cut, cut))});
    EXPECT_EQ(outcome.error, QString());
    // The resumed try begins at 10000 again and reports 10000 at its end, so its count includes
    // the 4000 bytes held from the first try.
    EXPECT_EQ(outcome.progress,
              QStringList({"begin 10000", QStringLiteral("work %1").arg(cut), "begin 10000", "work 10000"}));
}

TEST(ResumingDownload, LogsEachRetryResumptionAndNewStart)
{
    const qsizetype cut = 4000;
    const QString get = QStringLiteral("GET <url> (no proxy)");
    const struct {
        const char *name;
        std::vector<QByteArray> later; // the replies after the cut
        QStringList logAfterRetry;
    } cases[] = {
        {"resumed",
         {Partial(Body, cut, cut)},
         {"resuming at byte 4000", get, "HTTP/1.1 206 Partial Content"}},
        {"answered whole",
         {Full(Body, Strong)},
         {"resuming at byte 4000", get, "HTTP/1.1 200 OK", "the whole body again"}},
        {"a range that does not continue",
         {Partial(Body, cut, cut + 5), Full(Body, Strong)},
         {"resuming at byte 4000", get, "HTTP/1.1 206 Partial Content",
          "Content-Range does not continue at byte 4000: bytes 4005-9999/10000", get, "HTTP/1.1 200 OK"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Script> connections{CutAfter(Strong, cut)};
        for (const QByteArray &reply : c.later)
            connections.push_back(Answer(reply));
        const Outcome outcome = Download(connections);
        EXPECT_EQ(outcome.error, QString());
        // Every case starts the same way: the first request, its 200 line, and the retry after the
        // cut.
        EXPECT_EQ(outcome.log, QStringList({get, "HTTP/1.1 200 OK",
                                            "retry 1 in 1 ms after: Connection Closed Gracefully."}) +
                                   c.logAfterRetry);
    }
}

TEST(ResumingDownload, RetriesOnlyWhatALaterTryCanMend)
{
    // With Retries at 2, a status that a retry cannot mend ends after one try, and the others take
    // all three tries.
    const std::pair<QByteArray, int> cases[] = {
        {"HTTP/1.1 404 Not Found", 1},
        {"HTTP/1.1 403 Forbidden", 1},
        {"HTTP/1.1 416 Range Not Satisfiable", 1},
        {"HTTP/1.1 503 Service Unavailable", 3},
        {"HTTP/1.1 500 Internal Server Error", 3},
        {"HTTP/1.1 429 Too Many Requests", 3},
        {"HTTP/1.1 408 Request Timeout", 3},
    };
    for (const auto &[status, tries] : cases) {
        SCOPED_TRACE(status.toStdString());
        const QByteArray reply = status + "\r\nContent-Length: 0\r\n\r\n";
        // Three scripted connections, enough for the largest number of tries; the failure's
        // message is the status line itself.
        const Outcome outcome = Download({Answer(reply), Answer(reply), Answer(reply)}, 2);
        EXPECT_EQ(outcome.error, QString::fromLatin1(status));
        EXPECT_EQ(static_cast<int>(outcome.requests.size()), tries);
    }
}

TEST(ResumingDownload, WaitsBeforeEachRetryAndGivesUpAfterTheLast)
{
    ScriptedServer server({{Step::ExpectRequest(), Step::CloseOrderly()},
                           {Step::ExpectRequest(), Step::ResetConnection()},
                           {Step::ExpectRequest(), Step::CloseOrderly()}});
    ResumingDownload download;
    download.Retries = 2;
    // Two retries waiting 100 ms and then 200 ms, so the whole download takes at least 300 ms.
    download.RetryWaitsMs = {100, 200};
    QStringList retries;
    download.OnRetry = [&](int retry, const QString &reason, int waitMs) {
        retries << QStringLiteral("%1 %2 %3").arg(retry).arg(waitMs).arg(reason);
    };
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    QElapsedTimer clock;
    clock.start();
    try {
        download.Get(server.Url("/f"), sink, Cancellation::Never());
        // Get must throw, because the third connection also closes without a reply.
        ADD_FAILURE() << "the download did not fail";
    } catch (const TransferError &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Connection Closed Gracefully."));
    }
    EXPECT_GE(clock.elapsed(), 300);
    EXPECT_EQ(retries,
              QStringList({"1 100 Connection Closed Gracefully.", "2 200 Connection Closed Gracefully."}));
    EXPECT_EQ(server.Accepted(), 3);
}

} // namespace

namespace {

struct MirrorOutcome {
    QByteArray body;
    QString error;
    QStringList log;
    qint64 ms = 0;
};

// Uses whatever servers the caller made; the clock measures the whole download, waits included.
MirrorOutcome FromMirrors(const QStringList &addresses, int retries, int waitMs)
{
    ResumingDownload download;
    download.Retries = retries;
    download.RetryWaitsMs = {waitMs};
    MirrorOutcome outcome;
    download.Log = [&](const QString &line) { outcome.log << line; };
    QElapsedTimer clock;
    clock.start();
    std::tie(outcome.body, outcome.error) = RunGet(download, addresses);
    outcome.ms = clock.elapsed();
    return outcome;
}

TEST(ResumingDownload, GoesToTheNextMirrorAtOnceAndStartsOverThere)
{
    const Script reset = {Step::ExpectRequest(), Step::ResetConnection()};
    const struct {
        const char *name;
        std::vector<Script> first; // the first mirror's connections
    } cases[] = {
        {"first reset", {reset}},
        {"first 404", {Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}},
        {"first cut, then reset", {CutAfter(Strong, 4000), reset}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer first(c.first);
        ScriptedServer second({Answer(Full(Body, Strong))});
        // A retry's wait would show in the time taken.
        const MirrorOutcome outcome = FromMirrors({first.Url("/a.zip"), second.Url("/a.zip")}, 3, 3000);
        EXPECT_EQ(outcome.error, QString());
        EXPECT_TRUE(outcome.body == Body) << "body of " << outcome.body.size() << " bytes";
        // Every scripted connection of the first mirror was used before the download moved on.
        EXPECT_EQ(first.Accepted(), static_cast<int>(c.first.size()));
        ASSERT_EQ(second.Requests().size(), 1u);
        EXPECT_FALSE(second.Requests()[0].contains("Range:")) << second.Requests()[0].toStdString();
        // In the cut-then-reset case, the single retry on the first mirror waits 3000 ms, so the
        // bound allows one wait but not two.
        EXPECT_LT(outcome.ms, c.first.size() > 1 ? 4500 : 1500);
        EXPECT_EQ(outcome.log.last(), QStringLiteral("the body came from ") + second.Url("/a.zip"));
    }
}

TEST(ResumingDownload, FailsOnceEveryMirrorFailedInEveryRound)
{
    const Script reset = {Step::ExpectRequest(), Step::ResetConnection()};
    ScriptedServer first({reset, reset, reset});
    ScriptedServer second({reset, reset, reset});
    // One retry means two rounds; each mirror's third script is never used.
    const MirrorOutcome outcome = FromMirrors({first.Url("/a.zip"), second.Url("/a.zip")}, 1, 1);
    EXPECT_NE(outcome.error, QString());
    // Two rounds, each of both mirrors in order, with one wait between them.
    EXPECT_EQ(first.Accepted(), 2);
    EXPECT_EQ(second.Accepted(), 2);
    QStringList order;
    // Requests are told apart by port, and each "retry" line marks a wait.
    for (const QString &line : outcome.log) {
        if (line.startsWith(u"GET "))
            order << (line.contains(QString::number(first.Port())) ? u"first"_qs : u"second"_qs);
        else if (line.startsWith(u"retry "))
            order << u"wait"_qs;
    }
    EXPECT_EQ(order, QStringList({"first", "second", "wait", "first", "second"}));
}

} // namespace
