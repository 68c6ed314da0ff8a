#include "archive_handle.h"

#include "failure.h"

#include <QDir>

#include <io.h>
#include <windows.h>

namespace {

HANDLE Native(qintptr handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// A read at an offset moves a synchronous handle's position, so each thread reads through a
// handle of its own, reopened from the caller's: the same file, never its name.
ArchiveHandle::ArchiveHandle(const QFile &archive)
    : handle_(reinterpret_cast<qintptr>(ReOpenFile(reinterpret_cast<HANDLE>(_get_osfhandle(archive.handle())),
                                                   GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0)))
{
    if (Native(handle_) == INVALID_HANDLE_VALUE)
        throw Failure(FailureKind::FOpenError, QString("Cannot open file \"%1\". %2")
                                                   .arg(QDir::toNativeSeparators(archive.fileName()),
                                                        qt_error_string(int(GetLastError()))));
}

ArchiveHandle::~ArchiveHandle()
{
    CloseHandle(Native(handle_));
}

qint64 ArchiveHandle::ReadAt(char *data, qint64 count, qint64 position) const
{
    qint64 done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const quint64 offset = quint64(position + done);
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        const DWORD want = DWORD(qMin<qint64>(count - done, 1 << 30));
        if (!ReadFile(Native(handle_), data + done, want, &got, &at) || got == 0)
            break;
        done += got;
    }
    return done;
}

qint64 ArchiveHandle::Size() const
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(Native(handle_), &size) ? qint64(size.QuadPart) : 0;
}
