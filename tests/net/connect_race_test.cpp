// A host with several addresses, of one family or both: the attempts start IPv6 first, the next
// one once the last has failed or had its delay alone, the first to connect wins and no other
// attempt stays open; names are looked up for both families, a bracketed host for IPv6 alone.
#include "connect_race.h"
#include "fetch_helper.h"
#include "host_lookup.h"
#include "loopback_listener.h"
#include "native_connect.h"
#include "process_rules.h"
#include "qt_print.h"
#include "scripted_server.h"
#include "test_resolver.h"

#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

// gtest calls PrintTo to show a QHostAddress in a failure message, here as its text form.
inline void PrintTo(const QHostAddress &address, std::ostream *os)
{
    *os << address.toString().toStdString();
}

namespace {

const QString Refused = QStringLiteral("Socket Error # 10061\r\nConnection refused.");
const QString Unreachable = QStringLiteral("Socket Error # 10051\r\nNetwork is unreachable.");
const QString TimedOut = QStringLiteral("Connect timed out.");
// A connect to a multicast address fails at once, without a packet.
constexpr char MulticastAddress[] = "224.0.0.1";
// Far more than a connect on loopback takes on a loaded machine; far less than a second delay.
constexpr qint64 SlackMs = 200;

// Tests that need both families on loopback.
class DualStack : public testing::Test {
protected:
    // A throwaway listener on ::1 at any port. Port 0 means it could not bind, and the test is
    // skipped.
    void SetUp() override
    {
        if (LoopbackListener("::1", Answer::Accepts).Port() == 0)
            GTEST_SKIP() << "this machine has no IPv6 on loopback (::1 cannot be bound)";
    }
};

// The sockets this process has open.
int OpenSockets()
{
    // Counts the /proc/self/fd links whose target starts with "socket:", so this works on Linux
    // only. A link that cannot be read yields an empty path, which is not counted. Tests compare
    // the count before and after a connect to prove no attempt was left open.
    int sockets = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:"))
            ++sockets;
    }
    return sockets;
}

// An address of the host, and how it answers a connect (none: it fails by itself).
struct Endpoint {
    const char *address;
    std::optional<Answer> answer;
};

// Listeners for the endpoints, all at one port.
struct Listeners {
    // Indexed as the endpoints are; a null entry stands where an endpoint has no answer.
    std::vector<std::unique_ptr<LoopbackListener>> byEndpoint; // null where there is none
    quint16 port = 0;
};

Listeners ListenAtOnePort(const std::vector<Endpoint> &endpoints)
{
    // The first takes a free port, which may be taken already at another of the addresses.
    for (int attempt = 0; attempt < 20; ++attempt) {
        Listeners made;
        bool complete = true;
        for (const Endpoint &endpoint : endpoints) {
            if (!endpoint.answer) {
                made.byEndpoint.emplace_back();
                continue;
            }
            made.byEndpoint.push_back(
                std::make_unique<LoopbackListener>(endpoint.address, *endpoint.answer, made.port));
            complete = complete && made.byEndpoint.back()->Port() != 0;
            // A listener that failed reports port 0, but complete is already false then, so that
            // attempt is discarded.
            made.port = made.byEndpoint.back()->Port();
        }
        if (!complete)
            continue;
        // Without a listener, any port: nothing is behind such addresses.
        if (made.port == 0)
            made.port = 9;
        return made;
    }
    return {};
}

// Keeps the endpoints' order, so the reordering under test is ConnectToAny's own.
std::vector<QHostAddress> AddressesOf(const std::vector<Endpoint> &endpoints)
{
    std::vector<QHostAddress> addresses;
    for (const Endpoint &endpoint : endpoints)
        addresses.emplace_back(QString::fromLatin1(endpoint.address));
    return addresses;
}

// Gives a null address when getpeername fails, which then matches no expected winner.
QHostAddress PeerOf(qintptr descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr *>(&peer));
}

TEST(InterleaveFamilies, TheFamiliesTakeTurnsIPv6FirstEachInItsOwnOrder)
{
    const auto addresses = [](std::initializer_list<const char *> texts) {
        std::vector<QHostAddress> list;
        for (const char *text : texts)
            list.emplace_back(QString::fromLatin1(text));
        return list;
    };
    const struct {
        std::vector<QHostAddress> given;
        std::vector<QHostAddress> tried;
    } cases[] = {
        {addresses({"10.0.0.1", "10.0.0.2", "2001:db8::1", "2001:db8::2", "2001:db8::3"}),
         addresses({"2001:db8::1", "10.0.0.1", "2001:db8::2", "10.0.0.2", "2001:db8::3"})},
        {addresses({"2001:db8::1", "10.0.0.1", "10.0.0.2", "10.0.0.3"}),
         addresses({"2001:db8::1", "10.0.0.1", "10.0.0.2", "10.0.0.3"})},
        {addresses({"10.0.0.2", "10.0.0.1"}), addresses({"10.0.0.2", "10.0.0.1"})},
        {addresses({"2001:db8::2", "2001:db8::1"}), addresses({"2001:db8::2", "2001:db8::1"})},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InterleaveFamilies(c.given), c.tried);
}

TEST_F(DualStack, TheFirstToConnectWinsAndNoOtherAttemptStaysOpen)
{
    constexpr int DeadlineMs = 700;
    const struct {
        const char *name;
        std::vector<Endpoint> endpoints; // in the resolver's order
        int winner;                      // the endpoint connected to; -1: none
        qint64 atLeastMs;
        QString error;
    } cases[] = {
        {"both accept: IPv6 at once", {{"::1", Answer::Accepts}, {"127.0.0.1", Answer::Accepts}}, 0, 0, {}},
        {"IPv4 first in the answer: IPv6 still first",
         {{"127.0.0.1", Answer::Accepts}, {"::1", Answer::Accepts}},
         1,
         0,
         {}},
        {"IPv6 refused: IPv4 at once", {{"::1", Answer::Refuses}, {"127.0.0.1", Answer::Accepts}}, 1, 0, {}},
        {"IPv6 silent: IPv4 after the delay",
         {{"::1", Answer::Silent}, {"127.0.0.1", Answer::Accepts}},
         1,
         AttemptDelayMs,
         {}},
        {"IPv4 refused: IPv6", {{"::1", Answer::Accepts}, {"127.0.0.1", Answer::Refuses}}, 0, 0, {}},
        {"IPv4 silent: IPv6", {{"::1", Answer::Accepts}, {"127.0.0.1", Answer::Silent}}, 0, 0, {}},
        {"only IPv6", {{"::1", Answer::Accepts}}, 0, 0, {}},
        {"only IPv4", {{"127.0.0.1", Answer::Accepts}}, 0, 0, {}},
        {"one family, the first refused",
         {{"127.0.0.1", Answer::Refuses}, {"127.0.0.2", Answer::Accepts}},
         1,
         0,
         {}},
        {"one family, the first failing at once",
         {{MulticastAddress, {}}, {"127.0.0.1", Answer::Accepts}},
         1,
         0,
         {}},
        {"one family, the first silent",
         {{"127.0.0.1", Answer::Silent}, {"127.0.0.2", Answer::Accepts}},
         1,
         AttemptDelayMs,
         {}},
        {"the families interleaved: the third tried after two delays",
         {{"127.0.0.1", Answer::Silent}, {"127.0.0.2", Answer::Accepts}, {"::1", Answer::Silent}},
         1,
         2 * AttemptDelayMs,
         {}},
        {"a failure beside a silent attempt: the next at once",
         {{"::1", Answer::Silent}, {"127.0.0.1", Answer::Refuses}, {"127.0.0.2", Answer::Accepts}},
         2,
         AttemptDelayMs,
         {}},
        {"both refused", {{"::1", Answer::Refuses}, {"127.0.0.1", Answer::Refuses}}, -1, 0, Refused},
        // The failure reported is that of the first address tried, not the last.
        {"IPv6 refused, IPv4 failing at once",
         {{MulticastAddress, {}}, {"::1", Answer::Refuses}},
         -1,
         0,
         Refused},
        {"one family: failing at once, then refused",
         {{MulticastAddress, {}}, {"127.0.0.1", Answer::Refuses}},
         -1,
         0,
         Unreachable},
        {"one failing at once", {{MulticastAddress, {}}}, -1, 0, Unreachable},
        {"both silent: the deadline",
         {{"::1", Answer::Silent}, {"127.0.0.1", Answer::Silent}},
         -1,
         DeadlineMs,
         TimedOut},
    };
    // Error cases report the first address tried after interleaving. ::1 goes ahead of the
    // multicast address, so its refusal is reported. With one family, the multicast address is
    // first, so its unreachable error is reported.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Listeners listeners = ListenAtOnePort(c.endpoints);
        ASSERT_NE(listeners.port, 0);
        // Counted after the listeners exist, so only the connect attempts can change the count.
        const int socketsBefore = OpenSockets();
        QElapsedTimer clock;
        clock.start();
        QString error;
        qintptr connected = -1;
        try {
            connected = ConnectToAny(AddressesOf(c.endpoints), listeners.port, QDeadlineTimer(DeadlineMs),
                                     Cancellation::Never());
        } catch (const TransferError &failure) {
            error = failure.Message();
        }
        const qint64 elapsed = clock.elapsed();
        EXPECT_GE(elapsed, c.atLeastMs);
        EXPECT_LT(elapsed, c.atLeastMs + SlackMs);
        EXPECT_EQ(error, c.error);
        if (c.winner >= 0) {
            ASSERT_NE(connected, -1);
            EXPECT_EQ(PeerOf(connected), QHostAddress(QString::fromLatin1(c.endpoints[c.winner].address)));
            // Closed before counting, so the winner's socket does not count as one left open.
            CloseSocket(connected);
        }
        // The losers' attempts are closed, those still under way among them.
        EXPECT_EQ(OpenSockets(), socketsBefore);
        for (size_t i = 0; i < c.endpoints.size(); ++i) {
            if (c.endpoints[i].answer == Answer::Accepts) {
                EXPECT_EQ(listeners.byEndpoint[i]->TakeConnections(), int(i) == c.winner ? 1 : 0) << i;
            }
        }
    }
}

TEST_F(DualStack, ACancelDuringTheAttemptsEndsThemAtOnce)
{
    const std::vector<Endpoint> endpoints{{"::1", Answer::Silent}, {"127.0.0.1", Answer::Silent}};
    Listeners listeners = ListenAtOnePort(endpoints);
    ASSERT_NE(listeners.port, 0);
    const int socketsBefore = OpenSockets();
    Cancellation cancel;
    // After the second attempt has begun.
    std::unique_ptr<QThread> canceller(QThread::create([&cancel] {
        // Fires once both silent attempts are under way. The attempt must then end in Abort within
        // the slack, and leave no socket open.
        QThread::msleep(AttemptDelayMs + 100);
        cancel.Cancel();
    }));
    canceller->start();
    QElapsedTimer clock;
    clock.start();
    try {
        // Wrapped in CloseSocket so an unexpected connection does not stay open.
        CloseSocket(ConnectToAny(AddressesOf(endpoints), listeners.port, QDeadlineTimer(10000), cancel));
        ADD_FAILURE() << "connected";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::Abort);
    }
    EXPECT_LT(clock.elapsed(), AttemptDelayMs + 100 + SlackMs);
    canceller->wait();
    EXPECT_EQ(OpenSockets(), socketsBefore);
}

TEST(ResolveHost, ANameWithManyAddressesGivesItsFirstInOrder)
{
    std::vector<std::string> many;
    // Eight more addresses than MostAddresses are answered. Only the first MostAddresses are
    // expected back, in the resolver's order.
    for (size_t i = 1; i <= MostAddresses + 8; ++i)
        many.push_back("10.0.0." + std::to_string(i));
    AnswerName("many.dual.test", many);
    const std::vector<QHostAddress> found =
        ResolveHost({u"many.dual.test"_qs, 80, false, false}, QDeadlineTimer(5000), Cancellation::Never());
    ASSERT_EQ(found.size(), MostAddresses);
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], QHostAddress(QString::fromStdString(many[i])));
}

// Through the client: names answered by the test's resolver, servers on ::1 and 127.0.0.1.

const QByteArray Ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

Script Serve()
{
    return {Step::ExpectRequest(), Step::Reply(Ok), Step::CloseOrderly()};
}

// A server for one request on one family and a listener on the other at the same port.
struct ServerBeside {
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<LoopbackListener> other;
};

// The scripted server takes a free port, which may already be taken in the other family. The pair
// is then rebuilt, up to 20 times; after that, server is null, and callers assert against that.
ServerBeside ServeBeside(bool serverOnIPv6, Answer other)
{
    // The server's free port may be taken in the other family.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ServerBeside made{std::make_unique<ScriptedServer>(std::vector<Script>{Serve()}, serverOnIPv6),
                          nullptr};
        made.other = std::make_unique<LoopbackListener>(serverOnIPv6 ? "127.0.0.1" : "::1", other,
                                                        made.server->Port());
        if (made.other->Port() != 0)
            return made;
    }
    return {};
}

// The resolver lists IPv4 first, yet the IPv6 server must serve the request, and the IPv4 listener
// must take no connection. Because the listener accepts but never answers, ReadTimeout bounds the
// fetch if the client ever picks it. The Host header keeps the name and port.
TEST_F(DualStack, ANameIsLookedUpForBothFamiliesAndServedOverIPv6First)
{
    const ServerBeside both = ServeBeside(true, Answer::Accepts);
    ASSERT_TRUE(both.server);
    ScriptedServer &server = *both.server;
    AnswerName("both.dual.test", {"127.0.0.1", "::1"});
    HttpClient client;
    // The IPv4 listener never answers a request.
    client.ReadTimeout = 2000;
    const Fetched fetched = Fetch(client, QStringLiteral("http://both.dual.test:%1/f").arg(server.Port()));
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests()[0].startsWith(
        QStringLiteral("GET /f HTTP/1.1\r\nHost: both.dual.test:%1\r\n").arg(server.Port()).toLatin1()));
    EXPECT_EQ(both.other->TakeConnections(), 0);
}

// Finishing under AttemptDelayMs shows the refusal moved straight to IPv4 without waiting a delay.
// With both families refusing, the first attempt's refusal is the reported error.
TEST_F(DualStack, ANameFallsBackToIPv4AtOnceWhenIPv6IsRefused)
{
    const ServerBeside both = ServeBeside(false, Answer::Refuses);
    ASSERT_TRUE(both.server);
    const ScriptedServer &server = *both.server;
    AnswerName("refused6.dual.test", {"::1", "127.0.0.1"});
    QElapsedTimer clock;
    clock.start();
    const Fetched fetched = Fetch(QStringLiteral("http://refused6.dual.test:%1/").arg(server.Port()));
    EXPECT_EQ(fetched.body, "ok");
    EXPECT_LT(clock.elapsed(), AttemptDelayMs);
    // With nothing to answer, the refusal is what the client reports.
    const Listeners refusing = ListenAtOnePort({{"::1", Answer::Refuses}, {"127.0.0.1", Answer::Refuses}});
    ASSERT_NE(refusing.port, 0);
    EXPECT_EQ(Fetch(QStringLiteral("http://refused6.dual.test:%1/").arg(refusing.port)).error, Refused);
}

TEST_F(DualStack, ABracketedIPv6LiteralIsConnectedToAndNamedInTheHostHeader)
{
    ScriptedServer server({Serve()}, true);
    const Fetched fetched = Fetch(server.Url("/a/b.zip"));
    EXPECT_EQ(fetched.body, "ok");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(server.Requests()[0].startsWith(
        QStringLiteral("GET /a/b.zip HTTP/1.1\r\nHost: [::1]:%1\r\n").arg(server.Port()).toLatin1()));
}

// v4only.dual.test has no IPv6 address, so the IPv6-only lookup finds nothing: the result is "Host
// not found", and the IPv4 server takes no connection. The mixed name reaches the IPv6 server, and
// its Host header keeps the brackets around the name.
TEST_F(DualStack, ABracketedNameIsLookedUpForIPv6Alone)
{
    ScriptedServer ipv6({Serve()}, true);
    ScriptedServer ipv4({Serve()});
    AnswerName("v4only.dual.test", {"127.0.0.1"});
    AnswerName("mixed.dual.test", {"127.0.0.1", "::1"});
    EXPECT_EQ(Fetch(QStringLiteral("http://[v4only.dual.test]:%1/").arg(ipv4.Port())).error,
              QStringLiteral("Socket Error # 11001\r\nHost not found."));
    EXPECT_EQ(ipv4.Accepted(), 0);
    EXPECT_EQ(Fetch(QStringLiteral("http://[mixed.dual.test]:%1/").arg(ipv6.Port())).body, "ok");
    ASSERT_EQ(ipv6.Requests().size(), 1u);
    EXPECT_TRUE(ipv6.Requests()[0].contains(
        QStringLiteral("\r\nHost: [mixed.dual.test]:%1\r\n").arg(ipv6.Port()).toLatin1()));
}

// The proxy's name resolves to ::1 first, which refuses, then to the IPv4 server. The target
// 2001:db8::1 appears only in the absolute-form request line and Host header sent to the proxy.
TEST_F(DualStack, AProxyNameIsConnectedToTheSameWay)
{
    const ServerBeside both = ServeBeside(false, Answer::Refuses);
    ASSERT_TRUE(both.server);
    const ScriptedServer &proxy = *both.server;
    AnswerName("proxy.dual.test", {"::1", "127.0.0.1"});
    const ProcessRules rules(
        ProxyRules::Fixed(QStringLiteral("http://proxy.dual.test:%1").arg(proxy.Port()), {}));
    const Fetched fetched = Fetch("http://[2001:db8::1]:8080/f");
    EXPECT_EQ(fetched.error, QString());
    EXPECT_EQ(fetched.body, "ok");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests()[0].startsWith(
        "GET http://[2001:db8::1]:8080/f HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\n"));
}

// For HTTPS, the IPv6 proxy gets a CONNECT naming the bracketed host and port. Its 403 status line
// becomes the fetch's error.
TEST_F(DualStack, AnIPv6ProxyTunnelsToABracketedHost)
{
    ScriptedServer proxy(
        {{Step::ExpectRequest(), Step::Reply("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")}}, true);
    const ProcessRules rules(ProxyRules::Fixed(QStringLiteral("http://[::1]:%1").arg(proxy.Port()), {}));
    EXPECT_EQ(Fetch("https://[2001:db8::1]:8443/f").error, QStringLiteral("HTTP/1.1 403 Forbidden"));
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(proxy.Requests()[0].startsWith(
        "CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\n"));
}

} // namespace
