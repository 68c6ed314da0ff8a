// Which proxy a request goes through, and what the client sends to one.
#include "fetch_helper.h"
#include "process_rules.h"
#include "proxy_rules.h"
#include "qt_print.h"
#include "scripted_server.h"
#include "transfer_error.h"

#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

Address At(const QString &address)
{
    return MergeAddress({}, ParseAddress(address));
}

TEST(ProxyExempts, FollowsTheNoProxyList)
{
    const struct {
        const char *noProxy;
        const char *host;
        bool exempt;
    } cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {".example.com", "a.b.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil", false},
        {"EXAMPLE.com", "www.Example.COM", true},
        {"a.test, example.com ,b.test", "example.com", true},
        {"example.com:8080", "example.com", true},
        {"*", "anything.at.all", true},
        {"*.example.com", "www.example.com", false}, // no wild cards inside a name, as curl
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1:3128", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"10.0.0.0/8", "10.20.30.40", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"::1", "[::1]", true},
        {"[::1]:80", "::1", true},
        {"localhost", "127.0.0.1", false}, // names are not looked up
        {"", "example.com", false},
        {",,", "example.com", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProxyExempts(QString::fromLatin1(c.noProxy), QString::fromLatin1(c.host)), c.exempt)
            << c.noProxy << " / " << c.host;
}

TEST(ParseProxyAddress, TakesWhatTheVariablesHold)
{
    EXPECT_EQ(ParseProxyAddress("proxy.example:3128"), (ProxyServer{"proxy.example", 3128, {}, {}}));
    EXPECT_EQ(ParseProxyAddress("http://proxy.example:3128/"), (ProxyServer{"proxy.example", 3128, {}, {}}));
    EXPECT_EQ(ParseProxyAddress("HTTP://proxy.example"), (ProxyServer{"proxy.example", 1080, {}, {}}));
    EXPECT_EQ(ParseProxyAddress("http://us%65r:p%40ss:w@proxy.example:8080"),
              (ProxyServer{"proxy.example", 8080, "user", "p@ss:w"}));
    EXPECT_EQ(ParseProxyAddress("http://[::1]:3128"), (ProxyServer{"::1", 3128, {}, {}}));
    EXPECT_EQ((ProxyServer{"::1", 3128, {}, {}}).Name(), QStringLiteral("[::1]:3128"));
    EXPECT_EQ((ProxyServer{"p", 1, "Aladdin", "open sesame"}).Authorization(),
              QStringLiteral("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
}

TEST(ParseProxyAddress, RefusesWhatItCannotUseWithoutShowingCredentials)
{
    const char *refused[] = {"socks5://user:secret@proxy.example:1080",
                             "https://user:secret@proxy.example:443", "http://user:secret@proxy.example:port",
                             "http://user:secret@:3128", "http://user:secret@proxy.example:70000"};
    for (const char *text : refused) {
        try {
            ParseProxyAddress(QString::fromLatin1(text));
            ADD_FAILURE() << text << " was taken";
        } catch (const TransferError &error) {
            EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Invalid proxy address: "))) << text;
            EXPECT_FALSE(error.Message().contains(QStringLiteral("secret"))) << error.Message().toStdString();
            EXPECT_TRUE(error.Message().contains(QStringLiteral("proxy.example")) ||
                        QByteArray(text).contains("@:"))
                << error.Message().toStdString();
        }
    }
}

// Sets variables for one test and puts the old values back.
class Variables {
public:
    explicit Variables(std::initializer_list<std::pair<const char *, const char *>> values)
    {
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            saved_.emplace_back(name, qgetenv(name));
            qunsetenv(name);
        }
        for (const auto &[name, value] : values)
            qputenv(name, value);
    }
    ~Variables()
    {
        for (const auto &[name, value] : saved_) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

private:
    std::vector<std::pair<const char *, QByteArray>> saved_;
};

QString ProxyNameFor(const char *address)
{
    const std::optional<ProxyServer> proxy = ProxyRules::System().For(At(QString::fromLatin1(address)));
    return proxy ? proxy->Name() : QStringLiteral("none");
}

TEST(ProxyRules, FollowTheVariablesAsCurlDoes)
{
    {
        const Variables set({{"http_proxy", "h:1"}, {"https_proxy", "s:2"}, {"no_proxy", "local.test"}});
        EXPECT_EQ(ProxyNameFor("http://example.com/a"), u"h:1"_qs);
        EXPECT_EQ(ProxyNameFor("https://example.com/a"), u"s:2"_qs);
        EXPECT_EQ(ProxyNameFor("http://www.local.test/a"), u"none"_qs);
        EXPECT_EQ(ProxyNameFor("http://127.0.0.1:8080/a"), u"h:1"_qs); // loopback is not exempt by itself
    }
#ifndef Q_OS_WIN // where a variable's name ignores case, HTTP_PROXY is http_proxy
    {
        // Web servers set HTTP_PROXY from a request's "Proxy:" header, so it is not trusted.
        const Variables set({{"HTTP_PROXY", "evil:1"}});
        EXPECT_EQ(ProxyNameFor("http://example.com/"), u"none"_qs);
    }
#endif
    {
        const Variables set({{"HTTPS_PROXY", "S:2"}, {"ALL_PROXY", "A:3"}, {"NO_PROXY", "*"}});
        EXPECT_EQ(ProxyNameFor("https://example.com/"), u"none"_qs);
    }
    {
        const Variables set({{"HTTPS_PROXY", "S:2"}, {"ALL_PROXY", "A:3"}});
        EXPECT_EQ(ProxyNameFor("https://example.com/"), u"S:2"_qs);
        EXPECT_EQ(ProxyNameFor("http://example.com/"), u"A:3"_qs);
    }
    {
        const Variables set({{"all_proxy", "a:3"}, {"http_proxy", ""}});
        EXPECT_EQ(ProxyNameFor("http://example.com/"), u"a:3"_qs);
        EXPECT_EQ(ProxyNameFor("https://example.com/"), u"a:3"_qs);
    }
    {
        const Variables set({});
        EXPECT_EQ(ProxyNameFor("http://example.com/"), u"none"_qs);
    }
}

const QByteArray DefaultHeaders =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Setup Downloader)\r\n";

TEST(ThroughAProxy, TheRequestLineCarriesTheWholeAddressAndTheCredentials)
{
    ScriptedServer proxy(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
          Step::ExpectRequest(), Step::Reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes")}});
    const ProcessRules rules(
        ProxyRules::Fixed(QStringLiteral("http://Aladdin:open%20sesame@127.0.0.1:%1").arg(proxy.Port()), {}));
    HttpClient client;
    Fetched fetched = Fetch(client, "http://origin.example:8080/a/b.zip?x=1#frag");
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "ok");
    // Another host through the same proxy goes on the same connection.
    fetched = Fetch(client, "http://other.example/c");
    EXPECT_EQ(fetched.body, "yes");
    ASSERT_EQ(proxy.Requests().size(), 2u);
    EXPECT_EQ(proxy.Requests()[0],
              "GET http://origin.example:8080/a/b.zip?x=1 HTTP/1.1\r\nHost: origin.example:8080\r\n" +
                  DefaultHeaders + "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    EXPECT_TRUE(
        proxy.Requests()[1].startsWith("GET http://other.example/c HTTP/1.1\r\nHost: other.example\r\n"));
    EXPECT_EQ(proxy.Accepted(), 1);
}

TEST(ThroughAProxy, TheProxysOwnAnswersNameTheProxy)
{
    ScriptedServer proxy(
        {{Step::ExpectRequest(),
          Step::Reply("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                      "realm=\"x\"\r\nContent-Length: 0\r\n\r\n")},
         {Step::ExpectRequest(),
          Step::Reply("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")},
         {Step::ExpectRequest(), Step::Reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")}});
    const ProcessRules rules(
        ProxyRules::Fixed(QStringLiteral("http://user:secret@127.0.0.1:%1").arg(proxy.Port()), {}));
    const QString name = QStringLiteral("127.0.0.1:%1").arg(proxy.Port());
    Fetched fetched = Fetch("http://origin.example/f");
    EXPECT_EQ(fetched.error, QStringLiteral("Proxy authentication required by ") + name);
    EXPECT_EQ(fetched.statusCode, 407);
    // The same for the tunnel of an https address.
    fetched = Fetch("https://origin.example/f");
    EXPECT_EQ(fetched.error, QStringLiteral("Proxy authentication required by ") + name);
    fetched = Fetch("https://origin.example:8443/f");
    EXPECT_EQ(fetched.error, QStringLiteral("HTTP/1.1 403 Forbidden"));
    ASSERT_EQ(proxy.Requests().size(), 3u);
    EXPECT_EQ(proxy.Requests()[2],
              "CONNECT origin.example:8443 HTTP/1.1\r\nHost: origin.example:8443\r\nUser-Agent: "
              "Mozilla/3.0 (compatible; Setup Downloader)\r\nProxy-Authorization: Basic "
              "dXNlcjpzZWNyZXQ=\r\n\r\n");
}

TEST(ThroughAProxy, AProxyThatCannotBeReachedIsNamed)
{
    // A port that was free a moment ago: nobody listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const ProcessRules rules(
        ProxyRules::Fixed(QStringLiteral("http://user:secret@127.0.0.1:%1").arg(port), {}));
    const Fetched fetched = Fetch("http://origin.example/f");
    EXPECT_TRUE(fetched.error.startsWith(QStringLiteral("Cannot reach the proxy 127.0.0.1:%1: ").arg(port)))
        << fetched.error.toStdString();
    EXPECT_FALSE(fetched.error.contains(QStringLiteral("secret")));
}

} // namespace
