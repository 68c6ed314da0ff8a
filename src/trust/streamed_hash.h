#pragma once

#include "minisign.h"
#include "zip_header.h"

#include <QString>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// The hash of an archive taken while it is downloaded, so that checking its signature
// afterwards reads only what the hash lacks: hashing a large archive after its download takes
// seconds, while the download itself leaves time to spare. A thread of its own reads the file
// back from its first byte as far as the writes reach without a gap, from the system's cache
// as they were just written. Writes may come in any order, as a download over several
// connections makes them, each range at its place. A write at 0 starts over (a download that
// begins its body again); a write over bytes already written gives the hash up, so that the
// check reads the whole archive as without it.
class StreamedArchiveHash {
public:
    StreamedArchiveHash() = default;
    ~StreamedArchiveHash();
    StreamedArchiveHash(const StreamedArchiveHash &) = delete;
    StreamedArchiveHash &operator=(const StreamedArchiveHash &) = delete;

    // Follows the writes to the file at path from now on.
    void Follow(const QString &path);
    // One write to the file, done: size bytes now stand at position. From any thread.
    void AddWrite(qint64 position, qint64 size);
    // Ends the reading at once and closes the file, which on Windows cannot be renamed or
    // removed while it is open; what was hashed stays for Take.
    void Stop();

    // The hash of the file's first HashedSize() bytes, when they lie within the message, which
    // runs on to messageEnd, and no write gave it up; else null. Stops the reading. It can be
    // taken once.
    DataHash *Take(qint64 messageEnd);
    qint64 HashedSize() const;

private:
    // The last bytes written are hashed only once more follow them: the signature may begin
    // anywhere in them, and it is no part of what it signs.
    static constexpr qint64 HeldBack = EndRecordSearchSpan;
    static constexpr qint64 BlockSize = 1 << 20;

    void ReadBack();
    bool Overlaps(qint64 position, qint64 end) const;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    QString path_;
    std::thread reader_;
    bool stop_ = false;
    bool givenUp_ = false;
    bool taken_ = false;
    int round_ = 0;                  // one more at each write at 0
    qint64 written_ = 0;             // the bytes from 0 on that were written without a gap
    std::map<qint64, qint64> ahead_; // written past a gap: first byte -> end
    // The reader's: the hash of the first hashed_ bytes, written in hashedRound_.
    std::optional<DataHash> hash_{std::in_place};
    qint64 hashed_ = 0;
    int hashedRound_ = 0;
};
