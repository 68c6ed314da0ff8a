// Body framing and read progress of HttpClient.
#include "http_client.h"

#include "connection.h"
#include "text.h"

#include <limits>

namespace {

void Presize(BodySink &sink, qint64 length)
{
    const qint64 position = sink.Position();
    // The overflow is tested by subtraction, before position + length could itself overflow
    // qint64.
    if (length > std::numeric_limits<qint64>::max() - position)
        throw TransferError(QStringLiteral("Data is too large for stream"));
    // The sink is grown to its full length up front; CutBackToPosition trims it again if fewer
    // bytes arrive.
    sink.SetSize(position + length);
}

void CutBackToPosition(BodySink &sink)
{
    // Trims a presized sink down to the bytes actually written; a sink no longer than its position
    // is left alone.
    if (sink.Size() > sink.Position())
        sink.SetSize(sink.Position());
}

// A chunk-size line: one or more hexadecimal digits up to any ';'. Anything else cannot be
// told from a cut-short body, so it fails like one rather than passing as the last chunk.
qint64 ChunkSize(const QByteArray &line)
{
    const qsizetype semicolon = line.indexOf(';');
    const QString digits = TrimControls(LineText(semicolon >= 0 ? line.left(semicolon) : line));
    if (digits.isEmpty())
        throw ConnectionClosedGracefully();
    for (QChar c : digits) {
        if (c.unicode() >= 0x80 || !isxdigit(c.toLatin1()))
            throw ConnectionClosedGracefully();
    }
    bool ok = false;
    // Example: "1a;name=x" gives "1a" and so 26; more hex digits than qint64 holds make toLongLong
    // fail, which is reported as too large.
    const qint64 size = digits.toLongLong(&ok, 16);
    if (!ok)
        throw TransferError(QStringLiteral("Data is too large for stream"));
    return size;
}

} // namespace

template <typename Body>
void HttpClient::WithReadUnit(qint64 workCountMax, Body body)
{
    // BeginWork runs before the try, so a BeginWork that fails is never paired with an EndWork.
    BeginWork(wmRead, workCountMax);
    try {
        body();
    } catch (...) {
        try {
            EndWork(wmRead);
        } catch (...) {
            // The first failure is the one Get reports.
        }
        throw;
    }
    EndWork(wmRead);
}

void HttpClient::BeginWork(TWorkMode mode, qint64 workCountMax)
{
    Counter &counter = counters_[mode];
    // Nested units count as one: only the outermost begin resets the count and calls OnWorkBegin.
    if (++counter.level != 1)
        return;
    counter.count = 0;
    if (!OnWorkBegin)
        return;
    try {
        OnWorkBegin(*this, mode, workCountMax);
    } catch (...) {
        // Undoes the level, so a unit whose begin callback failed does not stay counted as open.
        --counter.level;
        throw;
    }
}

void HttpClient::DoWork(TWorkMode mode, qint64 count)
{
    Counter &counter = counters_[mode];
    counter.count += count;
    // Bytes are counted even outside a unit, but OnWork is told only inside one, and is given the
    // running total.
    if (counter.level >= 1 && OnWork)
        OnWork(*this, mode, counter.count);
}

void HttpClient::EndWork(TWorkMode mode)
{
    Counter &counter = counters_[mode];
    // Example: a level going from 2 to 1 ends silently, while 1 to 0 calls OnWorkEnd once.
    const bool outermost = counter.level == 1;
    --counter.level;
    if (outermost && OnWorkEnd)
        OnWorkEnd(*this, mode);
}

void HttpClient::ReadBody(BodySink *sink, BodyUse use, const Cancellation &cancel)
{
    const int status = reply_.StatusCode();
    const bool chunked = reply_.Chunked();
    const std::optional<qint64> length = reply_.ContentLength();
    // A Content-Length of 0 means no body, unless chunked framing overrides it.
    if (!chunked && length && *length <= 0)
        return;
    if ((status >= 100 && status <= 199) || status == 204 || status == 304)
        return;
    // A redirect's body is read only when one shows up soon.
    if (status >= 300 && status <= 399 && connection_->Buffered().isEmpty() &&
        connection_->Receive(5000, cancel) != Connection::Receipt::Received)
        return;

    // Chunked framing wins over a Content-Length. Without either, a multipart type ends at its
    // boundary and anything else at the server's close. Redirect bodies read to the close are
    // consumed uncounted, so they add no progress.
    if (chunked)
        WithReadUnit(0, [&] { ReadChunked(sink, cancel); });
    else if (length)
        WithReadUnit(*length, [&] { ReadKnownLength(sink, *length, cancel); });
    else if (reply_.MediaType().startsWith(QLatin1String("multipart/")))
        WithReadUnit(0, [&] { ReadMultipart(sink, cancel); });
    else
        WithReadUnit(0, [&] { ReadUntilClose(sink, use != BodyUse::DiscardRedirect, cancel); });
}

void HttpClient::ReadBodyAside(BodyUse use, const Cancellation &cancel)
{
    try {
        // With no sink, the body is read only to clear it off the connection.
        ReadBody(nullptr, use, cancel);
    } catch (const ConnectionClosedGracefully &) {
        // A body that ends by close is no failure here; the connection is closed so that it is not
        // reused.
        connection_->Close();
    } catch (...) {
        connection_->Close();
        throw;
    }
}

void HttpClient::ReadKnownLength(BodySink *sink, qint64 length, const Cancellation &cancel)
{
    if (sink)
        Presize(*sink, length);
    try {
        qint64 remaining = length;
        while (remaining > 0) {
            // The connection ending before the full length is treated as a cut-short body.
            if (connection_->Buffered().isEmpty() && !connection_->ReceiveMore(cancel))
                throw ConnectionClosedGracefully();
            const QByteArrayView piece =
                connection_->Buffered().first(std::min(connection_->Buffered().size(), remaining));
            if (sink)
                sink->Write(piece);
            remaining -= piece.size();
            // A counted Consume, which reports the piece as read progress through OnConsumed and
            // DoWork.
            connection_->Consume(piece.size());
        }
    } catch (...) {
        if (sink) {
            try {
                CutBackToPosition(*sink);
            } catch (...) {
                // The read's own failure is the one to report.
            }
        }
        throw;
    }
    if (sink)
        CutBackToPosition(*sink);
}

void HttpClient::ReadChunked(BodySink *sink, const Cancellation &cancel)
{
    const auto readLine = [this, &cancel] {
        std::optional<QByteArray> line = connection_->ReadLine(cancel);
        if (!line)
            throw ConnectionClosedGracefully();
        return *line;
    };
    // Each chunk goes through ReadKnownLength, so the sink is presized and trimmed per chunk; a
    // size of 0 ends the data and leads to the trailers.
    for (qint64 size = ChunkSize(readLine()); size != 0; size = ChunkSize(readLine())) {
        ReadKnownLength(sink, size, cancel);
        // The line end after the data; anything before it means the size was wrong.
        if (!readLine().isEmpty())
            throw ConnectionClosedGracefully();
    }
    for (QByteArray trailer = readLine(); !trailer.isEmpty(); trailer = readLine()) {
        // Trailer lines join the reply's header lines and share its MaxHeaderLines cap.
        reply_.lines << LineText(trailer);
        if (MaxHeaderLines > 0 && reply_.lines.size() > MaxHeaderLines)
            throw TransferError(QStringLiteral("Too many header lines."));
    }
}

void HttpClient::ReadMultipart(BodySink *sink, const Cancellation &cancel)
{
    const QByteArray terminator = "--" + reply_.Boundary().toLatin1() + "--";
    QByteArray tail; // the last bytes passed on, so a terminator split between receives is found
    for (;;) {
        if (connection_->Buffered().isEmpty() && !connection_->ReceiveMore(cancel))
            return;
        const QByteArrayView view = connection_->Buffered();
        QByteArray window = tail;
        window.append(view);
        const qsizetype found = window.indexOf(terminator);
        // Example: with a 3-byte tail and an 8-byte terminator found at index 1 of the window,
        // take = 1 + 8 - 3 = 6 bytes of the new view, ending exactly after the terminator.
        const qsizetype take = found >= 0 ? found + terminator.size() - tail.size() : view.size();
        if (sink)
            sink->Write(view.first(take));
        connection_->Consume(take);
        if (found >= 0) {
            // Drops the rest of the terminator's line; its result is ignored.
            connection_->ReadLine(cancel);
            return;
        }
        // Keeping one byte fewer than the terminator is enough to catch any split of it across
        // receives.
        tail = window.right(terminator.size() - 1);
    }
}

void HttpClient::ReadUntilClose(BodySink *sink, bool counted, const Cancellation &cancel)
{
    do {
        const QByteArrayView view = connection_->Buffered();
        // continue jumps to the loop test, so an empty buffer just leads to another receive.
        if (view.isEmpty())
            continue;
        if (sink)
            sink->Write(view);
        connection_->Consume(view.size(), counted);
    } while (connection_->ReceiveMore(cancel));
}
