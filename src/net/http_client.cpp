/*
 * Runs an HTTP/1.1 GET over one or more hops. Get calls RunHops, which for each address merges it
 * into the current one, picks the hop's proxy, builds the request head and calls Exchange.
 * Exchange reuses or opens a connection, with a CONNECT tunnel and TLS when a proxy carries a TLS
 * target. It sends the head and reads replies until a final one, retrying once on a fresh
 * connection when a kept one closed before any reply byte. The body then goes to the sink for 2xx,
 * or is read aside before a redirect or an error. The connection, address, proxy and reply head
 * stay on the object between these steps, and the connection outlives Get when the reply allows
 * reuse.
 */
#include "http_client.h"

#include "connection.h"
#include "cookie_store.h"
#include "socket_transport.h"
#include "text.h"

#include <QDateTime>

namespace {

const QString AcceptValue = QStringLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
const QString UserAgentValue = QStringLiteral("Mozilla/3.0 (compatible; Setup Downloader)");

// One byte per character: ASCII as itself, anything else as '?'.
QByteArray HeadBytes(const QString &text)
{
    // Example: "café" becomes the four bytes c, a, f and '?', so the head always has one byte per
    // UTF-16 unit.
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        bytes[i] = text[i].unicode() < 0x80 ? static_cast<char>(text[i].unicode()) : '?';
    return bytes;
}

} // namespace

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

void HttpClient::Get(const QString &address, BodySink &sink, const Cancellation &cancel)
{
    cancel.ThrowIfCancelled();
    try {
        RunHops(address, sink, cancel);
    } catch (...) {
        // After a failure the stream's state is unknown, so the connection is not kept.
        if (connection_)
            connection_->Close();
        throw;
    }
    CloseUnlessReusable();
}

void HttpClient::Disconnect()
{
    if (connection_)
        connection_->Close();
}

void HttpClient::RunHops(const QString &address, BodySink &sink, const Cancellation &cancel)
{
    // Each followed redirect resets the sink to this position and size.
    const qint64 start = sink.Position();
    int redirects = 0;
    QString requestAddress = address;
    for (;;) {
        // Each hop's address is merged into the previous hop's address.
        current_ = MergeAddress(current_, ParseAddress(requestAddress));
        const ConnectionTarget target = TargetOf(current_);
        // Decided for every hop: a redirect may lead to a host the proxy rules exempt.
        proxy_ = ProcessProxyRules().For(current_);
        const QByteArray head = RequestHead();
        LogLine(Log, QStringLiteral("GET ") + AbsoluteTarget() +
                         (proxy_ ? QStringLiteral(" (proxy %1)").arg(proxy_->Name())
                                 : QStringLiteral(" (no proxy)")));
        Exchange(target, head, cancel);
        LogLine(Log, reply_.statusLine);
        if (OnReplyHead)
            OnReplyHead(*this, reply_);

        const int status = reply_.StatusCode();
        const QString location = reply_.HeaderAsSent(u"Location");
        // A 3xx without Location, and any 304, are handled like any other non-2xx reply.
        const bool redirect = status >= 300 && status <= 399 && status != 304 && !location.isEmpty();
        if (redirect)
            ++redirects;
        if (status >= 200 && status <= 299) {
            ReadBody(&sink, BodyUse::Keep, cancel);
            return;
        }
        // Because redirects is counted before this test, RedirectMaximum 15 follows at most 14
        // redirects and the 15th raises.
        if (redirect && HandleRedirects && redirects < RedirectMaximum) {
            ReadBodyAside(BodyUse::DiscardRedirect, cancel);
            sink.SetSize(start);
            sink.Seek(start);
            requestAddress = location;
            continue;
        }
        if (redirect && HandleRedirects) {
            ReadBodyAside(BodyUse::DiscardRedirect, cancel);
            throw TransferError(QStringLiteral("Too many redirects."), status);
        }
        // A redirect left unfollowed because HandleRedirects is off also ends up here and raises
        // its status line.
        ReadBodyAside(BodyUse::Discard, cancel);
        // A 407 is reported as proxy authentication only when this hop went through a proxy.
        if (status == 407 && proxy_)
            throw ProxyAuthenticationRequired(proxy_->Name());
        throw TransferError(reply_.statusLine, status);
    }
}

QString HttpClient::AbsoluteTarget() const
{
    return current_.scheme + QStringLiteral("://") + HostValue(current_) + RequestTarget(current_);
}

QByteArray HttpClient::RequestHead()
{
    // A proxy that forwards the request needs the whole address; a tunnel does not.
    const bool forwarded = proxy_ && !TargetOf(current_).tls;
    QString head = QStringLiteral("GET ") + (forwarded ? AbsoluteTarget() : RequestTarget(current_)) +
                   QStringLiteral(" HTTP/1.1\r\n");
    const auto addLine = [&head](const QString &name, const QString &value) {
        if (!value.isEmpty())
            head += name + QStringLiteral(": ") + value + QStringLiteral("\r\n");
    };
    addLine(QStringLiteral("Host"), HostValue(current_));
    addLine(QStringLiteral("Accept"), AcceptValue);
    addLine(QStringLiteral("User-Agent"), UserAgentValue);
    // Extra lines are added as given, without addLine's empty-value check.
    for (const QString &line : ExtraHeaders)
        head += line + QStringLiteral("\r\n");
    // Tunnelled requests leave proxy credentials out; OpenTunnel sends them on the CONNECT.
    if (forwarded)
        addLine(QStringLiteral("Proxy-Authorization"), proxy_->Authorization());
    if (AllowCookies && cookies_)
        addLine(QStringLiteral("Cookie"), cookies_->HeaderFor(current_, QDateTime::currentDateTimeUtc()));
    head += QStringLiteral("\r\n");
    return HeadBytes(head);
}

bool HttpClient::Reusable()
{
    // A forwarding proxy states its own connection handling in Proxy-Connection; direct and
    // tunnelled connections use Connection.
    const QString connection = FoldAsciiCase(
        reply_.Header(connection_ && connection_->Proxy() && !connection_->NeedsTunnel() ? u"Proxy-Connection"
                                                                                         : u"Connection"));
    // An HTTP/1.0 server closes after its reply unless it said keep-alive; waiting for
    // that close to show would race with the next request.
    const bool closesByDefault = reply_.statusLine.startsWith(QLatin1String("HTTP/1.0 "));
    // Example: "HTTP/1.0 200" with no Connection header is not reusable, while "HTTP/1.1 200" with
    // none is, as long as the socket still looks open.
    return connection_ && connection_->StillOpen() && connection != QLatin1String("close") &&
           (!closesByDefault || connection == QLatin1String("keep-alive"));
}

void HttpClient::CloseUnlessReusable()
{
    if (connection_ && !Reusable())
        connection_->Close();
}

void HttpClient::Exchange(const ConnectionTarget &target, const QByteArray &head, const Cancellation &cancel)
{
    const auto send = [&] {
        if (OnRequestHead)
            OnRequestHead(*this, head);
        connection_->Send(head, cancel);
    };
    const bool reused = PrepareConnection(target, cancel);
    // Compared after a failure to tell whether any reply byte had arrived.
    const qint64 receivedBefore = connection_->Received();
    try {
        send();
        ReadFinalReplyHead(cancel);
    } catch (const ConnectionClosedGracefully &) {
        // A kept connection may be closed by the server just as the request goes out. Before
        // any byte of a reply, a GET can go once more on a fresh connection (RFC 9112 9.3.1).
        if (!reused || connection_->Received() != receivedBefore)
            throw;
        // The dead connection is dropped first, so PrepareConnection opens a new one instead of
        // reusing it.
        connection_.reset();
        PrepareConnection(target, cancel);
        send();
        ReadFinalReplyHead(cancel);
    }
}

bool HttpClient::PrepareConnection(const ConnectionTarget &target, const Cancellation &cancel)
{
    if (connection_) {
        const ConnectionTarget &open = connection_->Target();
        const bool sameHost =
            open.host.compare(target.host, Qt::CaseInsensitive) == 0 && open.port == target.port;
        // A proxy that forwards requests carries those for every host on one connection.
        const bool forwardedAlike = proxy_ && !target.tls && !open.tls;
        // Example: through a forwarding proxy, two plain-HTTP hosts share one connection, while a
        // TLS target needs its own tunnel per host and port.
        const bool sameTarget =
            connection_->Proxy() == proxy_ && open.tls == target.tls && (sameHost || forwardedAlike);
        if (!sameTarget || !Reusable())
            connection_.reset();
        else
            connection_->ClearBuffer();
    }
    if (connection_)
        return true;
    std::unique_ptr<Transport> transport;
    if (OpenTransport)
        transport = OpenTransport();
    else
        transport = std::make_unique<SocketTransport>(
            target, proxy_, SocketTransport::Timeouts{ConnectTimeout, ReadTimeout}, cancel);
    connection_ = std::make_unique<Connection>(target, proxy_, std::move(transport));
    // Every counted Consume on this connection becomes read progress of the current work unit.
    connection_->OnConsumed = [this](qint64 count) { DoWork(wmRead, count); };
    if (connection_->NeedsTunnel())
        OpenTunnel(cancel);
    // False marks a fresh connection, which Exchange does not retry.
    return false;
}

void HttpClient::OpenTunnel(const Cancellation &cancel)
{
    const ConnectionTarget &target = connection_->Target();
    // An IPv6 host is bracketed in the authority, as in [::1]:443.
    const QString authority = (target.ipv6 ? u'[' + AsciiHost(target.host) + u']' : AsciiHost(target.host)) +
                              u':' + QString::number(target.port);
    QString head = QStringLiteral("CONNECT %1 HTTP/1.1\r\nHost: %1\r\nUser-Agent: %2\r\n")
                       .arg(authority, UserAgentValue);
    const QString authorization = proxy_->Authorization();
    if (!authorization.isEmpty())
        head += QStringLiteral("Proxy-Authorization: ") + authorization + QStringLiteral("\r\n");
    connection_->Send(HeadBytes(head + QStringLiteral("\r\n")), cancel);
    // The CONNECT reply is read with ReadHead, not ReadReplyHead, so it neither replaces reply_
    // nor yields cookies.
    const ReplyHead reply = ReadHead(cancel);
    const int status = reply.StatusCode();
    if (status == 407)
        throw ProxyAuthenticationRequired(proxy_->Name());
    if (status < 200 || status > 299)
        throw TransferError(reply.statusLine, status);
    // TLS starts only after a 2xx, with the target host, inside the tunnel.
    connection_->StartTls(cancel);
}

void HttpClient::ReadReplyHead(const Cancellation &cancel)
{
    // The previous reply is cleared first, so a failing ReadHead leaves no stale head behind.
    reply_ = {};
    reply_ = ReadHead(cancel);
    // Interim 1xx heads pass through here too, so their Set-Cookie lines are taken as well.
    TakeCookies();
}

ReplyHead HttpClient::ReadHead(const Cancellation &cancel)
{
    ReplyHead head;
    const std::optional<QByteArray> status = connection_->ReadLine(cancel);
    if (!status)
        throw ConnectionClosedGracefully();
    // The status line comes first and does not count towards MaxHeaderLines.
    head.statusLine = LineText(*status);
    for (;;) {
        const std::optional<QByteArray> line = connection_->ReadLine(cancel);
        // A head cut short could have lost the very lines that frame the body.
        if (!line)
            throw ConnectionClosedGracefully();
        if (line->isEmpty())
            break;
        head.lines << LineText(*line, true);
        if (MaxHeaderLines > 0 && head.lines.size() > MaxHeaderLines)
            throw TransferError(QStringLiteral("Too many header lines."));
    }
    return head;
}

void HttpClient::ReadFinalReplyHead(const Cancellation &cancel)
{
    for (;;) {
        ReadReplyHead(cancel);
        const int status = reply_.StatusCode();
        // Example: 100 and 103 are skipped and the next head is read; 101 or 200 ends the loop.
        if (status < 100 || status > 199 || status == 101)
            return;
    }
}

void HttpClient::TakeCookies()
{
    if (!AllowCookies)
        return;
    // The store is made on the first reply read while cookies are allowed, and it is kept for
    // later hops.
    if (!cookies_)
        cookies_ = std::make_unique<CookieStore>();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &value : reply_.Headers(u"Set-Cookie"))
        cookies_->Take(value, current_, now);
}
