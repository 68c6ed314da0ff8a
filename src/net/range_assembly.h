#pragma once

#include "body_sink.h"

#include <QByteArrayView>
#include <QList>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class ByteSink;

// A body of known length written by several connections at once into one sink, each
// connection owning a range of it. The sink is written under the assembly's lock only, each
// byte at its place, so the connections need no order among them. Thread-safe.
class RangeAssembly {
public:
    using Interval = std::pair<qint64, qint64>; // [first, end)

    // The body's byte at offset i goes to the sink at base + i; the done intervals are on
    // disk already (in order, apart).
    RangeAssembly(ByteSink &sink, qint64 base, qint64 length, const QList<Interval> &done = {});

    // Cuts what is left into about `count` ranges of about the same size (nothing owned yet),
    // in the order of their place in the body; returns how many it made.
    int Split(int count);
    // A range for a connection to fetch: one that nobody owns, else the upper half of the
    // owned range with the most left when that is at least twice minimumSplit (so that a slow
    // connection does not hold the end of the body back). None when there is nothing to take.
    std::optional<int> Claim(qint64 minimumSplit);
    // The owner gives the range up; another connection may claim what is left of it.
    void Release(int range);

    // The bytes of the range still to come: [next, end).
    struct Span {
        qint64 next = 0;
        qint64 end = 0;
    };
    Span Left(int range) const;
    // Writes bytes at the range's next byte, as many as fit before its end (which a split
    // may have moved since they were asked for); returns that count.
    qint64 Write(int range, QByteArrayView bytes);

    // The intervals of the body written, in order, apart.
    QList<Interval> DoneIntervals() const;
    qint64 Length() const { return length_; }
    qint64 Done() const;
    bool Complete() const { return Done() == length_; }
    // Milliseconds since the last byte was written (or since the assembly began).
    qint64 SilentMs() const;

private:
    struct Range {
        qint64 next;
        qint64 end;
        bool owned;
    };

    mutable std::mutex lock_;
    ByteSink &sink_;
    const qint64 base_;
    const qint64 length_;
    std::vector<Range> ranges_;
    qint64 done_ = 0;
    qint64 lastByteMs_;
};

// One try's sink for a range of an assembly: the client writes the reply's body from the
// range's next byte on. Bytes past the range's end raise RangeFilled, which ends the try (and
// its connection) with the range complete.
class RangeSink : public BodySink {
public:
    struct RangeFilled {};

    RangeSink(RangeAssembly &assembly, int range) : assembly_(assembly), range_(range) {}

    qint64 Position() const override { return written_; }
    qint64 Size() const override { return size_; }
    void Seek(qint64 position) override;
    void SetSize(qint64 size) override { size_ = size; }
    void Write(QByteArrayView bytes) override;

private:
    RangeAssembly &assembly_;
    const int range_;
    qint64 written_ = 0;
    qint64 size_ = 0;
};
