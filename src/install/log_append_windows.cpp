#include "log_append.h"

#include <windows.h>

qint64 AppendWhole(const QString &path, const QByteArray &bytes)
{
    // Appending only, without the right to write anywhere else: every write goes to the end of
    // the file as it is at that moment (Qt's append seeks first, then writes). Wine moves to the
    // end and writes in two steps all the same, so writers also take turns through a lock on a
    // byte far past any log, which no reader ever reaches. (A lock needs the right to read.)
    const std::wstring name = path.toStdWString();
    const HANDLE file =
        CreateFileW(name.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    OVERLAPPED turn{};
    turn.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
    DWORD done = 0;
    const bool written = WriteFile(file, bytes.constData(), DWORD(bytes.size()), &done, nullptr) &&
                         done == DWORD(bytes.size());
    LARGE_INTEGER size{};
    const bool measured = GetFileSizeEx(file, &size);
    if (locked)
        UnlockFileEx(file, 0, 1, 0, &turn);
    CloseHandle(file);
    return written && measured ? qint64(size.QuadPart) : -1;
}
