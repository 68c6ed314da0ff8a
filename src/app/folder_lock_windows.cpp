#include "folder_lock.h"

#include <QDir>

#include <windows.h>

FolderLock::FolderLock(const QString &, const QString &name)
{
    // A named mutex lives as long as a handle to it; the system closes ours when the process
    // ends. Handles are not inherited, so the setup program started later does not keep it.
    const QString local = QStringLiteral("Local\\") + name;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(local.utf16()));
    if (!mutex)
        return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        state_ = State::Taken;
        return;
    }
    handle_ = reinterpret_cast<qintptr>(mutex);
    state_ = State::Held;
}

FolderLock::~FolderLock()
{
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void FolderLock::LetHolderComeForward()
{
    AllowSetForegroundWindow(ASFW_ANY);
}

QString FolderLock::Identity(const QString &folder)
{
    // Names differ only in letter case on this file system.
    const QString canonical = QDir(folder).canonicalPath();
    return (canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical).toLower();
}
