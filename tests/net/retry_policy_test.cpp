// When a failed download is tried again, and when it gives up.
#include "resuming_download.h"

#include <gtest/gtest.h>

namespace {

// The installer's policy: the download's default waits, no cap on failures in a row, and two
// minutes without a byte.
RetryPolicy InstallerPolicy()
{
    RetryPolicy policy = ResumingDownload().Policy();
    policy.retries = -1;
    policy.stallLimitMs = 120000;
    return policy;
}

TEST(RetryPolicy, WaitsGrowToACeilingAndEndAfterTwoMinutesWithoutAByte)
{
    const struct {
        int retry;
        qint64 silentMs;
        std::optional<int> wait;
    } cases[] = {
        {1, 0, 1000},       {2, 1000, 2000},   {3, 3000, 4000},           {4, 7000, 8000},
        {5, 15000, 15000},  {6, 30000, 30000}, {7, 60000, 30000},         {40, 60000, 30000},
        {8, 100000, 20000}, {8, 119999, 1},    {8, 120000, std::nullopt},
    };
    const RetryPolicy policy = InstallerPolicy();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "retry " << c.retry << " after " << c.silentMs << " ms");
        EXPECT_EQ(policy.WaitBefore(c.retry, c.silentMs), c.wait);
    }
}

// A server that fails every try at once: the waits alone add up to the stall limit.
TEST(RetryPolicy, ADeadServerEndsTheDownloadAtTheStallLimit)
{
    const RetryPolicy policy = InstallerPolicy();
    qint64 silentMs = 0;
    int retry = 1;
    bool survivedAMinute = false;
    while (const std::optional<int> wait = policy.WaitBefore(retry, silentMs)) {
        silentMs += *wait;
        ++retry;
        survivedAMinute |= silentMs >= 60000;
    }
    EXPECT_TRUE(survivedAMinute);
    EXPECT_EQ(silentMs, 120000);
    EXPECT_EQ(retry - 1, 8); // 1 + 2 + 4 + 8 + 15 + 30 + 30 + 30 s
}

TEST(RetryPolicy, ACapCountsFailuresInARow)
{
    RetryPolicy policy = ResumingDownload().Policy();
    policy.retries = 2;
    EXPECT_EQ(policy.WaitBefore(2, 0), 2000);
    EXPECT_EQ(policy.WaitBefore(3, 0), std::nullopt);
}

} // namespace
