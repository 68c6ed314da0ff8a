/*
 * Finds where a Windows program's own bytes end and where anything appended after them ends, by
 * reading the DOS header, the PE signature and COFF header, the optional header, the section table
 * and the COFF symbol and string tables in that order. ReadAt bounds every read by the device
 * size, so a header pointing outside the file yields nothing rather than short data. imageEnd only
 * grows as each part is seen: SizeOfHeaders, then each section's raw data, then the string table,
 * then zero padding up to the file alignment. The certificate directory then decides whether
 * contentEnd stops before the certificate table or at the file's end.
 */
#include "pe_layout.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>
#include <algorithm>

namespace {

// Offsets and sizes from the PE/COFF format.
constexpr qint64 DosHeaderSize = 64;
constexpr qint64 NewHeaderPointer = 0x3C;
constexpr qint64 CoffHeaderSize = 20;
constexpr qint64 SectionHeaderSize = 40;
constexpr qint64 SymbolSize = 18;
constexpr int MaxSections = 96; // the Windows loader's limit
constexpr quint16 Pe32Magic = 0x10B;
constexpr quint16 Pe32PlusMagic = 0x20B;
constexpr int CertificateDirectory = 4;
constexpr qint64 MinFileAlignment = 512;
constexpr qint64 MaxFileAlignment = 64 * 1024;

// Reads count bytes at offset, or nothing when the device holds fewer.
std::optional<QByteArray> ReadAt(QIODevice &file, qint64 offset, qint64 count)
{
    // The bounds test comes before the seek, so a read past the end fails without touching the
    // device; e.g. a 4096-byte file with offset 4090 and count 24 gives nothing.
    if (offset < 0 || count < 0 || offset + count > file.size() || !file.seek(offset))
        return std::nullopt;
    QByteArray bytes = file.read(count);
    if (bytes.size() != count)
        return std::nullopt;
    return bytes;
}

quint16 U16(const QByteArray &bytes, qint64 at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 U32(const QByteArray &bytes, qint64 at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

} // namespace

std::optional<PeLayout> ReadPeLayout(QIODevice &file)
{
    const qint64 size = file.size();
    const std::optional<QByteArray> dos = ReadAt(file, 0, DosHeaderSize);
    if (!dos || !dos->startsWith("MZ"))
        return std::nullopt;
    // The new-header offset is an unsigned 32-bit value, so it may point anywhere up to 4 GiB;
    // ReadAt rejects any that leave too few bytes for the signature and COFF header.
    const qint64 peHeader = U32(*dos, NewHeaderPointer);
    const std::optional<QByteArray> coff = ReadAt(file, peHeader, 4 + CoffHeaderSize);
    if (!coff || !coff->startsWith(QByteArrayView("PE\0\0", 4)))
        return std::nullopt;
    // COFF fields are counted from after the 4-byte signature: section count at 2, symbol table
    // pointer at 8, symbol count at 12, optional header size at 16.
    const int sectionCount = U16(*coff, 4 + 2);
    const qint64 symbolTable = U32(*coff, 4 + 8);
    const qint64 symbolCount = U32(*coff, 4 + 12);
    const qint64 optionalSize = U16(*coff, 4 + 16);
    if (sectionCount < 1 || sectionCount > MaxSections)
        return std::nullopt;

    const qint64 optionalStart = peHeader + 4 + CoffHeaderSize;
    const std::optional<QByteArray> optional = ReadAt(file, optionalStart, optionalSize);
    // An optional header too short for its 2-byte magic is refused, including a zero size, which
    // ReadAt returns as an empty array.
    if (!optional || optionalSize < 2)
        return std::nullopt;
    const quint16 magic = U16(*optional, 0);
    if (magic != Pe32Magic && magic != Pe32PlusMagic)
        return std::nullopt;
    // The directory count is at 92 in PE32 and 108 in PE32+; the 8-byte data directory entries
    // follow it directly.
    const qint64 directoryCountAt = magic == Pe32Magic ? 92 : 108;
    const qint64 directoriesAt = directoryCountAt + 4;
    if (optionalSize < directoriesAt)
        return std::nullopt;

    PeLayout layout;
    layout.imageEnd = U32(*optional, 60); // SizeOfHeaders
    // The certificate entry is directory 4: 96 + 32 = 128 bytes into a PE32 optional header, 112 +
    // 32 = 144 into a PE32+ one.
    const qint64 certificateAt = directoriesAt + 8 * CertificateDirectory;
    // Both the declared directory count and the header size must reach the entry; otherwise the
    // layout keeps its zeros and counts as unsigned.
    if (U32(*optional, directoryCountAt) > CertificateDirectory && optionalSize >= certificateAt + 8) {
        layout.certificateEntry = optionalStart + certificateAt;
        layout.certificateSize = U32(*optional, certificateAt + 4);
        layout.certificateOffset = layout.certificateSize > 0 ? U32(*optional, certificateAt) : 0;
    }

    const std::optional<QByteArray> sections =
        ReadAt(file, optionalStart + optionalSize, sectionCount * SectionHeaderSize);
    if (!sections)
        return std::nullopt;
    for (int i = 0; i < sectionCount; ++i) {
        // Each 40-byte section header holds the raw data size at 16 and its file offset at 20;
        // sections with no raw data do not extend the image.
        const qint64 rawSize = U32(*sections, i * SectionHeaderSize + 16);
        const qint64 rawStart = U32(*sections, i * SectionHeaderSize + 20);
        if (rawSize > 0)
            layout.imageEnd = std::max(layout.imageEnd, rawStart + rawSize);
    }
    // Unstripped MinGW programs keep the COFF symbols, then a string table that opens with
    // its own size, after the sections.
    if (symbolTable > 0) {
        // Symbols are 18 bytes each; e.g. a table at 0x5000 with 100 symbols puts the string table
        // at 0x5000 + 1800 = 0x5708.
        const qint64 stringTable = symbolTable + symbolCount * SymbolSize;
        const std::optional<QByteArray> stringSize = ReadAt(file, stringTable, 4);
        // The string table's first 4 bytes give its size including themselves; when they cannot be
        // read, the image still reaches the table's start.
        layout.imageEnd =
            std::max(layout.imageEnd, stringSize ? stringTable + U32(*stringSize, 0) : stringTable);
    }
    if (layout.imageEnd > size)
        return std::nullopt;
    // LLD pads the string table with zeros up to the file alignment: they belong to the program,
    // and packtool writes a package after them. (A package that ended within them would not be
    // all zeros: its trailer holds its nonzero length.)
    const qint64 alignment = U32(*optional, 36);
    // Only power-of-two alignments from 512 to 64 KiB are used; e.g. imageEnd 0x5709 with
    // alignment 0x200 rounds to 0x5800, and the 0xF7 bytes between join the image only if every
    // one is zero and all lie within the file.
    if (alignment >= MinFileAlignment && alignment <= MaxFileAlignment && (alignment & (alignment - 1)) == 0) {
        const qint64 aligned = (layout.imageEnd + alignment - 1) / alignment * alignment;
        const std::optional<QByteArray> padding = ReadAt(file, layout.imageEnd, aligned - layout.imageEnd);
        if (padding && padding->count('\0') == padding->size())
            layout.imageEnd = aligned;
    }

    layout.contentEnd = size;
    if (layout.Signed()) {
        // A certificate table starting inside the image or running past the file makes the whole
        // layout unusable.
        if (layout.certificateOffset < layout.imageEnd ||
            layout.certificateOffset + layout.certificateSize > size)
            return std::nullopt;
        // When bytes follow the certificate table, contentEnd stays at the file's end.
        if (layout.certificateOffset + layout.certificateSize == size)
            layout.contentEnd = layout.certificateOffset;
    }
    return layout;
}
