/*
 * Runs a bounded producer/consumer pool. The reader calls WaitToGo and WaitForRoom before each
 * Submit, and Join then Rethrow end the run. Workers pop jobs under one mutex and one condition
 * variable. Every change notifies all waiters, because the reader, the workers and the full-writer
 * borrowers wait on that one condition with different predicates. A failure is kept only if its
 * entry index is lower than the recorded one, and jobs after it are skipped while earlier ones
 * still run.
 */
#include "entry_pool.h"

#include "cancellation.h"

#include <QScopeGuard>

int EntryPool::WorkersFor(int threads)
{
    // With 12 cores this gives 8 workers; with 1 it gives 0, and Submit writes on the caller's
    // thread.
    if (threads <= 0)
        threads = QThread::idealThreadCount();
    // One thread writes on the reader's own thread.
    return threads <= 1 ? 0 : qMin(threads, MaxWorkers);
}

EntryPool::EntryPool(const QFile &archive, int workers, const Cancellation &cancel,
                     std::atomic<quint64> *written)
    : archive_(archive), cancel_(cancel), written_(written), inlineWriter_(archive, cancel, written)
{
    // Each queued job holds an open file. Eight per worker keep the workers fed and let the
    // reader sleep seldom: with two, it slept and was woken again for nearly every entry.
    queueLimit_ = size_t(qMax(1, 8 * workers));
    for (int writer = 0; writer < qMin(workers, FullWriters); ++writer)
        idleFullWriters_.push_back(std::make_unique<EntryWriter>(archive, cancel, written));
    for (int worker = 0; worker < workers; ++worker) {
        workers_.emplace_back(QThread::create([this] { Work(); }));
        workers_.back()->start();
    }
}

EntryPool::~EntryPool()
{
    Join();
}

bool EntryPool::Stopped() const
{
    return failure_ || cancel_.IsCancelled();
}

std::optional<int> EntryPool::WaitToGo(int index)
{
    std::unique_lock lock(lock_);
    changed_.wait(
        lock, [&] { return Stopped() || unfinished_.empty() || index - *unfinished_.begin() < MaxRunAhead; });
    if (Stopped())
        return std::nullopt;
    // The oldest entry still queued or being written, or index itself when none is.
    return unfinished_.empty() ? index : *unfinished_.begin();
}

bool EntryPool::WaitForRoom(const QString &fullPath)
{
    std::unique_lock lock(lock_);
    // Waiting while the path is busy means a later entry of the same path starts only after the
    // earlier one is done, so its data is written last.
    changed_.wait(
        lock, [&] { return Stopped() || (queue_.size() < queueLimit_ && !busyPaths_.contains(fullPath)); });
    return !Stopped();
}

void EntryPool::Submit(EntryJob job)
{
    if (workers_.empty()) {
        if (const std::exception_ptr error = WriteJob(inlineWriter_, job))
            Record(job.index, error);
        return;
    }
    std::lock_guard lock(lock_);
    // A count, not a flag: several queued jobs may share one path.
    ++busyPaths_[job.fullPath];
    unfinished_.insert(job.index);
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

void EntryPool::Fail(int index, std::exception_ptr error)
{
    Record(index, std::move(error));
}

void EntryPool::Record(int index, std::exception_ptr error)
{
    std::lock_guard lock(lock_);
    RecordLocked(index, std::move(error));
}

void EntryPool::RecordLocked(int index, std::exception_ptr error)
{
    // The lowest index wins: a later failure found first by a faster worker is replaced by an
    // earlier one.
    if (!failure_ || index < failedIndex_) {
        failure_ = std::move(error);
        failedIndex_ = index;
    }
    changed_.notify_all();
}

void EntryPool::Work()
{
    EntryWriter writer(archive_, cancel_, written_, WorkerBufferSize);
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // True only once closing with the queue drained, so Join lets every queued job finish
        // before the workers end.
        if (queue_.empty())
            return;
        EntryJob job = std::move(queue_.front());
        queue_.pop_front();
        // Wakes the reader if it waits in WaitForRoom for space in the queue.
        changed_.notify_all();
        // Entries before a failure still run: one of them may fail first in directory order.
        const bool afterFailure = failure_ && failedIndex_ < job.index;
        lock.unlock();
        // A skipped job still goes through Finish, so unfinished_ and busyPaths_ drain and
        // WaitToGo cannot stall on it.
        const std::exception_ptr error = afterFailure ? nullptr : WriteJob(writer, job);
        const QString path = job.fullPath;
        const int index = job.index;
        job = EntryJob(); // closes the file outside the lock
        lock.lock();
        Finish(index, path, error);
    }
}

std::exception_ptr EntryPool::WriteJob(EntryWriter &writer, const EntryJob &job)
{
    try {
        if (!writer.Write(job)) // a cancel throws here
            WriteWithFullWriter(job);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void EntryPool::Finish(int index, const QString &fullPath, std::exception_ptr error)
{
    if (error)
        RecordLocked(index, std::move(error));
    if (--busyPaths_[fullPath] == 0)
        busyPaths_.remove(fullPath);
    unfinished_.erase(index);
    changed_.notify_all();
}

void EntryPool::WriteWithFullWriter(const EntryJob &job)
{
    std::unique_ptr<EntryWriter> writer;
    {
        std::unique_lock lock(lock_);
        // Does not check Stopped: a borrowed writer always comes back through the guard below.
        changed_.wait(lock, [this] { return !idleFullWriters_.empty(); });
        writer = std::move(idleFullWriters_.back());
        idleFullWriters_.pop_back();
    }
    // The writer is returned even when Write throws, so other borrowers are never left waiting.
    const auto giveBack = qScopeGuard([this, &writer] {
        std::lock_guard lock(lock_);
        idleFullWriters_.push_back(std::move(writer));
        changed_.notify_all();
    });
    writer->Write(job);
}

void EntryPool::Join()
{
    {
        std::lock_guard lock(lock_);
        closing_ = true;
        changed_.notify_all();
    }
    // Waited on outside the lock, which the workers need in order to finish.
    for (const std::unique_ptr<QThread> &worker : workers_)
        worker->wait();
    workers_.clear();
}

void EntryPool::Rethrow() const
{
    // A recorded failure takes precedence over a cancel.
    if (failure_)
        std::rethrow_exception(failure_);
    cancel_.ThrowIfCancelled();
}
