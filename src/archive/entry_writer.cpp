#include "entry_writer.h"

#include "cancellation.h"
#include "dos_time.h"
#include "failure.h"

#include <libdeflate.h>

namespace {

constexpr quint8 HostMsDos = 0;
constexpr quint8 HostUnix = 3;
constexpr uint UnixFileTypeMask = 0170000;
constexpr uint UnixSymbolicLink = 0120000;
// The low byte of the external attributes without the volume-label bit.
constexpr quint32 DosAttributeBits = 0xF7;

// Host 0 archives carry DOS attributes, which the system maps as it can; host 3
// archives carry Unix permissions, kept as Unix tools keep them (when there are any). Link
// entries become plain files, so their link permissions are not given to them.
void ApplyTimeAndAttributes(const EntryJob &job)
{
    const QDateTime modified = DosDateTimeToLocal(job.localModified);
    if (modified.isValid())
        job.output->SetModifiedTime(modified);
    const TZipHeader &item = *job.item;
    const uint unixMode = item.ExternalAttributes >> 16;
    if (item.HostSystem() == HostMsDos)
        job.output->SetDosAttributes(item.ExternalAttributes & DosAttributeBits);
    else if (item.HostSystem() == HostUnix && unixMode != 0 &&
             (unixMode & UnixFileTypeMask) != UnixSymbolicLink)
        job.output->SetUnixMode(unixMode);
}

Failure CutByCompressedSize(const EntryJob &job)
{
    return Failure(FailureKind::ZipException,
                   QString("Deflated data of \"%1\" does not end within its compressed size of %2 bytes")
                       .arg(job.name)
                       .arg(job.data.compressedSize));
}

} // namespace

EntryWriter::EntryWriter(const QFile &archive, const Cancellation &cancel, std::atomic<quint64> *written,
                         qint64 bufferSize)
    : archiveFile_(archive), cancel_(cancel), written_(written), bufferSize_(bufferSize)
{
}

// Made on first use, on the thread that reads through it.
const ArchiveHandle &EntryWriter::Archive()
{
    if (!archive_)
        archive_.emplace(archiveFile_);
    return *archive_;
}

std::span<char> EntryWriter::Buffer()
{
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<char[]>(size_t(bufferSize_));
    return {buffer_.get(), size_t(bufferSize_)};
}

EntryStream &EntryWriter::StreamFor(const EntryJob &job)
{
    std::unique_ptr<EntryStream> &stream = streams_[job.method];
    if (!stream)
        stream = job.makeStream();
    return *stream;
}

bool EntryWriter::Write(const EntryJob &job)
{
    cancel_.ThrowIfCancelled();
    quint32 crc = 0;
    if (job.data.size > 0) {
        EntryStream &stream = StreamFor(job);
        if (!stream.Begin(Archive(), job.data, Buffer()))
            return false;
        crc = WriteData(job, stream);
    }
    if (crc != job.item->CRC32)
        throw Failure(FailureKind::ZipException, QString("CRC-32 mismatch in \"%1\"").arg(job.name));
    ApplyTimeAndAttributes(job);
    return true;
}

quint32 EntryWriter::WriteData(const EntryJob &job, EntryStream &stream)
{
    quint32 crc = 0;
    for (quint32 remaining = job.data.size; remaining > 0;) {
        cancel_.ThrowIfCancelled();
        const qint64 block = qMin<qint64>(EntryStream::MaxBlock, remaining);
        const std::span<const char> data = stream.Next(block);
        if (qint64(data.size()) < block) {
            if (stream.CutByCompressedSize())
                throw CutByCompressedSize(job);
            throw Failure(FailureKind::ReadError, "Stream read error");
        }
        if (!job.output->Write(data.data(), block))
            throw Failure(FailureKind::WriteError, "Stream write error");
        if (written_)
            written_->fetch_add(quint64(block), std::memory_order_relaxed);
        crc = libdeflate_crc32(crc, data.data(), size_t(block));
        remaining -= quint32(block);
    }
    // Nothing past the size was written; an entry whose data goes on is refused all the same,
    // since its size, and so the space checked for it, was not its own.
    if (stream.RunsPastSize())
        throw Failure(FailureKind::ZipException,
                      QString("Entry \"%1\" holds more data than its size of %2 bytes")
                          .arg(job.name)
                          .arg(job.data.size));
    if (stream.CutByCompressedSize())
        throw CutByCompressedSize(job);
    return crc;
}
