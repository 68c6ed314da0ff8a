/*
 * Reads through the descriptor the caller's QFile holds, with pread, so no read moves the shared
 * offset; no descriptor is duplicated, so the destructor closes nothing.
 */
#include "archive_handle.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Positional reads leave the descriptor's offset alone, so every thread shares the caller's.
ArchiveHandle::ArchiveHandle(const QFile &archive) : handle_(archive.handle()) {}

ArchiveHandle::~ArchiveHandle() = default;

qint64 ArchiveHandle::ReadAt(char *data, qint64 count, qint64 position) const
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = pread(int(handle_), data + done, size_t(count - done), position + done);
        // An interrupted read is retried; end of file (0) or any other error stops the loop with
        // what was read so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

qint64 ArchiveHandle::Size() const
{
    struct stat status;
    return fstat(int(handle_), &status) == 0 ? qint64(status.st_size) : 0;
}
