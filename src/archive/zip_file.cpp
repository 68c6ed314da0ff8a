/*
 * Reads a ZIP archive's central directory and, on demand, the local headers and names of its
 * entries. Open finds the end record near the archive's tail and reads each central record's fixed
 * fields in sequence through the caller's QFile, noting where each name lies. It then refuses
 * archives whose entry data overlap each other or the central directory. Later reads go through
 * the positional archive handle. Read and Name share a ring of four cached local headers keyed by
 * header offset, so entries that point at one header read it once, and a failed Open leaves the
 * reader closed.
 */
#include "zip_file.h"

#include "cancellation.h"
#include "entry_names.h"
#include "failure.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <libdeflate.h>

namespace {

constexpr qint64 SearchWindowSize = 1027;
constexpr int UnicodePathId = 0x7075;
// The fixed part of a local header, before its name and extra field; the name and extra lengths
// sit at its offsets 26 and 28.
constexpr qint64 LocalHeaderSize = 30;

Failure ZipReadError()
{
    return Failure(FailureKind::ZipException, "Error reading zip file");
}

quint16 Get16(const char *data)
{
    return qFromLittleEndian<quint16>(data);
}

quint32 Get32(const char *data)
{
    return qFromLittleEndian<quint32>(data);
}

// Every few thousand directory records: reading 65,535 of them takes a while.
void ThrowIfCancelledAt(int index, const Cancellation &cancel)
{
    // Index 0 is checked too, so a cancel made before the loop starts is seen at once; after that,
    // every 4096th record is checked.
    if (index % 4096 == 0)
        cancel.ThrowIfCancelled();
}

} // namespace

TZipFile::~TZipFile()
{
    Close();
}

void TZipFile::Open(QFile &archive, TZipMode openMode, const Cancellation &cancel)
{
    // The mode is checked before Close, so a refused mode leaves an archive that is already open
    // as it was.
    if (openMode != zmRead)
        throw Failure(FailureKind::NotSupportedException, "Only reading is supported");
    Close();
    FStream = &archive;
    try {
        // The handle is built before the directory is read: the end-record search, the overlap
        // check and later header reads use its positional reads, while FStream serves the
        // sequential record reads.
        handle_.emplace(archive);
        LoadCentralDirectory(cancel);
    } catch (...) {
        // Close drops whatever records were loaded before the failure, so no half-read directory
        // remains.
        Close();
        throw;
    }
    // FMode is set only once everything has loaded, so RequireReadable refuses reads until Open
    // has succeeded.
    FMode = zmRead;
}

// The archive file stays open: it is the caller's.
void TZipFile::Close()
{
    FFiles.clear();
    nameOffsets_.clear();
    // Fresh slots have offset -1, which no header offset matches, so no header cached from an
    // earlier archive can be returned.
    localSlots_ = {};
    handle_.reset();
    FStream = nullptr;
    FMode = zmClosed;
}

void TZipFile::ReadExactly(char *data, qint64 count)
{
    // A count of 0 reads nothing and succeeds; any shorter read of a positive count fails.
    if (count > 0 && FStream->read(data, count) != count)
        throw ZipReadError();
}

// Searches the archive's tail backwards in overlapping windows so that a signature that
// straddles two windows is still found. A signature without room for the record's fields
// before the end of the archive is no record.
std::optional<TZipFile::EndRecordFields> TZipFile::FindEndOfCentralDirectory()
{
    const qint64 size = handle_->Size();
    // The search covers the last EndRecordSearchSpan bytes, or the whole archive when it is
    // shorter.
    const qint64 lowest = size - qMin(size, EndRecordSearchSpan);
    const char signature[] = {'P', 'K', 5, 6};
    QByteArray window;
    // Where lowest is 0 and the size is 5000, the windows are [3973, 5000), then [2950, 3977), and
    // so on, each sharing 4 bytes with the one before it.
    for (qint64 end = size; end - lowest >= 4; end -= SearchWindowSize - 4) {
        const qint64 start = qMax(lowest, end - SearchWindowSize);
        window.resize(end - start);
        if (handle_->ReadAt(window.data(), window.size(), start) != window.size())
            throw ZipReadError();
        // Windows are scanned from their end backwards, so the signature nearest the archive's end
        // is found first and taken.
        for (qint64 at = window.size() - 4; at >= 0; --at) {
            // The 18 field bytes must fit before the end: in a 100-byte archive, a signature at 80
            // gives 80 + 4 + 18 = 102 > 100 and is passed over.
            if (start + at + 4 + qint64(sizeof(EndRecordFields)) <= size &&
                memcmp(window.constData() + at, signature, 4) == 0) {
                EndRecordFields fields;
                if (handle_->ReadAt(fields.data(), fields.size(), start + at + 4) != qint64(fields.size()))
                    throw ZipReadError();
                return fields;
            }
        }
        // Once a window starts at lowest, nothing below it remains to search.
        if (start == lowest)
            break;
    }
    return std::nullopt;
}

void TZipFile::LoadCentralDirectory(const Cancellation &cancel)
{
    const qint64 size = handle_->Size();
    if (size == 0)
        throw Failure(FailureKind::ZipException, "Stream read error");
    const std::optional<EndRecordFields> endFields = FindEndOfCentralDirectory();
    if (!endFields)
        throw ZipReadError();
    // Offset 6 of the fields holds the directory's total entry count and offset 12 its start; the
    // 16-bit count caps an archive at 65,535 entries.
    const quint16 count = Get16(endFields->data() + 6);
    const qint64 centralStart = Get32(endFields->data() + 12);
    if (!FStream->seek(centralStart))
        throw ZipReadError();
    FFiles.reserve(count);
    nameOffsets_.reserve(count);
    for (int index = 0; index < count; ++index) {
        ThrowIfCancelledAt(index, cancel);
        // The 4-byte signature is read and checked on its own first, so a wrong signature is
        // reported as such rather than as a short read of all 46 bytes.
        char fixed[46];
        ReadExactly(fixed, 4);
        if (Get32(fixed) != ZipSignature::CentralHeader)
            throw Failure(FailureKind::ZipException, "Invalid Zip Central Header signature");
        ReadExactly(fixed + 4, 42);
        TZipHeader item;
        item.MadeByVersion = Get16(fixed + 4);
        item.RequiredVersion = Get16(fixed + 6);
        item.Flag = Get16(fixed + 8);
        item.CompressionMethod = Get16(fixed + 10);
        item.ModifiedDateTime = Get32(fixed + 12);
        item.CRC32 = Get32(fixed + 16);
        item.CompressedSize = Get32(fixed + 20);
        item.UncompressedSize = Get32(fixed + 24);
        item.FileNameLength = Get16(fixed + 28);
        item.ExtraFieldLength = Get16(fixed + 30);
        item.FileCommentLength = Get16(fixed + 32);
        item.DiskNumberStart = Get16(fixed + 34);
        item.InternalAttributes = Get16(fixed + 36);
        item.ExternalAttributes = Get32(fixed + 38);
        item.LocalHeaderOffset = Get32(fixed + 42);
        // The stream now stands just past the fixed fields, at the record's name; CentralName
        // reads the name from here when it is needed rather than keeping it.
        nameOffsets_.push_back(FStream->pos());
        // A record running past the end fails as the next read, or the check below, finds it.
        if (!FStream->seek(FStream->pos() + item.FileNameLength + item.ExtraFieldLength +
                           item.FileCommentLength))
            throw ZipReadError();
        FFiles.push_back(item);
    }
    if (FStream->pos() > size)
        throw ZipReadError();
    // The directory's range runs from its stated start to where its last record ended.
    CheckDataRanges(centralStart, FStream->pos(), cancel);
}

// Entries that share data with each other or with the central directory are how a small
// archive claims far more than it holds, so such an archive is refused before anything is
// written. An entry of size 0 reads nothing; any other reads at least its first byte, whatever
// its compressed size says. An entry whose local header cannot be read fails in its turn.
void TZipFile::CheckDataRanges(qint64 centralStart, qint64 centralEnd, const Cancellation &cancel)
{
    struct Range {
        qint64 start;
        qint64 end;
        int index; // -1: the central directory
    };
    std::vector<Range> ranges;
    if (centralEnd > centralStart)
        ranges.push_back({centralStart, centralEnd, -1});
    for (size_t index = 0; index < FFiles.size(); ++index) {
        ThrowIfCancelledAt(int(index), cancel);
        const TZipHeader &item = FFiles[index];
        char fixed[LocalHeaderSize];
        // The local header is read directly because its own name and extra lengths decide where
        // the data starts, and they can differ from the central record's.
        if (item.UncompressedSize == 0 ||
            handle_->ReadAt(fixed, LocalHeaderSize, item.LocalHeaderOffset) != LocalHeaderSize ||
            Get32(fixed) != ZipSignature::LocalHeader)
            continue;
        const qint64 start =
            qint64(item.LocalHeaderOffset) + LocalHeaderSize + Get16(fixed + 26) + Get16(fixed + 28);
        // A header at 1000 with a 10-byte name and no extra field starts its data at 1000 + 30 +
        // 10 = 1040; a compressed size of 0 still claims [1040, 1041).
        ranges.push_back({start, start + qMax<qint64>(item.CompressedSize, 1), int(index)});
    }
    // Once the ranges are sorted by start, a range overlaps an earlier one exactly when it starts
    // before the furthest end reached so far, so one pass finds an overlap whenever one exists.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.start < b.start; });
    const Range *furthest = nullptr; // the range reaching furthest so far
    for (const Range &range : ranges) {
        if (furthest && range.start < furthest->end) {
            // Whichever of the two is the directory, entry is the other one. For two entries, the
            // message names the later index first: indices 4 and 1 give "Zip entry 5 overlaps
            // entry 2".
            const Range &entry = range.index < 0 ? *furthest : range;
            const Range &other = range.index < 0 ? range : *furthest;
            throw Failure(FailureKind::ZipException,
                          other.index < 0
                              ? QString("Zip entry %1 overlaps the central directory").arg(entry.index + 1)
                              : QString("Zip entry %1 overlaps entry %2")
                                    .arg(qMax(entry.index, other.index) + 1)
                                    .arg(qMin(entry.index, other.index) + 1));
        }
        // Only a range that reaches further replaces furthest; otherwise a short range nested
        // inside a long one would hide a later overlap with the long one.
        if (!furthest || range.end > furthest->end)
            furthest = &range;
    }
}

QByteArray TZipFile::CentralName(int index) const
{
    QByteArray name(FFiles[index].FileNameLength, Qt::Uninitialized);
    if (handle_->ReadAt(name.data(), name.size(), nameOffsets_[index]) != name.size())
        throw ZipReadError();
    return name;
}

void TZipFile::RequireReadable() const
{
    if (FMode != zmRead && FMode != zmReadWrite)
        throw Failure(FailureKind::ZipException, "File must be open for reading");
}

LocalEntry TZipFile::Read(int index)
{
    const LocalSlot &local = ReadLocal(index);
    const TZipHeader &item = FFiles[index];
    // Offset 500 with name and extra lengths 8 and 20 gives data at 558; both sizes are the
    // central record's, as CheckDataRanges measured them.
    const qint64 dataStart =
        local.offset + LocalHeaderSize + local.header.FileNameLength + local.header.ExtraFieldLength;
    return {local.header, {dataStart, item.CompressedSize, item.UncompressedSize}};
}

QString TZipFile::Name(int index)
{
    LocalSlot &local = ReadLocal(index);
    // The field is parsed once per cached header; nameKnown also records that there was none, so a
    // missing field is not searched for again.
    if (!local.nameKnown) {
        local.unicodeName = GetUTF8PathFromExtraField(local.header);
        local.nameKnown = true;
    }
    if (local.unicodeName)
        return *local.unicodeName;
    // Without a matching Unicode Path, the central name is decoded by its UTF-8 flag, or else with
    // the code page FEncoding.
    return DecodeEntryName(CentralName(index), FFiles[index].UTF8Support(), FEncoding);
}

TZipFile::LocalSlot &TZipFile::ReadLocal(int index)
{
    RequireReadable();
    if (index < 0 || size_t(index) >= FFiles.size())
        throw Failure(FailureKind::ListError, QString("List index out of bounds (%1)").arg(index));
    const qint64 offset = FFiles[index].LocalHeaderOffset;
    // Entries that share a local header offset find it among the four slots; the reference
    // returned stays valid only until four more headers have been read into the slots.
    const auto found = std::find_if(localSlots_.begin(), localSlots_.end(),
                                    [offset](const LocalSlot &slot) { return slot.offset == offset; });
    if (found != localSlots_.end())
        return *found;
    LocalSlot &slot = localSlots_[nextSlot_];
    nextSlot_ = (nextSlot_ + 1) % localSlots_.size();
    // The slot is cleared before reading, so if a read below fails it keeps offset -1 and is never
    // matched to a half-read header.
    slot = LocalSlot();
    // Positional reads of just the header: a buffered read would fetch a block of the data
    // behind it for every entry.
    char fixed[LocalHeaderSize];
    const qint64 got = handle_->ReadAt(fixed, LocalHeaderSize, offset);
    // Fewer than 4 bytes is a read error. A wrong signature is reported as such even when the
    // header is short, and a right one on a header cut short is again a read error.
    if (got < 4)
        throw ZipReadError();
    if (Get32(fixed) != ZipSignature::LocalHeader)
        throw Failure(FailureKind::ZipException, "Invalid Zip Local Header signature");
    if (got < LocalHeaderSize)
        throw ZipReadError();
    TZipHeader &header = slot.header;
    header.RequiredVersion = Get16(fixed + 4);
    header.Flag = Get16(fixed + 6);
    header.CompressionMethod = Get16(fixed + 8);
    header.ModifiedDateTime = Get32(fixed + 10);
    header.CRC32 = Get32(fixed + 14);
    header.CompressedSize = Get32(fixed + 18);
    header.UncompressedSize = Get32(fixed + 22);
    header.FileNameLength = Get16(fixed + 26);
    header.ExtraFieldLength = Get16(fixed + 28);
    // The name and extra field come in one positional read and are then split: lengths 8 and 20
    // read 28 bytes at offset + 30.
    QByteArray variable(header.FileNameLength + header.ExtraFieldLength, Qt::Uninitialized);
    if (handle_->ReadAt(variable.data(), variable.size(), offset + LocalHeaderSize) != variable.size())
        throw ZipReadError();
    header.FileName = variable.first(header.FileNameLength);
    header.ExtraField = variable.sliced(header.FileNameLength);
    slot.offset = offset;
    return slot;
}

std::optional<QString> TZipFile::GetUTF8PathFromExtraField(const TZipHeader &header)
{
    const QByteArray &extra = header.ExtraField;
    const char *data = extra.constData();
    // Each byte offset is tried in turn for the id.
    for (qsizetype at = 0; at + 2 <= extra.size(); ++at) {
        if (Get16(data + at) != UnicodePathId)
            continue;
        // The first pair decides; one without room for its size, version and CRC is no name.
        if (at + 9 > extra.size() || Get32(data + at + 5) != libdeflate_crc32(0, header.FileName.constData(),
                                                                              size_t(header.FileName.size())))
            return std::nullopt;
        // The field's size counts the version byte and the 4-byte CRC before the name, so a size
        // of 12 leaves 7 name bytes starting at at + 9.
        const int count = int(Get16(data + at + 2)) - 5;
        // A size under 5, or a name that runs past the extra field, raises an EncodingError
        // instead of giving no name.
        if (count < 0 || at + 9 + count > extra.size())
            throw Failure(FailureKind::EncodingError, QString("Invalid count (%1)").arg(count));
        return DecodeUtf8Name(QByteArrayView(data + at + 9, count));
    }
    return std::nullopt;
}
