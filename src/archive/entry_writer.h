#pragma once

#include "output_folder.h"
#include "zip_header.h"
#include "zip_streams.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

class Cancellation;

// One file entry whose file is created and whose data is still to be written. Everything the
// writing needs is copied in, so the reader may go on to later entries meanwhile.
struct EntryJob {
    int index = 0;
    const TZipHeader *item = nullptr; // the central record, unchanged until the archive closes
    quint32 localModified = 0;        // the local header's DOS date and time
    EntryData data;
    QString name;
    QString fullPath;
    TZipCompression method = 0;
    TStreamConstructor makeStream = nullptr;
    std::unique_ptr<OutputFile> output;
};

// Writes entries' data on one thread, reading the archive through a handle of its own, and
// adds what it writes to the counter a progress display reads. A writer with a buffer smaller
// than FullBufferSize writes only the entries that fit it.
class EntryWriter {
public:
    EntryWriter(const QFile &archive, const Cancellation &cancel, std::atomic<quint64> *written,
                qint64 bufferSize = FullBufferSize);
    EntryWriter(const EntryWriter &) = delete;
    EntryWriter &operator=(const EntryWriter &) = delete;

    // Copies the data, checks its size and CRC-32, then sets the time and permissions. False,
    // with nothing written, for an entry that needs a larger buffer than this writer's.
    bool Write(const EntryJob &job);

    // Holds the Inflater's output or a block of stored data, so its writer can write any entry,
    // and decodes an entry whole when its compressed and unpacked sizes together fit.
    static constexpr qint64 FullBufferSize = 2 << 20;
    static_assert(Inflater::OutputSize <= FullBufferSize);

private:
    EntryStream &StreamFor(const EntryJob &job);
    // Writes exactly the entry's size, block by block, and returns its CRC-32; then refuses the
    // entry if its data goes on past that size or was cut by its compressed size.
    quint32 WriteData(const EntryJob &job, EntryStream &stream);
    const ArchiveHandle &Archive();
    std::span<char> Buffer();

    const QFile &archiveFile_;
    const Cancellation &cancel_;
    std::atomic<quint64> *written_;
    std::optional<ArchiveHandle> archive_;
    std::map<TZipCompression, std::unique_ptr<EntryStream>> streams_;
    // bufferSize_ bytes, allocated on first use. One buffer for every entry's data bounds the
    // writer's memory by its size and the Inflater's input.
    const qint64 bufferSize_;
    std::unique_ptr<char[]> buffer_;
};
