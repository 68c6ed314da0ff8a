/*
 * Hashes a file while it is being written, so that the signature check later reads only what the
 * hash still lacks. AddWrite may be called from any writing thread: it records each finished range
 * under lock_ and wakes the reader thread that Follow starts. ReadBack hashes the gap-free prefix
 * block by block, and releases the lock while it reads the file. A write at 0 after earlier
 * progress raises round_, which makes the reader start a fresh hash; a write over written bytes
 * sets givenUp_. Stop joins the reader, and Take hands the hash out at most once.
 */
#include "streamed_hash.h"

#include <QFile>

#include <iterator>

StreamedArchiveHash::~StreamedArchiveHash()
{
    // The reader thread captures this, so it must be joined before the members it uses are
    // destroyed.
    Stop();
}

void StreamedArchiveHash::Follow(const QString &path)
{
    // Joins any earlier reader first, because assigning a new thread to a joinable reader_ would
    // terminate the program.
    Stop();
    const std::lock_guard<std::mutex> locked(lock_);
    path_ = path;
    stop_ = false;
    reader_ = std::thread([this] { ReadBack(); });
}

// Called with lock_ held. Returns true when the range [position, end) meets bytes already
// recorded. For example, with ahead_ {100→200}, a write [150,160) finds no key at or after 150,
// and the interval before it ends at 200 > 150, so it overlaps.
bool StreamedArchiveHash::Overlaps(qint64 position, qint64 end) const
{
    if (position < written_)
        return true;
    const auto next = ahead_.lower_bound(position);
    if (next != ahead_.end() && next->first < end)
        return true;
    return next != ahead_.begin() && std::prev(next)->second > position;
}

void StreamedArchiveHash::AddWrite(qint64 position, qint64 size)
{
    const std::lock_guard<std::mutex> locked(lock_);
    // The first write at 0 may come after other ranges' writes; one more is a body begun again.
    if (position == 0 && (written_ > 0 || givenUp_)) {
        ++round_;
        written_ = 0;
        ahead_.clear();
        givenUp_ = false;
    }
    if (givenUp_ || size <= 0)
        return;
    const qint64 end = position + size;
    if (Overlaps(position, end)) {
        givenUp_ = true;
        return;
    }
    if (position == written_) {
        written_ = end;
    } else {
        // Joined to the interval it continues, so that each range stays one.
        const auto next = ahead_.lower_bound(position);
        // Joins the write to an interval that ends where it starts. For example, ahead_ {100→200}
        // with a write [200,300) becomes {100→300}.
        if (next != ahead_.begin() && std::prev(next)->second == position)
            std::prev(next)->second = end;
        else
            ahead_.emplace(position, end);
    }
    // Pulls in gap intervals that now touch the prefix. For example, with written_ 0 and ahead_
    // {100→300}, a write [0,100) sets written_ to 100, and this loop then raises it to 300.
    while (!ahead_.empty() && ahead_.begin()->first == written_) {
        written_ = ahead_.begin()->second;
        ahead_.erase(ahead_.begin());
    }
    changed_.notify_one();
}

void StreamedArchiveHash::ReadBack()
{
    QFile file(path_);
    QByteArray block(BlockSize, Qt::Uninitialized);
    std::unique_lock<std::mutex> locked(lock_);
    for (;;) {
        changed_.wait(locked, [this] {
            // Wakes only once more than HeldBack gap-free bytes lie beyond hashed_, so the last
            // bytes written are never hashed early.
            return stop_ || hashedRound_ != round_ || (!givenUp_ && written_ - HeldBack > hashed_);
        });
        if (stop_)
            return;
        if (hashedRound_ != round_) {
            hash_.emplace();
            hashed_ = 0;
            hashedRound_ = round_;
            continue;
        }
        const qint64 from = hashed_;
        // At most one block. For example, with written_ - HeldBack at 3 MiB and hashed_ at 2.5
        // MiB, count is 0.5 MiB.
        const qint64 count = qMin(BlockSize, written_ - HeldBack - from);
        locked.unlock();
        // Unbuffered: a buffer could keep bytes read ahead of the writes for the next block.
        const bool read = (file.isOpen() || file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) &&
                          file.seek(from) && file.read(block.data(), count) == count;
        if (read)
            hash_->Add(block.constData(), count);
        locked.lock();
        // A write at 0 arrived during the read, so this block belongs to the old round and is
        // dropped.
        if (hashedRound_ != round_)
            continue; // started over meanwhile
        if (read)
            hashed_ = from + count;
        else
            givenUp_ = true; // the check reads the file itself, and says why it cannot
    }
}

void StreamedArchiveHash::Stop()
{
    {
        const std::lock_guard<std::mutex> locked(lock_);
        stop_ = true;
    }
    changed_.notify_one();
    if (reader_.joinable())
        reader_.join();
}

DataHash *StreamedArchiveHash::Take(qint64 messageEnd)
{
    // Stopping first freezes hashed_ and hash_. A prefix that runs past messageEnd would include
    // signature bytes, so it is refused.
    Stop();
    const std::lock_guard<std::mutex> locked(lock_);
    if (taken_ || givenUp_ || hashedRound_ != round_ || hashed_ > messageEnd)
        return nullptr;
    taken_ = true;
    return &*hash_;
}

qint64 StreamedArchiveHash::HashedSize() const
{
    const std::lock_guard<std::mutex> locked(lock_);
    return hashed_;
}
