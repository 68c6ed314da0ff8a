#pragma once

#include <functional>

class InstallView;

// How often the window's thread pumps while work runs beside it. A repaint asked for shows at
// the second pump after it, so the window repaints about every 40 ms, and a busy machine that
// wakes the thread late still keeps it well within 100 ms.
inline constexpr int WatchSliceMs = 20;

// Runs work on a thread of its own while the window's thread keeps the view alive: it pumps
// every slice and then calls onSlice (to show progress), once more when the work has ended.
// Returns when the work has ended; raises what the work raised. The work itself must end
// soon once its Cancellation is set: this waits for it on every path.
void RunWatched(InstallView &view, const std::function<void()> &work,
                const std::function<void()> &onSlice = {});

// Pauses for ms while the view stays alive; ends early once stopEarly says so.
void PauseWatched(InstallView &view, int ms, const std::function<bool()> &stopEarly);
