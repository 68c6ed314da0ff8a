// Work run beside the window's thread: the window is pumped meanwhile, the last progress is
// always shown, and the work's failure reaches the caller.
#include "failure.h"
#include "recording_view.h"
#include "watched_work.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

TEST(RunWatched, PumpsWhileTheWorkRunsAndShowsItsLastState)
{
    RecordingView view;
    std::atomic<int> state{0};
    int lastShown = -1;
    RunWatched(
        view,
        [&] {
            // Ends only once the window's thread has pumped a few times meanwhile.
            QElapsedTimer clock;
            clock.start();
            while (view.pumps < 3 && clock.elapsed() < 5000)
                QThread::msleep(5);
            state = view.pumps >= 3 ? 7 : -7;
        },
        [&] { lastShown = state; });
    EXPECT_EQ(lastShown, 7);
}

TEST(RunWatched, RaisesTheWorksFailureAfterItEnded)
{
    RecordingView view;
    try {
        RunWatched(view, [] { throw Failure(FailureKind::ReadError, QStringLiteral("Stream read error")); });
        FAIL() << "no failure";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::ReadError);
        EXPECT_EQ(failure.Message(), QStringLiteral("Stream read error"));
    }
}

TEST(PauseWatched, EndsEarlyWhenAsked)
{
    RecordingView view;
    QElapsedTimer clock;
    clock.start();
    PauseWatched(view, 5000, [&view] { return view.pumps >= 3; });
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(view.pumps, 3);
}

} // namespace
