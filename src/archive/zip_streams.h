#pragma once

#include "archive_handle.h"
#include "inflater.h"

#include <QtGlobal>

#include <memory>
#include <span>

struct libdeflate_decompressor;

// Where an entry's data lies in the archive, and how far its declared sizes let it reach.
struct EntryData {
    qint64 start = 0;           // the first byte after the local header
    quint32 compressedSize = 0; // the central directory's
    quint32 size = 0;           // the unpacked size: exactly what is written
};

// Reads one entry's data through the archive handle of the thread that writes it, never past
// what the entry's declared sizes let it reach. A writer makes one of each method it meets and
// keeps it for the entries after, so that no entry allocates.
class EntryStream {
public:
    // The most Next hands out at once.
    static constexpr qint64 MaxBlock = Inflater::MaxBlock;

    virtual ~EntryStream() = default;
    // Starts on an entry with buffer, the writer's, as its workspace. False, with nothing
    // read, when the entry needs a larger buffer.
    virtual bool Begin(const ArchiveHandle &archive, const EntryData &data, std::span<char> buffer) = 0;
    // The next count bytes of data, valid until the next call; fewer only where the data ends.
    virtual std::span<const char> Next(qint64 count) = 0;
    // Asked once the entry's size has been read: true when its data would go on past it.
    virtual bool RunsPastSize() { return false; }
    // True once the data stopped at the entry's compressed size, before its own end.
    virtual bool CutByCompressedSize() const { return false; }
};

// The method number as an extractor's table keys it: the low byte of the method field.
using TZipCompression = quint8;
// Makes the reader of one method's data.
using TStreamConstructor = std::unique_ptr<EntryStream> (*)();

// Stored data: the archive's bytes from the entry's first data byte on, up to its unpacked
// size, whatever its compressed size says.
class TStoredStream : public EntryStream {
public:
    static std::unique_ptr<EntryStream> Make() { return std::make_unique<TStoredStream>(); }

    bool Begin(const ArchiveHandle &archive, const EntryData &data, std::span<char> buffer) override;
    std::span<const char> Next(qint64 count) override;

private:
    const ArchiveHandle *archive_ = nullptr;
    qint64 position_ = 0;
    std::span<char> buffer_;
};

// Raw deflate (RFC 1951) from the entry's compressed bytes alone. An entry whose compressed and
// unpacked sizes fit the buffer together is decoded whole by libdeflate; a larger one, and one
// that does not decode cleanly that way, is streamed through the Inflater, whose verdicts are
// zlib's.
class DeflatedStream : public EntryStream {
public:
    DeflatedStream() = default;
    ~DeflatedStream() override;
    DeflatedStream(const DeflatedStream &) = delete;
    DeflatedStream &operator=(const DeflatedStream &) = delete;
    static std::unique_ptr<EntryStream> Make() { return std::make_unique<DeflatedStream>(); }

    bool Begin(const ArchiveHandle &archive, const EntryData &data, std::span<char> buffer) override;
    std::span<const char> Next(qint64 count) override;
    bool RunsPastSize() override;
    bool CutByCompressedSize() const override;

private:
    // True when the compressed bytes hold one complete deflate stream of exactly the size.
    bool DecodeWhole(const EntryData &data, std::span<char> buffer);

    const ArchiveHandle *archive_ = nullptr;
    qint64 position_ = 0; // the next compressed byte to read
    qint64 end_ = 0;      // where the compressed bytes end
    bool whole_ = false;
    std::span<const char> output_; // decoded whole, not yet handed out
    libdeflate_decompressor *decompressor_ = nullptr;
    Inflater inflater_;
};
