/*
 * The worker thread updates a locked snapshot; the window thread copies it under the lock and
 * passes the display only what changed since its last call.
 */
#include "download_progress.h"

#include "progress_display.h"

void DownloadProgress::Begin(qint64 total)
{
    const std::lock_guard<std::mutex> locked(lock_);
    ++reported_.begins;
    reported_.total = total;
    reported_.done = -1;
    reported_.reconnect = 0;
}

void DownloadProgress::Work(qint64 done)
{
    const std::lock_guard<std::mutex> locked(lock_);
    reported_.done = done;
}

void DownloadProgress::Reconnect(int number)
{
    const std::lock_guard<std::mutex> locked(lock_);
    reported_.reconnect = number;
}

void DownloadProgress::ShowOn(ProgressDisplay &display)
{
    State now;
    {
        const std::lock_guard<std::mutex> locked(lock_);
        now = reported_;
    }
    // Comparing begin counts catches a new transfer even when several began between calls, and it
    // forces done and reconnect to be shown again for it.
    const bool newTransfer = now.begins != shown_.begins;
    if (newTransfer)
        display.onWorkBegin(now.total);
    if (now.done >= 0 && (newTransfer || now.done != shown_.done))
        display.onWork(now.done);
    // Shown last: it came after the transfer's progress, and stays until the next try begins.
    if (now.reconnect != 0 && (newTransfer || now.reconnect != shown_.reconnect))
        display.onReconnect(now.reconnect);
    shown_ = now;
}
