// The Content-Range header a ranged reply must carry, read as RFC 9110 14.4 writes it.
#include "range_reply.h"

#include <gtest/gtest.h>

namespace {

struct ContentRangeCase {
    const char *value;
    qint64 first, last, length; // first -1: refused
};

TEST(ContentRangeOf, ReadsTheRangeOrRefusesIt)
{
    const ContentRangeCase cases[] = {
        {"bytes 0-99/100", 0, 99, 100},
        {"BYTES 5-5/6", 5, 5, 6},
        {"bytes   10-19/*", 10, 19, -1},
        {"bytes 0-0/1", 0, 0, 1},
        {"bytes 0-9223372036854775806/9223372036854775807", 0, 9223372036854775806, 9223372036854775807},
        {"bytes 0-9223372036854775808/*", -1, 0, 0}, // past 64 bits
        {"bytes 0-99/99", -1, 0, 0},                               // past the length
        {"bytes 10-9/100", -1, 0, 0},                              // backwards
        {"bytes */100", -1, 0, 0},
        {"bytes -5/100", -1, 0, 0},
        {"bytes 0-99", -1, 0, 0},
        {"items 0-99/100", -1, 0, 0},
        {"bytes0-99/100", -1, 0, 0},
        {"bytes +1-99/100", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const ContentRangeCase &c : cases) {
        SCOPED_TRACE(c.value);
        ReplyHead reply;
        reply.statusLine = QStringLiteral("HTTP/1.1 206 Partial Content");
        reply.lines = {QStringLiteral("Content-Range: ") + QLatin1String(c.value)};
        const std::optional<ContentRange> range = ContentRangeOf(reply);
        if (c.first < 0) {
            EXPECT_FALSE(range);
            continue;
        }
        ASSERT_TRUE(range);
        EXPECT_EQ(range->first, c.first);
        EXPECT_EQ(range->last, c.last);
        EXPECT_EQ(range->length, c.length);
    }
}

} // namespace
