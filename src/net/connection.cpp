/*
 * Buffers bytes received on one transport connection and hands them out by view, by count and by
 * line. Receive appends to the buffer after dropping the consumed prefix, and Buffered shows what
 * is still unconsumed. Consume advances the start offset and reports counted bytes through
 * OnConsumed. ReadLine builds on ReceiveMore, which turns a receive time-out into a network fault.
 */
#include "connection.h"

#include "transfer_error.h"

Connection::Connection(const ConnectionTarget &target, const std::optional<ProxyServer> &proxy,
                       std::unique_ptr<Transport> transport)
    : target_(target), proxy_(proxy), transport_(std::move(transport))
{
}

Connection::~Connection()
{
    Close();
}

void Connection::Send(const QByteArray &bytes, const Cancellation &cancel)
{
    cancel.ThrowIfCancelled();
    if (!IsOpen())
        throw ConnectionClosedGracefully();
    transport_->Send(bytes, cancel);
}

// A transfer whose bytes keep arriving never waits, so it looks at the cancellation here too.
Connection::Receipt Connection::Receive(int waitMs, const Cancellation &cancel)
{
    cancel.ThrowIfCancelled();
    // The consumed prefix is dropped only here, just before a receive, so Consume stays a cheap
    // move of the offset.
    if (start_ > 0) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    const qsizetype old = buffer_.size();
    const Receipt receipt = transport_->Receive(buffer_, waitMs, cancel);
    // Counts only the bytes this receive appended; HttpClient compares this running total to tell
    // whether any reply byte arrived.
    received_ += buffer_.size() - old;
    return receipt;
}

bool Connection::ReceiveMore(const Cancellation &cancel)
{
    // -1 makes Receive wait the full read time-out.
    switch (Receive(-1, cancel)) {
    case Receipt::Received:
        return true;
    case Receipt::Ended:
        return false;
    case Receipt::TimedOut:
        break;
    }
    throw TransferError::NetworkFault(QStringLiteral("Read timed out."));
}

void Connection::Consume(qsizetype count, bool counted)
{
    start_ += count;
    // Once everything is consumed, the buffer is emptied and the offset reset, so the buffer does
    // not grow across a long body.
    if (start_ == buffer_.size()) {
        buffer_.resize(0);
        start_ = 0;
    }
    if (counted && OnConsumed)
        OnConsumed(count);
}

void Connection::ClearBuffer()
{
    buffer_.resize(0);
    start_ = 0;
    transport_->DropPending();
}

std::optional<QByteArray> Connection::ReadLine(const Cancellation &cancel)
{
    // scanned keeps each pass from searching again the bytes already checked for LF.
    qsizetype scanned = 0;
    for (;;) {
        const QByteArrayView view = Buffered();
        const qsizetype end = view.indexOf('\n', scanned);
        // With MaxLineLength 16384, an LF at index 16384 still passes, while one at 16385, or
        // 16385 bytes with no LF yet, fails.
        if (end > MaxLineLength || (end < 0 && view.size() > MaxLineLength))
            throw TransferError(QStringLiteral("Max line length exceeded."));
        if (end >= 0) {
            QByteArray line = view.first(end).toByteArray();
            if (line.endsWith('\r'))
                line.chop(1);
            // The LF is consumed too, so the next line starts right after it.
            Consume(end + 1);
            return line;
        }
        scanned = view.size();
        if (!ReceiveMore(cancel)) {
            Consume(scanned, false); // a line the server never finished is lost
            return std::nullopt;
        }
    }
}
