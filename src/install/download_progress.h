#pragma once

#include <QtGlobal>
#include <mutex>

class ProgressDisplay;

// The download's progress as its client reports it on the worker thread, passed to the window's
// thread, which shows it at its own pace: the latest of each, and every start of a transfer
// (a redirect's body, the archive's, a resumed try's), so that the bar's range is never missed.
class DownloadProgress {
public:
    // From the download's thread.
    void Begin(qint64 total);
    void Work(qint64 done);
    void Reconnect(int number);

    // From the window's thread: shows what changed since the last call.
    void ShowOn(ProgressDisplay &display);

private:
    struct State {
        int begins = 0;
        qint64 total = 0;
        qint64 done = -1;  // none since the last begin
        int reconnect = 0; // the number of the reconnect under way since the last begin, or 0
    };

    std::mutex lock_;
    State reported_;
    State shown_;
};
