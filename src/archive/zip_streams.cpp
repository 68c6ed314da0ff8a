/*
 * Hands a writer one entry's bytes, either read straight from the archive or decoded from deflate,
 * using only the writer's buffer as workspace. Begin must come first, and it returns false when
 * the buffer is too small for the entry.
 */
#include "zip_streams.h"

#include <libdeflate.h>

bool TStoredStream::Begin(const ArchiveHandle &archive, const EntryData &data, std::span<char> buffer)
{
    // Only one block must fit: a 10-byte entry needs 10 bytes of buffer, and any entry beyond
    // MaxBlock needs MaxBlock.
    if (qMin<qint64>(data.size, MaxBlock) > qint64(buffer.size()))
        return false;
    archive_ = &archive;
    position_ = data.start;
    buffer_ = buffer;
    return true;
}

std::span<const char> TStoredStream::Next(qint64 count)
{
    const qint64 got = archive_->ReadAt(buffer_.data(), count, position_);
    position_ += got;
    return buffer_.first(size_t(got));
}

DeflatedStream::~DeflatedStream()
{
    libdeflate_free_decompressor(decompressor_);
}

bool DeflatedStream::Begin(const ArchiveHandle &archive, const EntryData &data, std::span<char> buffer)
{
    archive_ = &archive;
    position_ = data.start;
    end_ = data.start + data.compressedSize;
    // Whole decoding is tried first; if it fails for any reason the entry is streamed instead,
    // which needs Inflater::OutputSize bytes of buffer.
    whole_ = DecodeWhole(data, buffer);
    if (whole_)
        return true;
    if (qint64(buffer.size()) < Inflater::OutputSize)
        return false;
    inflater_.Reset(
        [this](char *into, qint64 count) {
            // Reads stop at end_, so the inflater never reads past the compressed size.
            const qint64 got = archive_->ReadAt(into, qMin(count, end_ - position_), position_);
            position_ += got;
            return got;
        },
        reinterpret_cast<unsigned char *>(buffer.data()));
    return true;
}

bool DeflatedStream::DecodeWhole(const EntryData &data, std::span<char> buffer)
{
    if (qint64(data.compressedSize) + data.size > qint64(buffer.size()))
        return false;
    // The decompressor is made on first use and kept for the entries after.
    if (!decompressor_ && !(decompressor_ = libdeflate_alloc_decompressor()))
        return false;
    char *const input = buffer.data();
    // The input sits at the buffer's front with the output right after it, so 300 compressed and
    // 1000 unpacked bytes need 1300.
    char *const output = input + data.compressedSize;
    size_t made = 0;
    if (archive_->ReadAt(input, data.compressedSize, data.start) != data.compressedSize ||
        libdeflate_deflate_decompress(decompressor_, input, data.compressedSize, output, data.size, &made) !=
            LIBDEFLATE_SUCCESS ||
        made != data.size)
        return false;
    output_ = {output, made};
    return true;
}

std::span<const char> DeflatedStream::Next(qint64 count)
{
    if (!whole_)
        return inflater_.Next(count);
    const std::span<const char> block = output_.first(qMin(size_t(count), output_.size()));
    output_ = output_.subspan(block.size());
    return block;
}

// A stream decoded whole ended within its compressed bytes, with its size.
bool DeflatedStream::RunsPastSize()
{
    return !whole_ && inflater_.HasMoreOutput();
}

bool DeflatedStream::CutByCompressedSize() const
{
    return !whole_ && inflater_.InputEndedFirst();
}
