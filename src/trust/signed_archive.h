#pragma once

#include "minisign.h"
#include "streamed_hash.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

class Cancellation;

// A signed archive is the unsigned archive A (whose end record, with comment length 0, ends
// the file) with that comment length set to the length of a minisign signature of A and the
// signature appended as the ZIP comment. One file is hosted, and `minisign -V` can check A.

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
