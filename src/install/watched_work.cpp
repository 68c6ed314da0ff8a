#include "watched_work.h"

#include "install_view.h"
#include "network_wait.h"

#include <QDeadlineTimer>
#include <QThread>
#include <exception>
#include <memory>

void RunWatched(InstallView &view, const std::function<void()> &work, const std::function<void()> &onSlice)
{
    // A QThread rather than the standard library's: on Windows Qt cleans up after threads it
    // did not start (and that used a QFile) only later, on a thread of its own.
    std::exception_ptr failure;
    const std::unique_ptr<QThread> worker(QThread::create([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    worker->start();
    struct Joined {
        QThread &thread;
        ~Joined() { thread.wait(); }
    } joined{*worker};

    const auto show = [&onSlice] {
        if (onSlice)
            onSlice();
    };
    show();
    while (!worker->wait(QDeadlineTimer(WatchSliceMs))) {
        view.PumpEvents();
        show();
    }
    show();
    if (failure)
        std::rethrow_exception(failure);
}

void PauseWatched(InstallView &view, int ms, const std::function<bool()> &stopEarly)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired() && !stopEarly()) {
        QThread::msleep(static_cast<unsigned long>(SliceOf(deadline, WatchSliceMs)));
        view.PumpEvents();
    }
}
