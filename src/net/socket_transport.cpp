/*
 * Runs a blocking TCP or TLS byte stream to a server, directly or through a proxy, under time-outs
 * and cancellation. The constructor checks host and port, then Open connects a system socket
 * through ConnectToTarget and hands its descriptor to a QTcpSocket or QSslSocket in TakeOver.
 * Without a proxy, a TLS socket shakes hands at once; through a proxy, StartTls waits for the
 * caller. Each wait runs in slices of a deadline and checks the cancellation between slices, and
 * failures leave through ThrowSocketFailure as TransferError.
 */
#include "socket_transport.h"

#include "connect_race.h"
#include "native_connect.h"
#include "sliced_wait.h"
#include "socket_errors.h"
#include "transfer_error.h"
#include "trusted_authorities.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

QDeadlineTimer DeadlineIn(int ms)
{
    // A limit of 0 or less means no deadline at all.
    return ms > 0 ? QDeadlineTimer(ms) : QDeadlineTimer(QDeadlineTimer::Forever);
}

} // namespace

SocketTransport::SocketTransport(const ConnectionTarget &target, const std::optional<ProxyServer> &proxy,
                                 const Timeouts &timeouts, const Cancellation &cancel)
    : target_(target), proxy_(proxy), timeouts_(timeouts)
{
    if (target_.host.isEmpty())
        throw TransferError(QStringLiteral("A Host is required"));
    if (target_.port == 0)
        throw TransferError(QStringLiteral("A Port is required"));
    Open(cancel);
}

SocketTransport::~SocketTransport()
{
    Close();
}

void SocketTransport::Open(const Cancellation &cancel)
{
    if (target_.tls && !QSslSocket::supportsSsl())
        throw TransferError(QStringLiteral("Could not load SSL library."));
    // The name lookup and the connect share the connect time-out.
    const QDeadlineTimer connectDeadline = DeadlineIn(timeouts_.connectMs);
    qintptr descriptor = 0;
    if (proxy_) {
        try {
            // The proxy itself is always reached without TLS, whatever the target uses.
            const ConnectionTarget to{proxy_->host, proxy_->port, false, proxy_->host.contains(u':')};
            descriptor = ConnectToTarget(to, connectDeadline, cancel);
        } catch (const TransferError &error) {
            const QString message =
                QStringLiteral("Cannot reach the proxy %1: %2").arg(proxy_->Name(), error.Message());
            // The proxy's name is added to the text while the network-fault flag is kept, so
            // callers can still tell a network fault from other failures.
            throw error.IsNetworkFault() ? TransferError::NetworkFault(message) : TransferError(message);
        }
    } else {
        descriptor = ConnectToTarget(target_, connectDeadline, cancel);
    }
    if (!target_.tls) {
        socket_ = std::make_unique<QTcpSocket>();
        TakeOver(descriptor);
        return;
    }
    auto tls = std::make_unique<QSslSocket>();
    // The configuration is set before the descriptor is taken over, so the socket starts out with
    // the trust settings of TlsConfiguration.
    tls->setSslConfiguration(TlsConfiguration());
    socket_ = std::move(tls);
    TakeOver(descriptor);
    // Through a proxy, the handshake has to wait until the caller has opened the tunnel.
    if (!proxy_)
        StartTls(cancel);
}

void SocketTransport::StartTls(const Cancellation &cancel)
{
    auto &secure = static_cast<QSslSocket &>(*socket_);
    // The host name goes out as SNI and is what the certificate must name.
    secure.setPeerVerifyName(AsciiHost(target_.host));
    secure.startClientEncryption();
    const QDeadlineTimer deadline = DeadlineIn(timeouts_.readMs);
    // A slice that times out while the socket is still connected goes round again; any other
    // failure leaves the loop and is explained below.
    while (!secure.waitForEncrypted(SliceOf(deadline))) {
        if (secure.state() != QAbstractSocket::ConnectedState ||
            secure.error() != QAbstractSocket::SocketTimeoutError)
            break;
        if (deadline.hasExpired())
            throw TransferError::NetworkFault(QStringLiteral("Read timed out."));
        cancel.ThrowIfCancelled();
    }
    if (secure.isEncrypted())
        return;
    QStringList reasons;
    for (const QSslError &error : secure.sslHandshakeErrors())
        reasons << error.errorString();
    // With no certificate errors and no handshake failure, the socket itself failed (for instance
    // by a close), so that failure is reported instead.
    if (reasons.isEmpty() && secure.error() != QAbstractSocket::SslHandshakeFailedError)
        ThrowSocketFailure();
    if (reasons.isEmpty())
        reasons << secure.errorString();
    throw TransferError(
        QStringLiteral("TLS handshake with %1 failed: %2").arg(target_.host, reasons.join(u"; ")));
}

void SocketTransport::TakeOver(qintptr descriptor)
{
    // The descriptor is already connected, to the proxy where one is set, so Qt must not send it
    // through a proxy of its own.
    socket_->setProxy(QNetworkProxy::NoProxy);
    socket_->setReadBufferSize(ReceiveSize);
    if (!socket_->setSocketDescriptor(descriptor)) {
        // The descriptor is closed here because no socket owns it yet.
        CloseSocket(descriptor);
        throw TransferError::NetworkFault(socket_->errorString());
    }
}

void SocketTransport::ThrowSocketFailure()
{
    const QAbstractSocket &socket = *socket_;
    if (socket.error() == QAbstractSocket::SocketTimeoutError)
        throw TransferError::NetworkFault(QStringLiteral("Read timed out."));
    // Qt reports an orderly close and a reset alike, while writing and while reading, so
    // both read as the close they usually are.
    if (socket.error() == QAbstractSocket::RemoteHostClosedError)
        throw ConnectionClosedGracefully();
    // A known number gives the Winsock-style message; otherwise Qt's own text is used.
    const int number = SocketErrorNumber(socket);
    if (number == 0)
        throw TransferError::NetworkFault(socket.errorString());
    throw TransferError::NetworkFault(SocketErrorMessage(number));
}

bool SocketTransport::IsOpen() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool SocketTransport::StillOpen()
{
    // A zero wait lets Qt notice a close that has already arrived; no look is taken while unread
    // bytes are waiting.
    if (IsOpen() && socket_->bytesAvailable() == 0)
        socket_->waitForReadyRead(0);
    return IsOpen();
}

void SocketTransport::Send(const QByteArray &bytes, const Cancellation &cancel)
{
    if (socket_->write(bytes) != bytes.size())
        ThrowSocketFailure();
    const QDeadlineTimer deadline = DeadlineIn(timeouts_.readMs);
    while (socket_->bytesToWrite() > 0) {
        if (socket_->waitForBytesWritten(SliceOf(deadline)))
            continue;
        // Only a slice's time-out, while still connected and before the deadline, is waited out
        // again.
        if (!IsOpen() || socket_->error() != QAbstractSocket::SocketTimeoutError || deadline.hasExpired())
            ThrowSocketFailure();
        cancel.ThrowIfCancelled();
    }
}

Transport::Receipt SocketTransport::Receive(QByteArray &buffer, int waitMs, const Cancellation &cancel)
{
    // A waitMs of 0 makes a single look without waiting, and a negative one uses the read
    // time-out.
    const QDeadlineTimer deadline = waitMs >= 0 ? QDeadlineTimer(waitMs) : DeadlineIn(timeouts_.readMs);
    while (socket_->bytesAvailable() == 0) {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            return Receipt::Ended;
        // Once the deadline has passed, one last zero wait still picks up bytes that arrived in
        // the meantime before TimedOut is returned.
        const bool lastLook = deadline.hasExpired();
        if (socket_->waitForReadyRead(lastLook ? 0 : SliceOf(deadline)))
            continue;
        if (socket_->state() == QAbstractSocket::ConnectedState) {
            if (socket_->error() != QAbstractSocket::SocketTimeoutError)
                ThrowSocketFailure();
            if (lastLook)
                return Receipt::TimedOut;
            cancel.ThrowIfCancelled();
            continue;
        }
        // The end of the stream, by an orderly close or a reset: Qt tells them apart in no
        // reliable way.
        if (socket_->error() == QAbstractSocket::RemoteHostClosedError)
            return Receipt::Ended;
        ThrowSocketFailure();
    }
    // The buffer grows by ReceiveSize and is cut back to what was read, so 100 bytes read into a
    // buffer of 50 leave it at 150.
    const qsizetype old = buffer.size();
    buffer.resize(old + ReceiveSize);
    const qint64 got = socket_->read(buffer.data() + old, ReceiveSize);
    // A failed read returns -1, and the clamp puts the buffer back to its old size before the
    // throw.
    buffer.resize(old + std::max<qint64>(got, 0));
    if (got < 0)
        ThrowSocketFailure();
    return Receipt::Received;
}

void SocketTransport::DropPending()
{
    if (socket_)
        socket_->skip(socket_->bytesAvailable());
}

void SocketTransport::Close()
{
    if (!socket_)
        return;
    if (socket_->state() != QAbstractSocket::UnconnectedState) {
        // An orderly disconnect is tried first, with up to a second for pending writes to leave;
        // abort then drops whatever is left.
        socket_->disconnectFromHost();
        if (socket_->state() != QAbstractSocket::UnconnectedState)
            socket_->waitForDisconnected(1000);
    }
    socket_->abort();
}
