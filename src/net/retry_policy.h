#pragma once

#include <QList>
#include <optional>

// When a failed try of a download is made again, and when the download gives up. The count
// is of failures in a row: a try that brought bytes starts it again, so a long download
// survives any number of dropped connections as long as bytes keep coming.
struct RetryPolicy {
    int retries = 0;      // failures in a row that are tried again; below 0: no cap
    QList<int> waitsMs;   // before retry 1, 2, ...; the last one repeats
    int stallLimitMs = 0; // above 0: no retry once that long went by without a byte

    // The wait before retry number `retry` (from 1) when the last byte came silentMs ago,
    // cut to what the stall limit leaves; none when the download gives up.
    std::optional<int> WaitBefore(int retry, qint64 silentMs) const;
};
