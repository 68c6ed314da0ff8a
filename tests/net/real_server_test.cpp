// Against servers nobody here wrote: Python's http.server, plain and over TLS, and Debian's
// tinyproxy in front of it.
#include "fetch_helper.h"
#include "process_rules.h"
#include "proxy_rules.h"
#include "python_server.h"
#include "qt_print.h"
#include "test_authorities.h"
#include "tiny_proxy.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Fills the array from a QRandomGenerator seeded with a constant, so the served file is not a text
// pattern that a wrong offset could match by chance.
QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20260309);
    // fillRange counts quint32 words, not bytes, hence the cast and the division by 4.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Opening with WriteOnly creates or truncates the file; a failed ASSERT_TRUE here returns only
// from this helper, not from the calling test.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class RealServer : public testing::Test {
protected:
    void SetUp() override
    {
        // 6 MiB plus 123 bytes: the size is no multiple of 32768 or of 4, so the final read and
        // the final progress step are short.
        content_ = RandomBytes(6 * 1024 * 1024 + 123);
        WriteFile(root_.filePath("big.bin"), content_);
        WriteFile(root_.filePath("small.txt"), "small file\n");
    }

    // A fresh directory for each test, served as the Python server's root and removed with the
    // fixture.
    QTemporaryDir root_;
    QByteArray content_;
};

TEST_F(RealServer, DownloadsAMultiMegabyteFileIntoAFile)
{
    PythonServer server(root_.path());
    ASSERT_NE(server.Port(), 0);
    QTemporaryDir out;
    QFile file(out.filePath("big.bin.tmp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    HttpClient client;
    client.HandleRedirects = true;
    // announced takes OnWorkBegin's max, last takes the latest OnWork count, and steps counts
    // OnWork calls.
    qint64 announced = -1, last = 0, steps = 0;
    client.OnWorkBegin = [&](HttpClient &, TWorkMode, qint64 max) { announced = max; };
    client.OnWork = [&](HttpClient &, TWorkMode, qint64 count) {
        // Progress may never jump by more than 32768 bytes between two calls.
        EXPECT_LE(count - last, 32768);
        last = count;
        ++steps;
    };
    ByteSink sink(file);
    client.Get(server.Url("/big.bin"), sink, Cancellation::Never());
    client.Disconnect();
    file.close();
    EXPECT_EQ(announced, content_.size());
    EXPECT_EQ(last, content_.size());
    // With no call adding more than 32768 bytes, reaching 6291579 bytes takes at least 6291579 /
    // 32768 = 192 calls.
    EXPECT_GE(steps, content_.size() / 32768);
    // Reopened read-only so the bytes the sink wrote can be compared with the content.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == content_);
}

TEST_F(RealServer, FollowsARedirectChainAndReportsA404)
{
    PythonServer server(root_.path());
    HttpClient client;
    client.HandleRedirects = true;
    Fetched fetched = Fetch(client, server.Url("/redirect/4/small.txt"));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "small file\n");

    // A client without HandleRedirects does not follow the 302; it reports the status line as its
    // error.
    HttpClient plain;
    fetched = Fetch(plain, server.Url("/redirect/0/small.txt"));
    EXPECT_EQ(fetched.error, u"HTTP/1.0 302 Found"_qs);

    // Fetch without a client of its own; a 404's body never reaches the sink, so sinkSize stays 0.
    fetched = Fetch(server.Url("/missing.zip"));
    EXPECT_EQ(fetched.error, u"HTTP/1.0 404 File not found"_qs);
    EXPECT_EQ(fetched.statusCode, 404);
    EXPECT_EQ(fetched.sinkSize, 0);
}

// Certificates made with the openssl command for this run.
class Tls : public RealServer {
protected:
    // The certificate authorities are made once for the whole suite and shared by all its tests;
    // TearDownTestSuite deletes them.
    static void SetUpTestSuite() { authorities_ = new TestAuthorities; }
    static void TearDownTestSuite() { delete authorities_; }
    // Returns the files of one named certificate set ("good", "unknown" or "misnamed") for
    // PythonServer to serve TLS with.
    static QStringList Files(const QString &name) { return authorities_->Files(name); }

    static inline TestAuthorities *authorities_ = nullptr;
};

TEST_F(Tls, DownloadsFromATrustedServer)
{
    PythonServer server(root_.path(), Files("good"));
    // The URL names localhost so that the host-name check runs against the certificate's name.
    const Fetched fetched = Fetch(server.Url("/big.bin", "https", "localhost"));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_TRUE(fetched.body == content_);
}

TEST_F(Tls, RefusesAnUntrustedOrMisnamedServer)
{
    // The "unknown" set fails verification of its issuer during the handshake, before any body
    // byte is written.
    PythonServer unknown(root_.path(), Files("unknown"));
    Fetched fetched = Fetch(unknown.Url("/small.txt", "https", "localhost"));
    EXPECT_TRUE(fetched.error.startsWith("TLS handshake with localhost failed: "))
        << fetched.error.toStdString();
    EXPECT_TRUE(fetched.error.contains("issuer certificate")) << fetched.error.toStdString();
    EXPECT_EQ(fetched.sinkSize, 0);

    // The "misnamed" set passes the issuer check but fails the host-name check.
    PythonServer misnamed(root_.path(), Files("misnamed"));
    fetched = Fetch(misnamed.Url("/small.txt", "https", "localhost"));
    EXPECT_TRUE(fetched.error.contains("host name did not match")) << fetched.error.toStdString();
}

TEST_F(Tls, RedirectsCrossBetweenHttpAndHttps)
{
    PythonServer secure(root_.path(), Files("good"));
    PythonServer plain(root_.path());
    HttpClient client;
    client.HandleRedirects = true;
    // Nested redirects: the plain server's /to sends the client to the https server, whose /to
    // sends it back to plain. Each inner address is percent-encoded so that it stays a single
    // query value.
    const QString toPlain =
        secure.Url("/to?" + QUrl::toPercentEncoding(plain.Url("/small.txt")), "https", "localhost");
    Fetched fetched = Fetch(client, plain.Url("/to?" + QUrl::toPercentEncoding(toPlain)));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "small file\n");
}

TEST_F(RealServer, PlainHttpThroughAProxyArrivesByteExact)
{
    PythonServer server(root_.path());
    TinyProxy proxy;
    // ProcessRules holds this proxy setting for the scope. The second argument lists hosts that go
    // direct; it is empty here.
    const ProcessRules rules(ProxyRules::Fixed(proxy.Address(), {}));
    const Fetched fetched = Fetch(server.Url("/big.bin"));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_TRUE(fetched.body == content_);
    // A request line carrying the full URL shows that the body came through the proxy and not
    // direct.
    EXPECT_TRUE(proxy.Log().contains(QStringLiteral("GET %1 HTTP/1.1").arg(server.Url("/big.bin"))))
        << proxy.Log().toStdString();
}

TEST_F(RealServer, ARedirectToAHostTheListExemptsGoesDirect)
{
    PythonServer server(root_.path());
    TinyProxy proxy;
    // Only localhost is exempt. The first request, to server.Url's host, goes through the proxy;
    // the redirect to localhost goes direct.
    const ProcessRules rules(ProxyRules::Fixed(proxy.Address(), QStringLiteral("localhost")));
    HttpClient client;
    client.HandleRedirects = true;
    const QString direct = server.Url("/small.txt", "http", "localhost");
    const Fetched fetched = Fetch(client, server.Url("/to?" + QUrl::toPercentEncoding(direct)));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "small file\n");
    EXPECT_TRUE(proxy.Log().contains(QStringLiteral("GET %1").arg(server.Url("/to?"))))
        << proxy.Log().toStdString();
    // No absolute-URL request for localhost reached the proxy.
    EXPECT_FALSE(proxy.Log().contains(QStringLiteral("GET http://localhost"))) << proxy.Log().toStdString();
}

TEST_F(RealServer, AProxyWithCredentialsTakesTheOnesInItsAddress)
{
    PythonServer server(root_.path());
    TinyProxy proxy(QStringLiteral("installer"), QStringLiteral("s3cr3t"));
    const QString name = QStringLiteral("127.0.0.1:%1").arg(proxy.Port());
    const QString required = QStringLiteral("Proxy authentication required by ") + name;
    // Each case pairs the credentials placed in the proxy address with the expected error: empty
    // means the body arrives, and "*" stands for any non-empty error.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("installer:s3cr%33t"), QString()}, // percent-decoded
        {QString(), required},
        // Refused credentials: tinyproxy says 401, any other status would do.
        {QStringLiteral("installer:wrong"), QStringLiteral("*")},
    };
    for (const auto &[credentials, error] : cases) {
        SCOPED_TRACE(credentials.toStdString());
        const ProcessRules rules(ProxyRules::Fixed(proxy.Address(credentials), {}));
        const Fetched fetched = Fetch(server.Url("/small.txt"));
        if (error == u"*")
            EXPECT_FALSE(fetched.error.isEmpty());
        else
            EXPECT_EQ(fetched.error, error);
        // Whatever the outcome, the error text never repeats the password given in the address.
        EXPECT_FALSE(fetched.error.contains(QStringLiteral("wrong")));
        // The body reaches the caller only in the case expected to succeed.
        EXPECT_EQ(fetched.body, error.isEmpty() ? QByteArray("small file\n") : QByteArray());
    }
}

TEST_F(Tls, HttpsGoesThroughAProxyTunnelWithTheSameChecks)
{
    PythonServer good(root_.path(), Files("good"));
    PythonServer misnamed(root_.path(), Files("misnamed"));
    TinyProxy proxy(QStringLiteral("installer"), QStringLiteral("pass"));
    // With credentials in the address, https is tunnelled by CONNECT and TLS runs end to end, so
    // the same certificate checks apply as direct.
    const ProcessRules rules(ProxyRules::Fixed(proxy.Address("installer:pass"), {}));
    Fetched fetched = Fetch(good.Url("/big.bin", "https", "localhost"));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_TRUE(fetched.body == content_);
    EXPECT_TRUE(proxy.Log().contains(QStringLiteral("CONNECT localhost:%1").arg(good.Port())))
        << proxy.Log().toStdString();

    fetched = Fetch(misnamed.Url("/small.txt", "https", "localhost"));
    EXPECT_TRUE(fetched.error.contains("host name did not match")) << fetched.error.toStdString();

    // The rules are replaced without credentials; the proxy refuses the CONNECT, and the error
    // names the proxy's address.
    const ProcessRules withoutCredentials(ProxyRules::Fixed(proxy.Address(), {}));
    fetched = Fetch(good.Url("/small.txt", "https", "localhost"));
    EXPECT_EQ(fetched.error,
              QStringLiteral("Proxy authentication required by 127.0.0.1:%1").arg(proxy.Port()));
}

} // namespace
