// The ranges of a body that several connections write: a connection that runs out takes over
// the upper half of the largest range left, and no byte is written twice or left out.
#include "byte_sink.h"
#include "pattern_body.h"
#include "range_assembly.h"

#include <QBuffer>
#include <gtest/gtest.h>

namespace {

TEST(RangeAssembly, AnIdleConnectionTakesOverHalfOfTheLargestRangeLeft)
{
    constexpr qint64 Mebibyte = 1 << 20;
    const QByteArray body = Pattern(8 * Mebibyte + 3, 'k');
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    sink.SetSize(body.size());
    RangeAssembly assembly(sink, 0, body.size());
    assembly.Split(2);
    const int slow = *assembly.Claim(Mebibyte), fast = *assembly.Claim(Mebibyte);
    const RangeAssembly::Span slowSpan = assembly.Left(slow), fastSpan = assembly.Left(fast);
    EXPECT_EQ(assembly.Write(fast, body.mid(fastSpan.next, fastSpan.end - fastSpan.next)),
              fastSpan.end - fastSpan.next);
    EXPECT_EQ(assembly.Write(slow, body.mid(slowSpan.next, Mebibyte)), Mebibyte);

    // The slow range has 3 MiB left: the fast connection takes its upper half.
    const std::optional<int> taken = assembly.Claim(Mebibyte);
    ASSERT_TRUE(taken);
    const qint64 middle = slowSpan.next + Mebibyte + (slowSpan.end - slowSpan.next - Mebibyte) / 2;
    EXPECT_EQ(assembly.Left(*taken).next, middle);
    EXPECT_EQ(assembly.Left(*taken).end, slowSpan.end);
    EXPECT_EQ(assembly.Left(slow).end, middle);
    // The slow connection's reply goes on past the new end: only the bytes before it are written.
    const qint64 slowNext = assembly.Left(slow).next;
    EXPECT_EQ(assembly.Write(slow, body.mid(slowNext, slowSpan.end - slowNext)), middle - slowNext);
    EXPECT_EQ(assembly.Write(*taken, body.mid(middle, slowSpan.end - middle)), slowSpan.end - middle);

    EXPECT_TRUE(assembly.Complete());
    EXPECT_EQ(assembly.Done(), body.size());
    EXPECT_TRUE(buffer.data() == body);
    EXPECT_EQ(assembly.DoneIntervals(), (QList<RangeAssembly::Interval>{{0, body.size()}}));
    EXPECT_FALSE(assembly.Claim(Mebibyte));
}

TEST(RangeAssembly, SplitsOnlyWhatIsLeftAndLeavesSmallRangesWhole)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ByteSink sink(buffer);
    RangeAssembly assembly(sink, 0, 1000, {{0, 100}, {600, 700}});
    EXPECT_EQ(assembly.Done(), 200);
    assembly.Split(4);
    QList<RangeAssembly::Interval> claimed;
    while (const std::optional<int> range = assembly.Claim(1000))
        claimed << RangeAssembly::Interval{assembly.Left(*range).next, assembly.Left(*range).end};
    // 800 bytes left over 4 connections: pieces of at most 200 within each gap.
    EXPECT_EQ(claimed,
              (QList<RangeAssembly::Interval>{{100, 266}, {266, 433}, {433, 600}, {700, 850}, {850, 1000}}));
}

} // namespace
