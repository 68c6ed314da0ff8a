#include "watched_work.h"

#include "install_view.h"
#include "sliced_wait.h"

#include <QDeadlineTimer>
#include <QThread>
#include <exception>
#include <memory>

void RunWatched(InstallView &view, const std::vector<std::function<void()>> &works,
                const std::function<void()> &onSlice)
{
    std::vector<std::exception_ptr> failures(works.size());
    // Declared after failures, so that on every path the threads are joined before it goes.
    struct Workers : std::vector<std::unique_ptr<QThread>> {
        ~Workers()
        {
            for (const auto &worker : *this)
                worker->wait();
        }
    } workers;
    for (size_t i = 0; i < works.size(); ++i) {
        // A QThread rather than the standard library's: on Windows Qt cleans up after threads
        // it did not start (and that used a QFile) only later, on a thread of its own.
        workers.emplace_back(QThread::create([&work = works[i], &failure = failures[i]] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }));
        workers.back()->start();
    }

    const auto show = [&onSlice] {
        if (onSlice)
            onSlice();
    };
    show();
    for (const auto &worker : workers) {
        while (!worker->wait(QDeadlineTimer(WatchSliceMs))) {
            view.PumpEvents();
            show();
        }
    }
    show();
    for (const std::exception_ptr &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

void PauseWatched(InstallView &view, int ms, const std::function<bool()> &stopEarly)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !stopEarly()) {
        QThread::msleep(static_cast<unsigned long>(SliceOf(deadline, WatchSliceMs)));
        view.PumpEvents();
    }
}
