#pragma once

#include "archive_handle.h"
#include "zip_header.h"
#include "zip_streams.h"

#include <QFile>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class Cancellation;

// An entry's local header, and where the entry's data lies as its central record sizes it.
struct LocalEntry {
    TZipHeader header;
    EntryData data;
};

// A ZIP archive read from a file that the caller opened. Open reads the central directory and
// keeps each record's fixed fields until Close; names are read again in their entry's turn, and
// extra fields and comments are not kept, so the directory costs 128 bytes an entry whatever
// those hold (at most 65,535 entries: 8 MiB). It knows the format alone: what is made of the
// entries, and on which threads, is the extractor's.
class TZipFile {
public:
    TZipFile() = default;
    ~TZipFile();
    TZipFile(const TZipFile &) = delete;
    TZipFile &operator=(const TZipFile &) = delete;

    // The code page of names without the UTF-8 flag (936 = GBK, 65001 = UTF-8).
    int Encoding() const { return FEncoding; }
    void SetEncoding(int encoding) { FEncoding = encoding; }
    TZipMode Mode() const { return FMode; }
    // The central records, without their names, extra fields and comments.
    const std::vector<TZipHeader> &Files() const { return FFiles; }
    // The archive as the caller opened it, while open.
    const QFile &Stream() const { return *FStream; }

    // Reads the central directory of archive, which the caller opened for reading and keeps
    // open until Close. Only zmRead is supported. A cancel ends it while it reads a large
    // directory.
    void Open(QFile &archive, TZipMode openMode, const Cancellation &cancel);
    void Close();
    // Fails unless the archive is open for reading.
    void RequireReadable() const;
    // Reads entry index's local header.
    LocalEntry Read(int index);
    // Entry index's name: its local Unicode Path field's, else its central name decoded.
    QString Name(int index);
    // The name from a Unicode Path extra field whose CRC matches the header's name bytes.
    static std::optional<QString> GetUTF8PathFromExtraField(const TZipHeader &header);

private:
    // A local header as last read, with the name its Unicode Path field gives. Many directory
    // entries may point at one local header; each of them then costs no more than its own
    // directory record.
    struct LocalSlot {
        qint64 offset = -1;
        TZipHeader header;
        bool nameKnown = false;
        std::optional<QString> unicodeName;
    };

    void LoadCentralDirectory(const Cancellation &cancel);
    void CheckDataRanges(qint64 centralStart, qint64 centralEnd, const Cancellation &cancel);
    LocalSlot &ReadLocal(int index);
    QByteArray CentralName(int index) const;
    // The 18 bytes that follow the end record's signature.
    using EndRecordFields = std::array<char, 18>;
    std::optional<EndRecordFields> FindEndOfCentralDirectory();
    void ReadExactly(char *data, qint64 count);

    TZipMode FMode = zmClosed;
    QFile *FStream = nullptr;
    std::optional<ArchiveHandle> handle_;
    std::vector<TZipHeader> FFiles;
    std::vector<qint64> nameOffsets_; // where each central record's name starts
    int FEncoding = 936;
    std::array<LocalSlot, 4> localSlots_;
    size_t nextSlot_ = 0;
};
