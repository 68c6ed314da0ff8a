// The download's progress passed from its thread to the window's: what a tick shows when the
// download reported several things since the last one.
#include "download_progress.h"
#include "progress_display.h"
#include "recording_view.h"
#include "session_state.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

struct RelayCase {
    const char *name;
    std::function<void(DownloadProgress &)> reported;
    QStringList shown; // the view's calls at the next tick, the rate line's speed aside
};

class RelayTest : public testing::TestWithParam<RelayCase> {};

TEST_P(RelayTest, ShowsTheLatestOfEachAndEveryRangeChange)
{
    RecordingView view;
    SessionState session;
    ProgressDisplay display(view, session);
    DownloadProgress progress;
    progress.Begin(1000);
    progress.Work(100);
    progress.ShowOn(display);
    view.calls.clear();

    GetParam().reported(progress);
    progress.ShowOn(display);
    EXPECT_EQ(view.calls, GetParam().shown);
    view.calls.clear();
    progress.ShowOn(display);
    EXPECT_TRUE(view.calls.isEmpty()) << "shown twice: " << view.calls.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayTest,
    testing::Values(RelayCase{"nothingNew", [](DownloadProgress &) {}, {}},
                    RelayCase{"latestWork",
                              [](DownloadProgress &p) {
                                  p.Work(200);
                                  p.Work(500);
                              },
                              {"percent 50%", "bar 5"}},
                    // A redirect's body, then the archive's: the range is the archive's.
                    RelayCase{"twoBegins",
                              [](DownloadProgress &p) {
                                  p.Begin(400);
                                  p.Work(400);
                                  p.Begin(20000);
                              },
                              {"range 200", "rate "}},
                    RelayCase{"beginAndWork",
                              [](DownloadProgress &p) {
                                  p.Begin(20000);
                                  p.Work(5000);
                              },
                              {"range 200", "rate ", "percent 25%", "bar 50"}},
                    RelayCase{"reconnect",
                              [](DownloadProgress &p) { p.Reconnect(2); },
                              {QStringLiteral("rate 网络中断，正在重新连接（第 2 次）…")}},
                    // A transfer that began and broke off between two ticks: all three show, in order.
                    RelayCase{"beginWorkAndReconnect",
                              [](DownloadProgress &p) {
                                  p.Begin(2000);
                                  p.Work(1000);
                                  p.Reconnect(1);
                              },
                              {"range 20", "rate ", "percent 50%", "bar 10",
                               QStringLiteral("rate 网络中断，正在重新连接（第 1 次）…")}},
                    // The new try's start clears the line the reconnect would have shown.
                    RelayCase{"reconnectThenBegin",
                              [](DownloadProgress &p) {
                                  p.Reconnect(1);
                                  p.Begin(1000);
                                  p.Work(100);
                              },
                              {"range 10", "rate ", "percent 10%", "bar 1"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
