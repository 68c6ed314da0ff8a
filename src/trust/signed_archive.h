#pragma once

#include "minisign.h"
#include "zip_header.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <future>
#include <optional>

class Cancellation;

// A signed archive is the unsigned archive A (whose end record, with comment length 0, ends
// the file) with that comment length set to the length of a minisign signature of A and the
// signature appended as the ZIP comment. One file is hosted, and `minisign -V` can check A.

// The hash of an archive taken while it is written (downloaded), so that checking its
// signature afterwards reads only the archive's last bytes again: hashing a large archive
// after its download takes seconds, while the download itself leaves time to spare. What is
// checked then is what was written. Writes come in order; one at 0 starts over (a download
// that begins its body again), and any other jump gives the hash up, so that the check reads
// the whole archive as without it. The hashing runs beside the writer, a mebibyte at a time,
// so that a fast download does not wait for it.
class StreamedArchiveHash {
public:
    StreamedArchiveHash() = default;
    ~StreamedArchiveHash();
    StreamedArchiveHash(const StreamedArchiveHash &) = delete;
    StreamedArchiveHash &operator=(const StreamedArchiveHash &) = delete;

    // One write to the archive: bytes now stand at position.
    void AddWrite(qint64 position, QByteArrayView bytes);

    // Whether all that was written, in order, is the file of fileSize bytes, and the bytes
    // hashed lie within its message, which runs on to messageEnd.
    bool Covers(qint64 fileSize, qint64 messageEnd) const;
    // The hash of the first HashedSize() bytes when it covers the file; else null. It can be
    // taken once.
    DataHash *Take(qint64 fileSize, qint64 messageEnd);
    qint64 HashedSize() const { return hashedSize_; }

private:
    // The last bytes written are held back: the signature may begin anywhere in them, and
    // it is no part of what it signs.
    static constexpr qsizetype HeldBack = EndRecordSearchSpan;
    static constexpr qsizetype HashEvery = 1 << 20;

    void WaitForHashing();

    std::optional<DataHash> hash_{std::in_place}; // of the first hashedSize_ bytes, once done
    std::future<void> hashing_;                   // the last block handed to it
    qint64 hashedSize_ = 0;
    QByteArray heldBack_; // the bytes written after those
    bool inOrder_ = true;
};

// Verifies the signed archive that the caller has open for reading, through that file alone:
// what is checked is what the caller goes on to read from it, whatever happens to its name.
// Returns the signer's trusted comment. Raises SignatureError when the archive is not signed
// by key or was altered, ReadError when it cannot be read, and the cancelled failure once
// cancel is set (looked at every mebibyte). A hash taken as the archive was written, when it
// covers the archive, spares reading all but its end; the check uses it up. The file is left
// open at any position.
QString VerifySignedArchive(QFile &archive, const PublicKey &key, const Cancellation &cancel,
                            StreamedArchiveHash *streamedHash = nullptr);

// The message a signature of the unsigned archive at archivePath signs (the BLAKE2b-512 hash
// of the archive, or the archive itself for a legacy signature). Refuses an archive that has a
// comment already (a signed one among them) or cannot be read.
QByteArray UnsignedArchiveMessage(const QString &archivePath, bool prehashed);

// Writes the archive with the signature text as its comment to outputPath (which may be the
// archive itself), replacing it only once all is written.
void EmbedSignature(const QString &archivePath, const QByteArray &signatureText, const QString &outputPath);
