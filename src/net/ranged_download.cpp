#include "ranged_download.h"

#include "disk_sync.h"
#include "failure.h"
#include "range_assembly.h"
#include "range_reply.h"
#include "sliced_wait.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// A range is split for an idle connection only when both halves are at least this long.
constexpr qint64 MinimumSplit = 1 << 20;

// A reply to a range request that is not that part of the body the first reply announced.
class NotThatRange : public TransferError {
public:
    explicit NotThatRange(const QString &why) : TransferError(why) {}
};

// How many pieces each connection fetches: the model is a request's cost (a round trip of one
// connection's time) against what the reader of the front must do once the body is complete
// (the pieces in flight, left / pieces each), whose sum is least at sqrt(left / (read x trip)).
// A round trip under a millisecond (a near server) counts as one.
qint64 PiecesPerConnection(const ResumingDownload &download, qint64 left, int connections,
                           std::optional<qint64> roundTripMs)
{
    if (!roundTripMs || download.FrontReadBytesPerMs <= 0)
        return 1;
    const qint64 trip = std::max<qint64>(*roundTripMs, 1);
    const double best = std::sqrt(double(left) / double(download.FrontReadBytesPerMs * trip));
    const qint64 most = left / (qint64(connections) * std::max<qint64>(1, download.MinimumPiece));
    return std::clamp<qint64>(std::llround(best), 1, std::max<qint64>(1, most));
}

class RangedDownload {
public:
    RangedDownload(const ResumingDownload &download, const ResumeRecord &from, ByteSink &sink)
        : download_(download), address_(from.address), validator_(from.validator), sink_(sink),
          descriptor_(sink.Descriptor()), base_(sink.Position()), assembly_(sink, base_, from.length, from.done)
    {
    }
    ~RangedDownload();

    bool Run(const Cancellation &cancel, std::optional<qint64> roundTripMs);

private:
    // The thread of connection `number` (from 1): ranges until none is left.
    void Work(int number);
    // False when the connection is given up and the range left to the others.
    bool Fetch(int number, HttpClient &client, int range, bool &broughtBytes);
    void CheckRangeReply(const ReplyHead &reply, qint64 first) const;
    bool GiveUpConnection(int number, int range, const TransferError &error);
    void ChangeActive(int change);
    // Runs the event on the calling thread of Run, in the order posted.
    void Post(std::function<void()> event);
    void Log(int number, const QString &line);
    void Finish(std::exception_ptr failure, const QString &fallBack = {});
    void StopAndJoin();
    // Flushes the bytes written to disk, then writes the record that counts them.
    void Checkpoint();

    const ResumingDownload &download_;
    const QString address_;
    const QString validator_;
    ByteSink &sink_;
    const int descriptor_; // of the sink's file, taken before the connections write to it
    const qint64 base_;
    RangeAssembly assembly_;
    HttpClient sender_; // the sender the callbacks name: it stands for all the connections
    Cancellation stop_;
    std::vector<std::thread> threads_;
    std::atomic<int> retries_ = 0; // of all the connections

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> events_;
    int active_ = 0;   // connections that may still take a range
    int finished_ = 0; // threads that ended
    std::exception_ptr failure_;
    QString fallBack_; // why the body must start over on one connection
};

RangedDownload::~RangedDownload()
{
    StopAndJoin();
}

void RangedDownload::StopAndJoin()
{
    stop_.Cancel();
    for (std::thread &thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
}

bool RangedDownload::Run(const Cancellation &cancel, std::optional<qint64> roundTripMs)
{
    const qint64 length = assembly_.Length();
    // Told first, so that a body that will not fit is refused before anything is written.
    if (download_.OnWorkBegin)
        download_.OnWorkBegin(sender_, wmRead, length);
    sink_.SetSize(base_ + length);
    // A resumed body with little left gains nothing from more connections.
    const qint64 left = length - assembly_.Done();
    const int connections = left >= download_.SplitThreshold ? std::max(1, download_.Connections) : 1;
    const qint64 pieces = connections * PiecesPerConnection(download_, left, connections, roundTripMs);
    const int ranges = assembly_.Split(static_cast<int>(pieces));
    LogLine(download_.Log,
            QStringLiteral("%1 bytes in %2 ranges over %3 connections").arg(left).arg(ranges).arg(connections));
    active_ = connections;
    for (int number = 1; number <= connections; ++number)
        threads_.emplace_back([this, number] { Work(number); });

    qint64 shown = -1;
    QElapsedTimer sinceCheckpoint; // none yet: the first bytes make one
    for (bool ended = false; !ended;) {
        std::vector<std::function<void()>> events;
        {
            std::unique_lock<std::mutex> locked(lock_);
            wake_.wait_for(locked, std::chrono::milliseconds(WaitSliceMs), [this] {
                return !events_.empty() || finished_ == static_cast<int>(threads_.size());
            });
            events.swap(events_);
            ended = finished_ == static_cast<int>(threads_.size());
        }
        try {
            for (const std::function<void()> &event : events)
                event();
            cancel.ThrowIfCancelled();
            const qint64 done = assembly_.Done();
            if (done != shown && download_.OnWork)
                download_.OnWork(sender_, wmRead, done);
            shown = done;
            const bool due =
                !sinceCheckpoint.isValid() || sinceCheckpoint.hasExpired(download_.RecordEveryMs);
            if (!download_.RecordPath.isEmpty() && done > 0 && due) {
                Checkpoint();
                sinceCheckpoint.start();
            }
        } catch (...) {
            StopAndJoin();
            throw;
        }
    }
    StopAndJoin();
    if (!fallBack_.isEmpty() || (!failure_ && !assembly_.Complete())) {
        LogLine(download_.Log, QStringLiteral("starting over: ") +
                                   (fallBack_.isEmpty() ? QStringLiteral("ranges were left") : fallBack_));
        RemoveResumeRecord(download_.RecordPath);
        return false;
    }
    if (failure_)
        std::rethrow_exception(failure_);
    RemoveResumeRecord(download_.RecordPath);
    if (download_.OnWorkEnd)
        download_.OnWorkEnd(sender_, wmRead);
    return true;
}

void RangedDownload::Checkpoint()
{
    // The connections go on writing through the sink, which is no thread's to share: the file is
    // synced by its descriptor, and every byte counted was handed to the system by its write.
    const QList<RangeAssembly::Interval> done = assembly_.DoneIntervals();
    if (descriptor_ >= 0 && !SyncDescriptorToDisk(descriptor_))
        throw Failure(FailureKind::WriteError, QStringLiteral("Stream write error: the download could not be "
                                                              "written out to the disk"));
    WriteResumeRecord(download_.RecordPath, {address_, validator_, assembly_.Length(), done});
}

void RangedDownload::Work(int number)
{
    HttpClient client; // kept from range to range, so that its connection is kept too
    client.HandleRedirects = download_.HandleRedirects;
    client.Log = [this, number](const QString &line) { Log(number, line); };
    if (download_.OnRequestHead)
        client.OnRequestHead = [this](HttpClient &, const QByteArray &head) {
            Post([this, head] { download_.OnRequestHead(sender_, head); });
        };
    bool broughtBytes = false; // until then a refusal means the server wants fewer connections
    try {
        for (;;) {
            std::optional<int> range = assembly_.Claim(MinimumSplit);
            if (!range) {
                ChangeActive(-1);
                // A connection given up just now left its range to this one.
                range = assembly_.Claim(MinimumSplit);
                if (!range)
                    break;
                ChangeActive(+1);
            }
            if (!Fetch(number, client, *range, broughtBytes)) {
                Finish(nullptr);
                return;
            }
        }
        client.Disconnect();
        Log(number, QStringLiteral("closed, no range left"));
        Finish(nullptr);
    } catch (const NotThatRange &error) {
        Finish(nullptr, error.Message());
    } catch (...) {
        Finish(std::current_exception());
    }
}

bool RangedDownload::Fetch(int number, HttpClient &client, int range, bool &broughtBytes)
{
    for (int failures = 0;;) {
        const RangeAssembly::Span span = assembly_.Left(range);
        if (span.next >= span.end)
            return true;
        client.ExtraHeaders = {QStringLiteral("Range: bytes=%1-%2").arg(span.next).arg(span.end - 1),
                               QStringLiteral("If-Range: ") + validator_};
        client.OnReplyHead = [this, &span](HttpClient &, const ReplyHead &reply) {
            CheckRangeReply(reply, span.next);
        };
        Log(number, QStringLiteral("bytes %1-%2").arg(span.next).arg(span.end - 1));
        RangeSink sink(assembly_, range);
        try {
            client.Get(address_, sink, stop_);
            const RangeAssembly::Span left = assembly_.Left(range);
            if (left.next < left.end)
                throw TransferError::NetworkFault(
                    QStringLiteral("The reply ended at byte %1 of its range").arg(left.next));
            return true;
        } catch (const RangeSink::RangeFilled &) {
            // Another connection took over the rest of the range.
            client.Disconnect();
            return true;
        } catch (const NotThatRange &) {
            throw;
        } catch (const TransferError &error) {
            if (sink.Position() > 0) {
                broughtBytes = true;
                failures = 0;
            }
            if (!broughtBytes && GiveUpConnection(number, range, error))
                return false;
            ++failures;
            const std::optional<int> waitMs =
                WorthRetrying(error) ? download_.Policy().WaitBefore(failures, assembly_.SilentMs())
                                     : std::nullopt;
            if (!waitMs)
                throw;
            const int retry = ++retries_;
            Log(number, RetryLine(retry, *waitMs, error.Message()));
            if (download_.OnRetry)
                Post([this, retry, reason = error.Message(), waitMs = *waitMs] {
                    download_.OnRetry(retry, reason, waitMs);
                });
            SleepInSlices(QDeadlineTimer(*waitMs), stop_);
        }
    }
}

void RangedDownload::CheckRangeReply(const ReplyHead &reply, qint64 first) const
{
    const int status = reply.StatusCode();
    if (status == 416 || (status >= 200 && status <= 299 && status != 206))
        throw NotThatRange(QStringLiteral("a range was answered with: ") + reply.statusLine);
    if (status != 206)
        return; // a redirect, or a failure the client raises
    const std::optional<ContentRange> range = ContentRangeOf(reply);
    if (!range || range->first != first || range->length != assembly_.Length())
        throw NotThatRange(QStringLiteral("bytes %1-… of %2 were answered with Content-Range: %3")
                               .arg(first)
                               .arg(assembly_.Length())
                               .arg(reply.Header(u"Content-Range")));
    if (StrongValidator(reply) != validator_)
        throw NotThatRange(
            QStringLiteral("the validator changed from %1 to %2").arg(validator_, StrongValidator(reply)));
}

bool RangedDownload::GiveUpConnection(int number, int range, const TransferError &error)
{
    int left = 0;
    {
        const std::lock_guard<std::mutex> locked(lock_);
        // The last connection is never given up: it fetches what the others left. Released
        // under the lock, so that a connection running out of ranges sees it (Work).
        if (active_ <= 1)
            return false;
        left = --active_;
        assembly_.Release(range);
    }
    Log(number, QStringLiteral("given up (%1 go on) after: %2").arg(left).arg(error.Message()));
    return true;
}

void RangedDownload::ChangeActive(int change)
{
    const std::lock_guard<std::mutex> locked(lock_);
    active_ += change;
}

void RangedDownload::Post(std::function<void()> event)
{
    const std::lock_guard<std::mutex> locked(lock_);
    events_.push_back(std::move(event));
    wake_.notify_one();
}

void RangedDownload::Log(int number, const QString &line)
{
    if (download_.Log)
        Post([this, line = QStringLiteral("connection %1: %2").arg(number).arg(line)] {
            download_.Log(line);
        });
}

void RangedDownload::Finish(std::exception_ptr failure, const QString &fallBack)
{
    const std::lock_guard<std::mutex> locked(lock_);
    // The first failure or mismatch stops the others; what they make of that is no news.
    if ((failure || !fallBack.isEmpty()) && !failure_ && fallBack_.isEmpty()) {
        failure_ = failure;
        fallBack_ = fallBack;
        stop_.Cancel();
    }
    ++finished_;
    wake_.notify_one();
}

} // namespace

bool DownloadInRanges(const ResumingDownload &download, const ResumeRecord &from, ByteSink &sink,
                      const Cancellation &cancel, std::optional<qint64> roundTripMs)
{
    return RangedDownload(download, from, sink).Run(cancel, roundTripMs);
}
