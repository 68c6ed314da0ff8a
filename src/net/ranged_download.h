#pragma once

#include "resuming_download.h"

// The body that `first` (a 200 offering ranges, its body unread) announced, fetched in
// ranges over download.Connections connections into the sink from its position, with the
// download's callbacks, log and retry policy. False when a reply was not the part of the
// same body that was asked for: that is logged and the sink is left for the caller to start
// over. Raises as ResumingDownload::Get does.
bool DownloadInRanges(const ResumingDownload &download, const QString &address, const ReplyHead &first,
                      ByteSink &sink, const Cancellation &cancel);
