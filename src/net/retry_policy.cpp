/*
 * Decides whether a failed download tries again and how long it waits before doing so.
 */
#include "retry_policy.h"

#include <algorithm>

std::optional<int> RetryPolicy::WaitBefore(int retry, qint64 silentMs) const
{
    if (retries >= 0 && retry > retries)
        return std::nullopt;
    if (stallLimitMs > 0 && silentMs >= stallLimitMs)
        return std::nullopt;
    // Retries count from 1; retry 3 with waits {1000, 5000} takes index min(2, 1) and so waits
    // 5000.
    int waitMs = waitsMs.isEmpty() ? 0 : waitsMs[std::min<qsizetype>(retry - 1, waitsMs.size() - 1)];
    if (stallLimitMs > 0)
        waitMs = static_cast<int>(std::min<qint64>(waitMs, stallLimitMs - silentMs));
    return waitMs;
}
