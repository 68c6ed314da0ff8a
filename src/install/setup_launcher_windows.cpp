/*
 * Starts the setup program on Windows through ShellExecuteExW, trying again while the file is
 * held, and turns a final refusal into a Failure carrying the system's error number and message.
 */
#include "setup_launcher.h"

#include "failure.h"

#include <QFileInfo>

#include <windows.h>

#include <shellapi.h>

#include <string>

bool StartsDirectly(const QString &path)
{
    return QFileInfo(path).suffix().compare(u"exe", Qt::CaseInsensitive) == 0;
}

namespace {

QString SystemErrorText(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // The system's text ends in a line break, which trimmed drops; if FormatMessageW fails, text
    // stays null and length is 0, giving an empty message.
    const QString message = QString::fromWCharArray(text, int(length)).trimmed();
    LocalFree(text);
    return message;
}

} // namespace

// CreateProcess refuses a program whose manifest asks for administrator rights (error 740);
// only the shell's "open" asks the user. The shell's own error boxes stay away: the caller
// records the failure.
void OpenSetupProgram(const QString &path, const HeldFileWait &wait)
{
    // The shell takes backslashes; working on a copy leaves the caller's path as it was.
    const std::wstring file = QString(path).replace(u'/', u'\\').toStdWString();
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof open;
    open.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    open.lpVerb = L"open";
    open.lpFile = file.c_str();
    open.nShow = SW_SHOWNORMAL;
    DWORD error = 0;
    const bool started = RetryWhileHeld(
        [&] {
            if (ShellExecuteExW(&open))
                return StepOutcome::Done;
            // Read at once, before another call can change it; after the last try it holds the
            // error that is reported.
            error = GetLastError();
            return OutcomeOfWindowsError(error);
        },
        wait);
    if (!started) {
        throw Failure(FailureKind::OSError,
                      QStringLiteral("System Error.  Code: %1.\n%2").arg(error).arg(SystemErrorText(error)));
    }
}
