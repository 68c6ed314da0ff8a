#pragma once

#include <QFile>

// One thread's way into an archive file that the caller opened: positional reads through a
// handle on the very file the QFile has open, whatever its name points at by now. No read moves
// the QFile's own position or another thread's (archive_handle_*.cpp).
class ArchiveHandle {
public:
    explicit ArchiveHandle(const QFile &archive);
    ~ArchiveHandle();
    ArchiveHandle(const ArchiveHandle &) = delete;
    ArchiveHandle &operator=(const ArchiveHandle &) = delete;

    // Reads up to count bytes at position and returns how many it got: fewer only at the end of
    // the file or on an error.
    qint64 ReadAt(char *data, qint64 count, qint64 position) const;
    // The size of the open file (0 when the system cannot tell).
    qint64 Size() const;

private:
    qintptr handle_;
};
