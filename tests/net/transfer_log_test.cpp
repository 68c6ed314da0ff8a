// The log a caller hands to a transfer gets every request's address and every reply's status
// line, never the credentials or cookie values that went out with them.
#include "http_client.h"
#include "process_rules.h"
#include "qt_print.h"
#include "scripted_server.h"
#include "text_fetcher.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

// Runs one Get with redirects followed and gives the lines it logged.
QStringList LoggedLines(const QString &address)
{
    QStringList lines;
    HttpClient client;
    client.HandleRedirects = true;
    client.Log = [&lines](const QString &line) { lines << line; };
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    client.Get(address, sink, Cancellation::Never());
    return lines;
}

TEST(TransferLog, NotesEveryHopWithoutTheCredentialsOrCookiesSent)
{
    ScriptedServer server(
        {{Step::ExpectRequest(),
          Step::Reply("HTTP/1.1 302 Found\r\nLocation: /b\r\nSet-Cookie: id=cookie-secret\r\nContent-Length: "
                      "0\r\n\r\n"),
          Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}});
    const QString origin = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    const QStringList lines = LoggedLines(QStringLiteral("http://user:password-secret@%1/a").arg(origin));
    EXPECT_EQ(lines,
              QStringList({QStringLiteral("GET http://%1/a (no proxy)").arg(origin), "HTTP/1.1 302 Found",
                           QStringLiteral("GET http://%1/b (no proxy)").arg(origin), "HTTP/1.1 200 OK"}));
    // The cookie did go out; only the log leaves it out.
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(server.Requests()[1].contains("Cookie: id=cookie-secret"));
}

TEST(TransferLog, NamesTheProxyWithoutItsCredentials)
{
    ScriptedServer proxy(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
          Step::CloseOrderly()}});
    const ProcessRules rules(
        ProxyRules::Fixed(QStringLiteral("http://user:proxy-secret@127.0.0.1:%1").arg(proxy.Port()), {}));
    const QStringList lines = LoggedLines(QStringLiteral("http://origin.test/f"));
    EXPECT_EQ(lines,
              QStringList({QStringLiteral("GET http://origin.test/f (proxy 127.0.0.1:%1)").arg(proxy.Port()),
                           "HTTP/1.1 200 OK"}));
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests()[0].contains("Proxy-Authorization: Basic "));
}

TEST(TransferLog, ReachesTheClientOfAFetchedText)
{
    ScriptedServer server(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
          Step::CloseOrderly()}});
    QStringList lines;
    EXPECT_EQ(FetchText(server.Url("/t"), CodePage::Utf8, Cancellation::Never(),
                        [&lines](const QString &line) { lines << line; }),
              QString());
    EXPECT_EQ(lines, QStringList({QStringLiteral("GET %1 (no proxy)").arg(server.Url("/t")),
                                  "HTTP/1.1 404 Not Found"}));
}

} // namespace
