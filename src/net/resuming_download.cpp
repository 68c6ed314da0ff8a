/*
 * Runs a download over one connection with retries and resumption, and hands the body to the
 * ranged download when a saved record or a first reply allows it. Get first tries a usable record,
 * then one connection; when that connection ends with a split offer it calls DownloadInRanges.
 * Whenever the ranged download refuses a reply, Get rewinds the sink to where it began and fetches
 * over one connection without splitting. GetOnOneConnection loops over tries, keeping the
 * validator and length of the reply that began the written bytes and checkpointing the record as
 * bytes come. For each failure it decides whether to move to the next address, start over, wait
 * and retry, or rethrow.
 */
#include "resuming_download.h"

#include "range_reply.h"
#include "ranged_download.h"
#include "sliced_wait.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace {

// A reply that cannot continue the bytes written: the next try starts over at once.
class StartOver : public TransferError {
public:
    // Thrown from the head callback so that it leaves the client's Get. It skips the retry wait
    // but still counts as a failure, so the policy can end the download.
    explicit StartOver(const QString &why) : TransferError(why) {}
};

// A first reply that lets the body be fetched in ranges; its body is left unread.
struct SplitOffer {
    // Thrown by value out of the head callback; it is no TransferError, so only its own catch in
    // GetOnOneConnection takes it.
    ReplyHead reply;
    qint64 roundTripMs;
};

} // namespace

QString RetryLine(int retry, int waitMs, const QString &reason)
{
    return QStringLiteral("retry %1 in %2 ms after: %3").arg(retry).arg(waitMs).arg(reason);
}

bool WorthRetrying(const TransferError &error)
{
    // Statuses that suggest trying later; any other status fails at once unless the error is a
    // network fault.
    static const int later[] = {408, 429, 500, 502, 503, 504};
    return error.IsNetworkFault() ||
           std::find(std::begin(later), std::end(later), error.StatusCode()) != std::end(later);
}

void ResumingDownload::Get(const QString &address, ByteSink &sink, const Cancellation &cancel)
{
    Get(QStringList{address}, sink, cancel);
}

void ResumingDownload::Get(const QStringList &addresses, ByteSink &sink, const Cancellation &cancel)
{
    // The body begins here; each fall-back to one connection cuts the sink back to this point, so
    // bytes of an abandoned attempt never stay.
    const qint64 start = sink.Position();
    const auto served = [&](const QString &address) {
        if (addresses.size() > 1)
            LogLine(Log, QStringLiteral("the body came from ") + address);
    };
    if (const std::optional<ResumeRecord> record = UsableRecord(addresses, sink)) {
        LogLine(Log, QStringLiteral("going on from the record: %1 of %2 bytes on disk")
                         .arg(record->DoneBytes())
                         .arg(record->length));
        // No round trip is given, so a body resumed from a record goes in one range per
        // connection.
        if (DownloadInRanges(*this, *record, sink, cancel, std::nullopt))
            return served(record->address);
        sink.SetSize(start);
        sink.Seek(start);
    }
    // A split is asked for only when more than one connection is configured.
    const OneConnectionEnd end = GetOnOneConnection(addresses, sink, cancel, Connections > 1);
    if (!end.splitOffer)
        return served(end.address);
    const ReplyHead &offer = *end.splitOffer;
    // An empty done list: nothing of this body is on disk yet.
    if (DownloadInRanges(*this, {end.address, RangeValidator(offer), offer.ContentLength().value_or(0), {}},
                         sink, cancel, end.roundTripMs))
        return served(end.address);
    sink.SetSize(start);
    sink.Seek(start);
    // The second fall-back may not split, so the body is fetched whole on one connection.
    served(GetOnOneConnection(addresses, sink, cancel, false).address);
}

std::optional<ResumeRecord> ResumingDownload::UsableRecord(const QStringList &addresses,
                                                           const ByteSink &sink) const
{
    // With no path or no file there is nothing to resume and nothing is removed.
    if (RecordPath.isEmpty() || !QFileInfo::exists(RecordPath))
        return std::nullopt;
    std::optional<ResumeRecord> record = ReadResumeRecord(RecordPath);
    // The sink must hold, past its position, at least the bytes up to the last interval's end;
    // otherwise the record claims bytes that are not there.
    QString refusal;
    if (!record)
        refusal = QStringLiteral("it cannot be read");
    else if (!addresses.contains(record->address))
        refusal = QStringLiteral("it is of another address");
    else if (!record->done.isEmpty() && sink.Size() - sink.Position() < record->done.last().second)
        refusal = QStringLiteral("the file is shorter than it says");
    if (refusal.isEmpty())
        return record;
    LogLine(Log,
            QStringLiteral("starting over: the record of the partial download is of no use: ") + refusal);
    // A refused record is deleted, so a later run does not try it again.
    RemoveResumeRecord(RecordPath);
    return std::nullopt;
}

ResumingDownload::OneConnectionEnd ResumingDownload::GetOnOneConnection(const QStringList &addresses,
                                                                        ByteSink &sink,
                                                                        const Cancellation &cancel,
                                                                        bool splitAllowed)
{
    qsizetype current = 0; // the address tried
    const RetryPolicy policy = Policy();
    const qint64 start = sink.Position();
    QString validator;                            // empty when the bytes written cannot be resumed
    qint64 length = -1;                           // of the whole body, once a reply told
    QElapsedTimer sinceLastByte, sinceCheckpoint; // no checkpoint yet: the first bytes make one
    sinceLastByte.start();
    // What is on disk of a body that a later try, or run, can go on from.
    const auto checkpoint = [&](qint64 done) {
        // Only with a record path, a validator and a known positive length; after the first
        // checkpoint, at most one every RecordEveryMs.
        if (RecordPath.isEmpty() || validator.isEmpty() || length <= 0 ||
            (sinceCheckpoint.isValid() && !sinceCheckpoint.hasExpired(RecordEveryMs)))
            return;
        // The sync comes first, so the record never counts bytes that are not yet on disk.
        sink.SyncToDisk();
        // One interval [0, done), because on one connection the sink holds a prefix of the body.
        WriteResumeRecord(RecordPath, {addresses[current], validator, length, {{0, done}}});
        sinceCheckpoint.start();
    };
    int retries = 0; // of this download, for the log and the reconnect line
    // failures counts failed tries in a row for the policy.
    for (int failures = 0;;) {
        const qint64 have = sink.Size() - start;
        // Resuming also needs the validator of the reply that began those bytes; clearing it
        // forces the next pass to start over.
        const bool resuming = have > 0 && !validator.isEmpty();
        if (resuming) {
            sink.Seek(start + have);
            LogLine(Log, QStringLiteral("resuming at byte %1").arg(have));
        } else {
            RemoveResumeRecord(RecordPath);
            sink.SetSize(start);
            sink.Seek(start);
        }

        HttpClient client;
        client.HandleRedirects = HandleRedirects;
        QElapsedTimer asked; // since the last request went out
        // asked measures from the latest request head, redirects included, to the reply head; that
        // is the round trip given with a split offer.
        client.OnRequestHead = [&](HttpClient &sender, const QByteArray &head) {
            asked.start();
            if (OnRequestHead)
                OnRequestHead(sender, head);
        };
        client.Log = Log;
        if (resuming)
            client.ExtraHeaders = {QStringLiteral("Range: bytes=%1-").arg(have),
                                   QStringLiteral("If-Range: ") + validator};
        qint64 offset = 0;      // bytes of the body before the ones this reply carries
        bool bodyReply = false; // the reply carries the body, not a redirect's or an error's
        bool brought = false;   // bytes of the body came in this try
        client.OnReplyHead = [&](HttpClient &, const ReplyHead &reply) {
            const int status = reply.StatusCode();
            // Reset on each head, because a redirect's head comes before the body's.
            offset = 0;
            bodyReply = status >= 200 && status <= 299;
            if (!bodyReply)
                return;
            if (status == 206) {
                const std::optional<ContentRange> range = ContentRangeOf(reply);
                // A 206 must start exactly at have: with have 5000 it needs a Content-Range
                // beginning at 5000. Anything else, or a 206 to a request without Range, throws
                // StartOver.
                if (!resuming || !range || range->first != have)
                    throw StartOver(QStringLiteral("Content-Range does not continue at byte %1: %2")
                                        .arg(have)
                                        .arg(reply.Header(u"Content-Range")));
                // Progress then counts from have: a count of 100 reports 5100.
                offset = have;
                length = range->length;
                return;
            }
            // A split needs a known length of at least SplitThreshold, no chunking and a validator
            // for If-Range; the throw leaves the body unread.
            if (splitAllowed && !reply.Chunked() && reply.ContentLength().value_or(0) >= SplitThreshold &&
                !RangeValidator(reply).isEmpty())
                throw SplitOffer{reply, asked.elapsed()};
            // A 200 to a ranged request resends the whole body, so what was written is dropped.
            if (resuming) {
                LogLine(Log, QStringLiteral("the whole body again"));
                RemoveResumeRecord(RecordPath);
                sink.SetSize(start);
                sink.Seek(start);
            }
            validator = RangeValidator(reply);
            // A chunked body or no Content-Length gives -1, which stops checkpoints.
            length = reply.Chunked() ? -1 : reply.ContentLength().value_or(-1);
        };
        client.OnWorkBegin = [&](HttpClient &sender, TWorkMode mode, qint64 max) {
            if (OnWorkBegin)
                OnWorkBegin(sender, mode, max > 0 ? max + offset : 0);
        };
        client.OnWork = [&](HttpClient &sender, TWorkMode mode, qint64 count) {
            if (bodyReply && count > 0) {
                brought = true;
                sinceLastByte.start();
                checkpoint(count + offset);
            }
            if (OnWork)
                OnWork(sender, mode, count + offset);
        };
        client.OnWorkEnd = OnWorkEnd;

        try {
            client.Get(addresses[current], sink, cancel);
            client.Disconnect();
            RemoveResumeRecord(RecordPath);
            return {addresses[current], std::nullopt};
        } catch (const SplitOffer &offer) {
            return {addresses[current], offer.reply, offer.roundTripMs};
        } catch (const TransferError &error) {
            // A try that brought nothing goes to the next address at once; the bytes of one
            // host are never continued with another's.
            if (!brought && current + 1 < addresses.size()) {
                ++current;
                LogLine(Log, QStringLiteral("trying the next address, %1, after: %2")
                                 .arg(addresses[current], error.Message()));
                validator.clear();
                continue;
            }
            // A try that brought nothing on the last address means every address failed in this
            // round.
            if (!brought)
                current = 0; // every address failed: the next round begins with the first
            if (brought)
                failures = 0;
            ++failures;
            // A 416 to a ranged request means the range no longer fits the body, so the body
            // starts over.
            const bool startOver =
                dynamic_cast<const StartOver *>(&error) || (resuming && error.StatusCode() == 416);
            if (!startOver && !WorthRetrying(error))
                throw;
            // The policy gets the failures in a row and the time since the last byte; none means
            // give up with this failure.
            const std::optional<int> waitMs = policy.WaitBefore(failures, sinceLastByte.elapsed());
            if (!waitMs)
                throw;
            if (startOver) {
                if (error.StatusCode() != 416)
                    LogLine(Log, error.Message());
                // The next pass truncates the sink and asks for the whole body, with no wait.
                validator.clear();
                continue;
            }
            ++retries;
            LogLine(Log, RetryLine(retries, *waitMs, error.Message()));
            if (OnRetry)
                OnRetry(retries, error.Message(), *waitMs);
            // The wait is taken in slices, so a cancellation ends it early.
            SleepInSlices(QDeadlineTimer(*waitMs), cancel);
        }
    }
}
