#pragma once

#include <QString>
#include <functional>

// Virus scanners open every new file for a moment, and on Windows a rename, delete, create or
// start of that file fails meanwhile with a sharing or access error. The steps below try again
// while that lasts: up to HeldFileTries times, HeldFileWaitMs apart (about five seconds in
// all). Between tries they call `wait`, which keeps the caller's window alive and raises once
// the run is cancelled. Elsewhere nothing holds a file so, and the steps are tried once.
inline constexpr int HeldFileTries = 25;
inline constexpr int HeldFileWaitMs = 200;
using HeldFileWait = std::function<void(int milliseconds)>;

enum class StepOutcome { Done, Held, Failed };

// Tries step until it is done, fails for another reason or has been held HeldFileTries times.
// True when it was done.
bool RetryWhileHeld(const std::function<StepOutcome()> &step, const HeldFileWait &wait);

// A rename that never replaces the target, and a delete; false when they did not happen.
bool RenameHeldFile(const QString &from, const QString &to, const HeldFileWait &wait);
bool RemoveHeldFile(const QString &path, const HeldFileWait &wait);

// Windows only: Held for the errors a passing hold gives, Failed for any other.
StepOutcome OutcomeOfWindowsError(unsigned long error);
// Windows only: the same for opening a file to write over it, where refused access lasts (a
// read-only file, a folder): only refused sharing and locking pass.
StepOutcome OutcomeOfWindowsOpenError(unsigned long error);
