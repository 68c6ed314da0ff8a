#include "range_assembly.h"

#include "byte_sink.h"
#include "failure.h"

#include <algorithm>
#include <chrono>

namespace {

qint64 NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

RangeAssembly::RangeAssembly(ByteSink &sink, qint64 base, qint64 length, const QList<Interval> &done)
    : sink_(sink), base_(base), length_(length), lastByteMs_(NowMs())
{
    qint64 gapStart = 0;
    for (const auto &[first, end] : done) {
        if (first > gapStart)
            ranges_.push_back({gapStart, first, false});
        done_ += end - first;
        gapStart = end;
    }
    if (gapStart < length)
        ranges_.push_back({gapStart, length, false});
}

int RangeAssembly::Split(int count)
{
    const std::lock_guard<std::mutex> locked(lock_);
    const qint64 target = std::max<qint64>(1, (length_ - done_ + count - 1) / count);
    std::vector<Range> split;
    for (const Range &range : ranges_) {
        const qint64 size = range.end - range.next;
        const qint64 pieces = std::max<qint64>(1, (size + target - 1) / target);
        for (qint64 i = 0; i < pieces; ++i)
            split.push_back({range.next + size * i / pieces, range.next + size * (i + 1) / pieces, false});
    }
    ranges_ = std::move(split);
    return static_cast<int>(ranges_.size());
}

QList<RangeAssembly::Interval> RangeAssembly::DoneIntervals() const
{
    std::vector<Interval> left;
    {
        const std::lock_guard<std::mutex> locked(lock_);
        for (const Range &range : ranges_) {
            if (range.next < range.end)
                left.push_back({range.next, range.end});
        }
    }
    std::sort(left.begin(), left.end());
    QList<Interval> done;
    qint64 from = 0;
    for (const auto &[first, end] : left) {
        if (first > from)
            done.append({from, first});
        from = std::max(from, end);
    }
    if (from < length_)
        done.append({from, length_});
    return done;
}

std::optional<int> RangeAssembly::Claim(qint64 minimumSplit)
{
    const std::lock_guard<std::mutex> locked(lock_);
    std::optional<size_t> largest;
    for (size_t i = 0; i < ranges_.size(); ++i) {
        Range &range = ranges_[i];
        if (range.next >= range.end)
            continue;
        if (!range.owned) {
            range.owned = true;
            return static_cast<int>(i);
        }
        if (!largest || range.end - range.next > ranges_[*largest].end - ranges_[*largest].next)
            largest = i;
    }
    if (!largest)
        return std::nullopt;
    const Range victim = ranges_[*largest];
    const qint64 left = victim.end - victim.next;
    if (left < 2 * minimumSplit)
        return std::nullopt;
    const qint64 middle = victim.next + left / 2;
    ranges_[*largest].end = middle;
    ranges_.push_back({middle, victim.end, true});
    return static_cast<int>(ranges_.size() - 1);
}

void RangeAssembly::Release(int range)
{
    const std::lock_guard<std::mutex> locked(lock_);
    ranges_[static_cast<size_t>(range)].owned = false;
}

RangeAssembly::Span RangeAssembly::Left(int range) const
{
    const std::lock_guard<std::mutex> locked(lock_);
    const Range &r = ranges_[static_cast<size_t>(range)];
    return {r.next, r.end};
}

qint64 RangeAssembly::Write(int range, QByteArrayView bytes)
{
    const std::lock_guard<std::mutex> locked(lock_);
    Range &r = ranges_[static_cast<size_t>(range)];
    const qint64 fits = std::min<qint64>(bytes.size(), r.end - r.next);
    if (fits <= 0)
        return 0;
    sink_.Seek(base_ + r.next);
    sink_.Write(bytes.first(fits));
    r.next += fits;
    done_ += fits;
    lastByteMs_ = NowMs();
    return fits;
}

qint64 RangeAssembly::Done() const
{
    const std::lock_guard<std::mutex> locked(lock_);
    return done_;
}

qint64 RangeAssembly::SilentMs() const
{
    const std::lock_guard<std::mutex> locked(lock_);
    return NowMs() - lastByteMs_;
}

void RangeSink::Seek(qint64 position)
{
    if (position != written_)
        throw Failure(FailureKind::StreamError, QStringLiteral("A range is written in order"));
}

void RangeSink::Write(QByteArrayView bytes)
{
    const qint64 taken = assembly_.Write(range_, bytes);
    written_ += taken;
    size_ = std::max(size_, written_);
    if (taken < bytes.size())
        throw RangeFilled();
}
