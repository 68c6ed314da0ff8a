#include "download_progress.h"

#include "progress_display.h"

void DownloadProgress::Begin(qint64 total)
{
    const std::lock_guard<std::mutex> locked(lock_);
    ++reported_.begins;
    reported_.total = total;
    reported_.done = -1;
}

void DownloadProgress::Work(qint64 done)
{
    const std::lock_guard<std::mutex> locked(lock_);
    reported_.done = done;
}

void DownloadProgress::Reconnect(int number)
{
    const std::lock_guard<std::mutex> locked(lock_);
    reported_.reconnects = number;
}

void DownloadProgress::ShowOn(ProgressDisplay &display)
{
    State now;
    {
        const std::lock_guard<std::mutex> locked(lock_);
        now = reported_;
    }
    if (now.begins != shown_.begins)
        display.onWorkBegin(now.total);
    if (now.done >= 0 && (now.begins != shown_.begins || now.done != shown_.done))
        display.onWork(now.done);
    // A reconnect shows until the next start of a transfer clears it.
    if (now.reconnects != shown_.reconnects && now.begins == shown_.begins)
        display.onReconnect(now.reconnects);
    shown_ = now;
}
