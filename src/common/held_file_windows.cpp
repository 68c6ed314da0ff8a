#include "held_file.h"

#include <QDir>

#include <windows.h>

#include <string>

namespace {

std::wstring Wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

StepOutcome OutcomeOfLastError(BOOL done)
{
    return done ? StepOutcome::Done : OutcomeOfWindowsError(GetLastError());
}

} // namespace

// A file a scanner holds refuses sharing; a file being deleted, or one opened without delete
// sharing, refuses access; a locked range refuses locking.
StepOutcome OutcomeOfWindowsError(unsigned long error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_LOCK_VIOLATION:
        return StepOutcome::Held;
    default:
        return StepOutcome::Failed;
    }
}

StepOutcome OutcomeOfWindowsOpenError(unsigned long error)
{
    return error == ERROR_ACCESS_DENIED ? StepOutcome::Failed : OutcomeOfWindowsError(error);
}

bool RenameHeldFile(const QString &from, const QString &to, const HeldFileWait &wait)
{
    const std::wstring source = Wide(from), target = Wide(to);
    // Without MOVEFILE_REPLACE_EXISTING: an existing target is an error of its own, not a hold.
    return RetryWhileHeld([&] { return OutcomeOfLastError(MoveFileExW(source.c_str(), target.c_str(), 0)); },
                          wait);
}

bool RemoveHeldFile(const QString &path, const HeldFileWait &wait)
{
    const std::wstring file = Wide(path);
    return RetryWhileHeld([&] { return OutcomeOfLastError(DeleteFileW(file.c_str())); }, wait);
}
