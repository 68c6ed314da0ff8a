#pragma once

#include "transfer_rate.h"

#include <QtGlobal>

class InstallView;
struct SessionState;

// The download and unpacking progress on the view: the whole percentage and the bar in units of
// 100 bytes, with the speed and time left under it. The bar's range and TotalBytes follow each
// start of a transfer (a redirect's body, then the archive's); the percentage changes only with
// the next progress.
class ProgressDisplay {
public:
    ProgressDisplay(InstallView &view, SessionState &session) : view_(view), session_(session) {}

    void onWorkBegin(qint64 total);
    void onWork(qint64 done);
    // A dropped connection being tried again, for the number-th time.
    void onReconnect(int number);
    // Unpacking: written of total bytes on the bar and as a percentage; nothing for a total of 0.
    void onUnpacked(quint64 written, quint64 total);

private:
    InstallView &view_;
    SessionState &session_;
    TransferRate rate_;
    int barMaximum_ = 0;
};
