/*
 * Tests HttpClient against ScriptedServer instances that play a scripted byte sequence on each
 * accepted connection and record every request head they receive. Most tests go through Fetch and
 * compare the body, error text, status code and logged progress events with expected values. The
 * rest drive Get directly to inspect the sink's position, a file's size, or exceptions other than
 * TransferError. The cases cover request encoding, body framing, failing statuses, redirects,
 * connection reuse, cookies, progress steps, callback errors, sink limits, timeouts and bad
 * addresses.
 */
#include "fetch_helper.h"
#include "qt_print.h"
#include "scripted_server.h"
#include "stalled_listener.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryFile>
#include <gtest/gtest.h>

namespace {

// Header lines expected after Host on every request, compared byte for byte.
const QByteArray DefaultHeaders =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Setup Downloader)\r\n";

QByteArray HeadFor(const QByteArray &target, quint16 port, const QByteArray &extra = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" +
           DefaultHeaders + extra + "\r\n";
}

// One connection that reads a request, plays the reply and closes.
Script Once(const QByteArray &reply)
{
    // The orderly close is what ends replies framed by connection close.
    return {Step::ExpectRequest(), Step::Reply(reply), Step::CloseOrderly()};
}

TEST(HttpClient, SendsTheExactRequestHead)
{
    // The fragment is dropped, an empty path or a bare query gets a leading "/", non-ASCII
    // characters and spaces are percent-encoded byte by byte, and an escape already present is
    // kept rather than escaped again.
    const std::pair<QString, QByteArray> cases[] = {
        {"/a/b.txt?q=1#frag", "/a/b.txt?q=1"},
        {"", "/"},
        {"?x=1", "/?x=1"},
        {"/下载/安装 包.zip", "/%E4%B8%8B%E8%BD%BD/%E5%AE%89%E8%A3%85%20%E5%8C%85.zip"},
        {"/a%20b.zip", "/a%20b.zip"},
    };
    for (const auto &[path, target] : cases) {
        // A fresh server per case keeps Requests() limited to this one request.
        ScriptedServer server({Once("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
        const Fetched fetched = Fetch(server.Url(path));
        EXPECT_EQ(fetched.error, QString());
        EXPECT_EQ(fetched.body, "ok");
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0], HeadFor(target, server.Port()));
    }
}

// An empty error means the fetch must succeed, and an empty event list means not even the begin
// callback may run.
struct FramingCase {
    const char *name;
    Script script;
    QByteArray body;
    QString error;
    QStringList events;
};

TEST(HttpClient, ReadsEveryFraming)
{
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // Events count raw bytes, framing included. For the chunked case, "5\r\n" gives 3, "hello" 8,
    // CRLF 10, "3;x=y\r\n" 17, "abc" 20, CRLF 22, "0\r\n" 25, the trailer "T: 1\r\n" 31 and the
    // final CRLF 33; begin is 0 because no length was announced. The line-count cases pin the
    // limit: 255 header lines pass and 256 fail.
    const FramingCase cases[] = {
        {"content length",
         Once(ok + "Content-Length: 5\r\n\r\nhello"),
         "hello",
         {},
         {"begin 5", "work 5", "end"}},
        {"content length, extra bytes ignored",
         Once(ok + "Content-Length: 3\r\n\r\nhello"),
         "hel",
         {},
         {"begin 3", "work 3", "end"}},
        {"header names in any case, first of two counts",
         Once(ok + "content-LENGTH: 3\r\nContent-Length: 5\r\n\r\nhello"),
         "hel",
         {},
         {"begin 3", "work 3", "end"}},
        {"folded header",
         Once(ok + "Content-Length:\r\n  4\r\n\r\nhello"),
         "hell",
         {},
         {"begin 4", "work 4", "end"}},
        {"chunked, framing counted",
         Once(ok + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\nT: 1\r\n\r\n"),
         "helloabc",
         {},
         {"begin 0", "work 3", "work 8", "work 10", "work 17", "work 20", "work 22", "work 25", "work 31",
          "work 33", "end"}},
        {"chunk size that is no number fails like a cut-short body",
         Once(ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n"),
         "",
         "Connection Closed Gracefully.",
         {"begin 0", "work 4", "end"}},
        {"until close", Once(ok + "\r\nabc"), "abc", {}, {"begin 0", "work 3", "end"}},
        {"until reset",
         {Step::ExpectRequest(), Step::Reply(ok + "\r\nabc"), Step::Pause(100), Step::ResetConnection()},
         "abc",
         {},
         {"begin 0", "work 3", "end"}},
        {"204 has no body", Once("HTTP/1.1 204 No Content\r\n\r\nxyz"), "", {}, {}},
        {"length 0 has no body", Once(ok + "Content-Length: 0\r\n\r\nxyz"), "", {}, {}},
        {"100 Continue skipped",
         Once("HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi"),
         "hi",
         {},
         {"begin 2", "work 2", "end"}},
        {"multipart ends at the closing boundary",
         Once(ok +
              "Content-Type: multipart/byteranges; boundary=\"XY\"\r\n\r\n--XY\r\nA\r\n--XY--tail\r\nmore"),
         "--XY\r\nA\r\n--XY--",
         {},
         {"begin 0", "work 15", "work 21", "end"}},
        {"multipart cut short keeps what came",
         Once(ok + "Content-Type: Multipart/mixed; boundary=XY\r\n\r\n--XY\r\nA"),
         "--XY\r\nA",
         {},
         {"begin 0", "work 7", "end"}},
        {"head cut short fails", Once(ok + "Content-Length: 2"), "", "Connection Closed Gracefully.", {}},
        {"status line only fails", Once(ok), "", "Connection Closed Gracefully.", {}},
        {"length not reached, orderly close",
         Once(ok + "Content-Length: 10\r\n\r\nabc"),
         "abc",
         "Connection Closed Gracefully.",
         {"begin 10", "work 3", "end"}},
        {"length not reached, reset",
         {Step::ExpectRequest(), Step::Reply(ok + "Content-Length: 10\r\n\r\nabc"), Step::Pause(100),
          Step::ResetConnection()},
         "abc",
         "Connection Closed Gracefully.",
         {"begin 10", "work 3", "end"}},
        {"chunked cut short",
         Once(ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel"),
         "hel",
         "Connection Closed Gracefully.",
         {"begin 0", "work 3", "work 6", "end"}},
        {"chunked without its last chunk",
         Once(ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n"),
         "hi",
         "Connection Closed Gracefully.",
         {"begin 0", "work 3", "work 5", "work 7", "end"}},
        {"chunk too large for a stream",
         Once(ok + "Transfer-Encoding: chunked\r\n\r\n8000000000000000\r\n"),
         "",
         "Data is too large for stream",
         {"begin 0", "work 18", "end"}},
        {"no reply at all", Once(""), "", "Connection Closed Gracefully.", {}},
        {"status line too long",
         Once("HTTP/1.1 200 " + QByteArray(16400, 'x') + "\r\n\r\n"),
         "",
         "Max line length exceeded.",
         {}},
        {"header line too long",
         Once(ok + "X: " + QByteArray(16400, 'x') + "\r\n\r\n"),
         "",
         "Max line length exceeded.",
         {}},
        {"line of exactly the maximum",
         Once(ok + "X: " + QByteArray(16380, 'x') + "\r\nContent-Length: 1\r\n\r\n!"),
         "!",
         {},
         {"begin 1", "work 1", "end"}},
        {"too many header lines",
         Once(ok + QByteArray("X: 1\r\n").repeated(256) + "\r\n"),
         "",
         "Too many header lines.",
         {}},
        {"255 header lines",
         Once(ok + QByteArray("X: 1\r\n").repeated(254) + "Content-Length: 1\r\n\r\n!"),
         "!",
         {},
         {"begin 1", "work 1", "end"}},
    };
    // SCOPED_TRACE tags every failure with the case name, so the single loop still shows which
    // case broke.
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({c.script});
        const Fetched fetched = Fetch(server.Url("/f"));
        EXPECT_EQ(fetched.error, c.error);
        EXPECT_EQ(fetched.body, c.body);
        // Comparing the buffer size with the body also proves nothing past the framed end was
        // written: "hello" sent with a length of 3 must leave exactly 3 bytes.
        EXPECT_EQ(fetched.sinkSize, c.body.size());
        EXPECT_EQ(fetched.events, c.events);
    }
}

// A status of -1 is expected when the status line has no numeric code.
struct StatusCase {
    QByteArray reply;
    QString error;
    int status;
    QStringList events;
};

TEST(HttpClient, FailsOnStatusesThatAreNoSuccess)
{
    // The error text is the status line as received, and a default client treats 3xx and 1xx
    // finals as failures too. Error bodies are still read and counted in the events; for example,
    // the 500 reply announces 9 and delivers 5 before closing.
    const StatusCase cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 300\r\n\r\n" + QByteArray(300, 'n'),
         "HTTP/1.1 404 Not Found",
         404,
         {"begin 300", "work 300", "end"}},
        {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 302 Found", 302, {}},
        {"HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 301 Moved", 301, {}},
        {"HTTP/1.1 304 Not Modified\r\nLocation: /x\r\n\r\n", "HTTP/1.1 304 Not Modified", 304, {}},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols",
         101,
         {}},
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 2\r\n\r\nno",
         "HTTP/1.1 401 Unauthorized",
         401,
         {"begin 2", "work 2", "end"}},
        {"HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Negotiate\r\n\r\nno",
         "HTTP/1.1 407 Proxy",
         407,
         {"begin 0", "work 2", "end"}},
        {"HTTP/1.1 500 Oops\r\nContent-Length: 9\r\n\r\nshort",
         "HTTP/1.1 500 Oops",
         500,
         {"begin 9", "work 5", "end"}},
        {"garbage\r\n\r\n", "garbage", -1, {"begin 0", "end"}},
        {"HTTP/1.1 2x0 Hm\r\n\r\n", "HTTP/1.1 2x0 Hm", -1, {"begin 0", "end"}},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.reply.left(30).toStdString());
        ScriptedServer server({Once(c.reply)});
        const Fetched fetched = Fetch(server.Url("/f"));
        EXPECT_EQ(fetched.error, c.error);
        EXPECT_EQ(fetched.statusCode, c.status);
        EXPECT_EQ(fetched.events, c.events);
        // The sink stays empty even when a body such as the 300-byte 404 page was received.
        EXPECT_EQ(fetched.sinkSize, 0);
    }
}

// Builds a 302 reply with the given Location. The default zero length ends each hop without
// waiting for a close.
QByteArray Redirect(const QByteArray &location, const QByteArray &extra = "Content-Length: 0\r\n")
{
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\n" + extra + "\r\n";
}

TEST(HttpClient, FollowsRedirectsOnOneConnection)
{
    // Locations are resolved against /a/x.zip: "b/c.zip" becomes /a/b/c.zip and "../c.zip" becomes
    // /c.zip. An absolute path is sent as given, dot segments included, and the fragment is
    // dropped. CR, space and raw high bytes are percent-encoded, so no header line can be
    // injected.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"b/c.zip", "/a/b/c.zip"},
        {"../c.zip", "/c.zip"},
        {"/c.zip", "/c.zip"},
        {"/x/../c.zip", "/x/../c.zip"},
        {"c.zip?v=2#top", "/a/c.zip?v=2"},
        {"/x\rEvil: 1", "/x%0DEvil:%201"},
        {"/\xE4\xB8\x8B\xE8\xBD\xBD.zip", "/%E4%B8%8B%E8%BD%BD.zip"},
        {"/\xC4\xE3.zip", "/%C4%E3.zip"},
    };
    for (const auto &[location, target] : cases) {
        // One Script means one connection, so both requests have to arrive on it.
        ScriptedServer server({{Step::ExpectRequest(), Step::Reply(Redirect(location)), Step::ExpectRequest(),
                                Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
        HttpClient client;
        client.HandleRedirects = true;
        const Fetched fetched = Fetch(client, server.Url("/a/x.zip"));
        EXPECT_EQ(fetched.error, QString());
        EXPECT_EQ(fetched.body, "ok");
        ASSERT_EQ(server.Requests().size(), 2u);
        EXPECT_EQ(server.Requests()[1], HeadFor(target, server.Port()));
        // A single accepted connection confirms the redirect hop reused the socket.
        EXPECT_EQ(server.Accepted(), 1);
    }
}

TEST(HttpClient, FollowsAnAbsoluteRedirectToAnotherServer)
{
    // The target server is built first so that its URL can go into the first server's Location.
    ScriptedServer target({Once("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfile")});
    ScriptedServer first(
        {Once(Redirect(target.Url("/d/f.zip").toLatin1(), "Content-Length: 3\r\n") + "abc")});
    HttpClient client;
    client.HandleRedirects = true;
    const Fetched fetched = Fetch(client, first.Url("/x"));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "file");
    // The redirect's 3-byte body is read and counted, yet only "file" ends up in the sink.
    EXPECT_EQ(fetched.events, QStringList({"begin 3", "work 3", "end", "begin 4", "work 4", "end"}));
    ASSERT_EQ(target.Requests().size(), 1u);
    EXPECT_EQ(target.Requests()[0], HeadFor("/d/f.zip", target.Port()));
}

TEST(HttpClient, ReusesAConnectionOnlyWhenTheReplyAllows)
{
    // Each head is paired with the number of connections expected: "Connection: Close" and
    // HTTP/1.0 without keep-alive force a reconnect, while the other two heads reuse the socket.
    const std::pair<QByteArray, int> cases[] = {
        {"HTTP/1.1 302 Found\r\nConnection: Close\r\n", 2},
        {"HTTP/1.0 302 Found\r\n", 2},
        {"HTTP/1.0 302 Found\r\nConnection: keep-alive\r\n", 1},
        {"HTTP/1.1 302 Found\r\n", 1},
    };
    for (const auto &[head, connections] : cases) {
        const Script reuse = {
            Step::ExpectRequest(), Step::Reply(head + "Location: /b\r\nContent-Length: 0\r\n\r\n"),
            Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!")};
        // The server keeps its side open: only the client's own rule can make it reconnect.
        const Script fresh = {Step::ExpectRequest(),
                              Step::Reply(head + "Location: /b\r\nContent-Length: 0\r\n\r\n")};
        // In the two-connection setup the first script never answers a second request, so the
        // two-second read timeout bounds the wait should the client send it there.
        ScriptedServer server(
            connections == 1
                ? std::vector<Script>{reuse}
                : std::vector<Script>{fresh, Once("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!")});
        HttpClient client;
        client.HandleRedirects = true;
        client.ReadTimeout = 2000;
        EXPECT_EQ(Fetch(client, server.Url("/a")).body, "!") << head.toStdString();
        EXPECT_EQ(server.Accepted(), connections) << head.toStdString();
    }
}

TEST(HttpClient, RedirectBodiesAreDiscardedAndTheSinkSetBack)
{
    // The second reply has no length: it is dropped uncounted until the server closes.
    ScriptedServer server(
        {{Step::ExpectRequest(), Step::Reply(Redirect("/b", "Content-Length: 4\r\n") + "junk"),
          Step::ExpectRequest(), Step::Reply("HTTP/1.1 302 Found\r\nLocation: /c\r\n\r\nmore junk"),
          Step::CloseOrderly()},
         Once("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    HttpClient client;
    client.HandleRedirects = true;
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    // The prefix checks that Get writes from the sink's starting position and keeps what came
    // before.
    buffer.write("keep:");
    ByteSink sink(buffer);
    QStringList events;
    RecordProgress(client, events);
    client.Get(server.Url("/a"), sink, Cancellation::Never());
    EXPECT_EQ(buffer.data(), "keep:ok");
    // Position 7 is the 5 prefix bytes plus the 2 body bytes, so neither redirect body left any
    // trace. The 4-byte "junk" shows up only in the events.
    EXPECT_EQ(buffer.pos(), 7);
    EXPECT_EQ(events,
              QStringList({"begin 4", "work 4", "end", "begin 0", "end", "begin 2", "work 2", "end"}));
}

TEST(HttpClient, FollowsARedirectWhoseBodyWasCutShort)
{
    // The first redirect announces 10 bytes and sends 3 before closing. That is no error for a
    // redirect, and the client follows it on the second connection.
    ScriptedServer server({Once(Redirect("/b", "Content-Length: 10\r\n") + "abc"),
                           Once("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
    HttpClient client;
    client.HandleRedirects = true;
    const Fetched fetched = Fetch(client, server.Url("/a"));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "ok");
    EXPECT_EQ(fetched.events, QStringList({"begin 10", "work 3", "end", "begin 2", "work 2", "end"}));
}

TEST(HttpClient, StopsAtTheRedirectMaximum)
{
    // With exactly `maximum` redirect replies scripted, the server must see `maximum` requests:
    // the client stops on the last redirect without requesting again and reports that redirect's
    // 302.
    for (int maximum : {15, 3}) {
        Script script;
        for (int i = 0; i < maximum; ++i) {
            script.push_back(Step::ExpectRequest());
            script.push_back(Step::Reply(Redirect("/r" + QByteArray::number(i + 1))));
        }
        ScriptedServer server({script});
        HttpClient client;
        client.HandleRedirects = true;
        client.RedirectMaximum = maximum;
        const Fetched fetched = Fetch(client, server.Url("/r0"));
        EXPECT_EQ(fetched.error, u"Too many redirects."_qs);
        EXPECT_EQ(fetched.statusCode, 302);
        EXPECT_EQ(server.Requests().size(), static_cast<size_t>(maximum));
    }

    // The last redirect's body is discarded like those of the redirects followed before it.
    ScriptedServer server({Once("HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\njunk")});
    HttpClient client;
    client.HandleRedirects = true;
    client.RedirectMaximum = 1;
    const Fetched fetched = Fetch(client, server.Url("/a"));
    EXPECT_EQ(fetched.error, u"Too many redirects."_qs);
    // "begin 0" followed by "end" with no work step shows that "junk" was read and dropped
    // uncounted.
    EXPECT_EQ(fetched.events, QStringList({"begin 0", "end"}));
}

TEST(HttpClient, CarriesCookiesAcrossRedirectHops)
{
    // A cookie set on the 100 Continue interim reply still counts. "gone" is removed by a negative
    // Max-Age, and the Domain=example.com cookie is never sent to 127.0.0.1. Cookies set from /a
    // paths are withheld from /z.zip and sent again to /a/w.zip, as the default cookie path rule
    // requires.
    ScriptedServer server({{
        Step::ExpectRequest(),
        Step::Reply("HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\n" +
                    Redirect("y.zip", "Set-Cookie: s=1\r\nSet-Cookie: gone=1\r\nContent-Length: 0\r\n")),
        Step::ExpectRequest(),
        Step::Reply(Redirect("/z.zip", "Set-Cookie: gone=0; Max-Age=-1\r\n"
                                       "Set-Cookie: foreign=1; Domain=example.com\r\nContent-Length: 0\r\n")),
        Step::ExpectRequest(),
        Step::Reply(Redirect("/a/w.zip")),
        Step::ExpectRequest(),
        Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
    }});
    HttpClient client;
    client.HandleRedirects = true;
    EXPECT_EQ(Fetch(client, server.Url("/a/x.zip")).error, QString());
    const std::vector<QByteArray> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], HeadFor("/a/x.zip", server.Port()));
    EXPECT_EQ(requests[1], HeadFor("/a/y.zip", server.Port(), "Cookie: early=1; s=1; gone=1\r\n"));
    EXPECT_EQ(requests[2], HeadFor("/z.zip", server.Port()));
    EXPECT_EQ(requests[3], HeadFor("/a/w.zip", server.Port(), "Cookie: early=1; s=1\r\n"));
}

TEST(HttpClient, ReportsOneProgressStepPerReceive)
{
    // The pauses split the body into three receives, and "EXTRA" past the announced 10 bytes is
    // ignored, so the count stops at 10.
    ScriptedServer server(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"),
          Step::Pause(150), Step::Reply("efg"), Step::Pause(150), Step::Reply("hijEXTRA")}});
    EXPECT_EQ(Fetch(server.Url("/")).events, QStringList({"begin 10", "work 4", "work 7", "work 10", "end"}));

    const QByteArray big(100000, 'b');
    ScriptedServer bigServer({Once("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + big)});
    const Fetched fetched = Fetch(bigServer.Url("/"));
    EXPECT_EQ(fetched.body, big);
    // 100000 bytes in steps of at most 32768 need at least 4 work steps, giving begin + 4 + end =
    // 6 events or more.
    ASSERT_GE(fetched.events.size(), 6);
    EXPECT_EQ(fetched.events.front(), u"begin 100000"_qs);
    EXPECT_EQ(fetched.events[fetched.events.size() - 2], u"work 100000"_qs);
    qint64 previous = 0;
    // Only the work events between begin and end are checked; each must grow the count by at most
    // 32768 bytes.
    for (qsizetype i = 1; i + 1 < fetched.events.size(); ++i) {
        const qint64 count = fetched.events[i].section(u' ', 1).toLongLong();
        EXPECT_GT(count, previous);
        EXPECT_LE(count - previous, 32768);
        previous = count;
    }
}

TEST(HttpClient, CallbackErrorsPassThroughAfterWorkEnd)
{
    ScriptedServer server({Once("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
    HttpClient client;
    QStringList events;
    RecordProgress(client, events);
    // The thrower replaces the logging OnWork that RecordProgress installed, so the log shows
    // "work" for each call it gets.
    client.OnWork = [&events](HttpClient &, TWorkMode, qint64) {
        events << "work";
        throw Failure(FailureKind::Abort, "stopped by the user");
    };
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    try {
        client.Get(server.Url("/"), sink, Cancellation::Never());
        ADD_FAILURE() << "Get succeeded";
    } catch (const TransferError &) {
        ADD_FAILURE() << "callback error replaced";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::Abort);
    }
    // The Failure must come out as itself rather than wrapped in a TransferError, and OnWorkEnd
    // must still run after it.
    EXPECT_EQ(events, QStringList({"begin 5", "work", "end"}));

    ScriptedServer second({Once("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
    events.clear();
    RecordProgress(client, events);
    // When begin throws, nothing at all is logged: neither work nor end follows a failed begin.
    client.OnWorkBegin = [](HttpClient &, TWorkMode, qint64) { throw Failure(FailureKind::Abort, "no"); };
    EXPECT_THROW(client.Get(second.Url("/"), sink, Cancellation::Never()), Failure);
    EXPECT_EQ(events, QStringList());
}

TEST(HttpClient, GrowsAFileSinkToTheAnnouncedLength)
{
    ScriptedServer server(
        {{Step::ExpectRequest(),
          Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(600, 'f')),
          Step::CloseOrderly()}});
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    HttpClient client;
    std::vector<qint64> sizesSeen;
    // The file's size on disk is sampled at each work step to see when it grows.
    client.OnWork = [&](HttpClient &, TWorkMode, qint64) {
        sizesSeen.push_back(QFileInfo(file.fileName()).size());
    };
    ByteSink sink(file);
    EXPECT_THROW(client.Get(server.Url("/"), sink, Cancellation::Never()), TransferError);
    file.flush();
    // The one work step already sees 1000 bytes, the announced length, although only 600 have
    // arrived. After the cut-short failure, size and position are back at the 600 received.
    EXPECT_EQ(sizesSeen, std::vector<qint64>({1000}));
    EXPECT_EQ(file.size(), 600);
    EXPECT_EQ(file.pos(), 600);
}

TEST(HttpClient, FailsWhenTheFileCannotTakeTheBody)
{
    // /dev/full takes writes into the file's buffer and refuses them on the way to disk.
    ScriptedServer server({Once("HTTP/1.1 200 OK\r\n\r\nabc")});
    QFile full("/dev/full");
    ASSERT_TRUE(full.open(QIODevice::WriteOnly));
    ByteSink sink(full);
    HttpClient client;
    try {
        client.Get(server.Url("/"), sink, Cancellation::Never());
        ADD_FAILURE() << "Get succeeded";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::WriteError);
    }
}

TEST(HttpClient, RefusesABodyBeyondWhatTheSinkCanAddress)
{
    // The buffer already holds 10 bytes, so 10 + 9223372036854775800 would pass the qint64 maximum
    // of 9223372036854775807. The body is refused before any byte is written.
    ScriptedServer server({Once("HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775800\r\n\r\nabc")});
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    buffer.write("0123456789");
    ByteSink sink(buffer);
    HttpClient client;
    try {
        client.Get(server.Url("/"), sink, Cancellation::Never());
        ADD_FAILURE() << "Get succeeded";
    } catch (const TransferError &error) {
        EXPECT_EQ(error.Message(), u"Data is too large for stream"_qs);
    }
    EXPECT_EQ(buffer.data(), "0123456789");
}

TEST(HttpClient, BoundsEveryWait)
{
    // The silent server never replies, and the stalling one sends 3 of 9 body bytes. Both pause
    // for 600 ms, longer than the 150 ms read timeout, so a timeout must end each fetch well
    // within 500 ms.
    ScriptedServer silent({{Step::ExpectRequest(), Step::Pause(600)}});
    ScriptedServer stalling(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"),
          Step::Pause(600)}});
    for (const ScriptedServer *server : {&silent, &stalling}) {
        HttpClient client;
        client.ReadTimeout = 150;
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(Fetch(client, server->Url("/")).error, u"Read timed out."_qs);
        EXPECT_LT(timer.elapsed(), 500);
    }

    // A connect that is never answered.
    const StalledListener listener;
    ASSERT_NE(listener.Port(), 0);
    HttpClient client;
    client.ConnectTimeout = 200;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Fetch(client, QStringLiteral("http://127.0.0.1:%1/").arg(listener.Port())).error,
              u"Connect timed out."_qs);
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(HttpClient, ReportsSocketErrorsByNumber)
{
    quint16 closedPort;
    {
        // The server is destroyed at the end of this scope, leaving a port nothing listens on.
        ScriptedServer gone({});
        closedPort = gone.Port();
    }
    EXPECT_EQ(Fetch(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)).error,
              u"Socket Error # 10061\r\nConnection refused."_qs);
    // The .invalid top-level domain is reserved and never resolves.
    EXPECT_EQ(Fetch(u"http://no-such-host.invalid/"_qs).error, u"Socket Error # 11001\r\nHost not found."_qs);
}

TEST(HttpClient, RefusesAddressesItCannotReach)
{
    // A missing scheme and a non-http scheme both give "Unknown Protocol", and ports 0 and 65536,
    // outside 1 to 65535, both give the port error.
    const std::pair<QString, QString> cases[] = {
        {"host/file", "Unknown Protocol"},
        {"ftp://h/file", "Unknown Protocol"},
        {"http:///file", "A Host is required"},
        {"http://127.0.0.1:0/file", "A Port is required"},
        {"http://127.0.0.1:65536/file", "A Port is required"},
    };
    for (const auto &[address, error] : cases)
        EXPECT_EQ(Fetch(address).error, error) << address.toStdString();
}

TEST(HttpClient, DisconnectIsHarmlessWhenRepeated)
{
    ScriptedServer server(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n!")}});
    HttpClient client;
    // Disconnect before any connection and twice after one must not throw, and the client must
    // still fetch afterwards.
    client.Disconnect();
    EXPECT_EQ(Fetch(client, server.Url("/")).body, "!");
    client.Disconnect();
    client.Disconnect();
}

} // namespace
