#pragma once

#include <QString>

// The window's per-run values, all empty or zero at start; the opening load, the install flow
// and the progress display write them.
struct SessionState {
    QString ServiceNumber;
    QString DownloadFolder;
    QString NoticeText;
    QString DownloadAddress;
    QString ArchivePath;
    qint64 TotalBytes = 0;
};
