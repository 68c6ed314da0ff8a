/*
 * Sleeps toward a deadline in short slices, checking cancellation before and after each.
 */
#include "sliced_wait.h"

#include <QThread>
#include <algorithm>

int SliceOf(const QDeadlineTimer &deadline, int sliceMs)
{
    if (deadline.isForever())
        return sliceMs;
    // E.g. 25 ms left with a 40 ms slice returns 25; an overdue deadline returns 0.
    return static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, sliceMs));
}

void SleepInSlices(QDeadlineTimer deadline, const Cancellation &cancel)
{
    cancel.ThrowIfCancelled();
    while (!deadline.hasExpired()) {
        QThread::msleep(static_cast<unsigned long>(SliceOf(deadline)));
        cancel.ThrowIfCancelled();
    }
}
