#pragma once

#include "entry_writer.h"

#include <QHash>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// Writes file entries on worker threads while the reader goes on in directory order. The
// reader keeps the order-dependent work (names, folders, creating files); the pool keeps two
// entries of one path from being written at once, and reports the failure that a run in
// directory order would have met first. Without workers, entries are written as submitted.
// Each worker writes what fits a small buffer of its own (most files of most archives) and
// borrows one of a few full writers for larger entries, so that the memory held stays bounded
// whatever the number of workers.
class EntryPool {
public:
    EntryPool(const QFile &archive, int workers, const Cancellation &cancel, std::atomic<quint64> *written);
    ~EntryPool();
    EntryPool(const EntryPool &) = delete;
    EntryPool &operator=(const EntryPool &) = delete;

    // Waits until entry index may be taken: the reader stays within a bounded distance of the
    // oldest entry still being written. Gives the first entry not yet written in full, or
    // nothing once a failure or a cancel means no later entry is to be started.
    std::optional<int> WaitToGo(int index);
    // Waits until a job may be queued for the file at fullPath (room in the queue, no entry of
    // that path still being written); false as WaitToGo.
    bool WaitForRoom(const QString &fullPath);
    void Submit(EntryJob job);
    // The reader's own failure at entry index.
    void Fail(int index, std::exception_ptr error);
    // Waits for every queued entry.
    void Join();
    // The entry of the first failure in directory order, or -1.
    int FailedIndex() const { return failedIndex_; }
    // After Join: throws that failure, or the cancel's when the run was cancelled.
    void Rethrow() const;

    // One per core is asked for with threads <= 0; more than this are not used.
    static constexpr int MaxWorkers = 8;
    // A worker's own buffer holds 256 KiB; a full writer about 2.3 MiB (its buffer and the
    // Inflater's input). With the 21.5 MiB that the process, the directory and the names may
    // take, 8 workers and 3 full writers keep any extraction under 32 MiB.
    static constexpr qint64 WorkerBufferSize = 256 << 10;
    static constexpr int FullWriters = 3;
    // How far the reader may run ahead of the oldest unwritten entry; it bounds what is noted
    // for undoing.
    static constexpr int MaxRunAhead = 1024;
    static int WorkersFor(int threads);

private:
    void Work();
    // Writes job, falling back to a full writer; its failure, or null.
    std::exception_ptr WriteJob(EntryWriter &writer, const EntryJob &job);
    // Writes the entry with a full writer, waiting for one to be free.
    void WriteWithFullWriter(const EntryJob &job);
    // With the lock held: entry index is written, or failed with error.
    void Finish(int index, const QString &fullPath, std::exception_ptr error);
    void Record(int index, std::exception_ptr error);
    void RecordLocked(int index, std::exception_ptr error);
    bool Stopped() const;

    const QFile &archive_;
    const Cancellation &cancel_;
    std::atomic<quint64> *written_;
    EntryWriter inlineWriter_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<EntryJob> queue_;
    QHash<QString, int> busyPaths_; // queued or being written
    std::set<int> unfinished_;      // entries queued or being written
    size_t queueLimit_ = 1;
    bool closing_ = false;
    int failedIndex_ = -1;
    std::exception_ptr failure_;
    std::vector<std::unique_ptr<EntryWriter>> idleFullWriters_; // those not lent to a worker
    // Qt's threads, not the standard library's: on Windows, Qt cleans up after a thread it did
    // not start (and that used a QFile) later, on a thread of its own, which can still be at
    // it when the program ends and then brings it down.
    std::vector<std::unique_ptr<QThread>> workers_;
};
