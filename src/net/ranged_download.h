#pragma once

#include "resume_record.h"
#include "resuming_download.h"

#include <optional>

// The body that `from` describes (its address, validator and length, and the intervals of it
// on disk already), fetched in ranges over download.Connections connections into the sink
// from its position, with the download's callbacks, log, retry policy and record; in pieces as
// many as pay for the round trip given (ResumingDownload::MinimumPiece; none: one range per
// connection). False when a reply was not the part of the same body that was asked for: that is
// logged, the record is gone and the sink is left for the caller to start over. Raises as
// ResumingDownload::Get does.
bool DownloadInRanges(const ResumingDownload &download, const ResumeRecord &from, ByteSink &sink,
                      const Cancellation &cancel, std::optional<qint64> roundTripMs);
