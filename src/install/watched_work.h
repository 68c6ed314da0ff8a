#pragma once

#include <functional>
#include <vector>

class InstallView;

// How often the window's thread pumps while work runs beside it. A repaint asked for shows at
// the second pump after it, so the window repaints about every 40 ms, and a busy machine that
// wakes the thread late still keeps it well within 100 ms.
inline constexpr int WatchSliceMs = 20;

// Runs each work on a thread of its own, all at once, while the window's thread keeps the view
// alive: it pumps every slice and then calls onSlice (to show progress), once more when every
// work has ended. Returns when every work has ended; raises what the first work in the list
// that failed raised. The works must end soon once their Cancellation is set: this waits for
// them on every path.
void RunWatched(InstallView &view, const std::vector<std::function<void()>> &works,
                const std::function<void()> &onSlice = {});
inline void RunWatched(InstallView &view, const std::function<void()> &work,
                       const std::function<void()> &onSlice = {})
{
    RunWatched(view, std::vector{work}, onSlice);
}

// Pauses for ms while the view stays alive; ends early once stopEarly says so.
void PauseWatched(InstallView &view, int ms, const std::function<bool()> &stopEarly);
