#pragma once

#include <QString>
#include <functional>

// A caller's log of its transfers, for customer service: the client notes every request's
// address (never its credentials or cookies) and every reply's status line. Empty: none.
using TransferLog = std::function<void(const QString &line)>;

inline void LogLine(const TransferLog &log, const QString &line)
{
    if (log)
        log(line);
}
