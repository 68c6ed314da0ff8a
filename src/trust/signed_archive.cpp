#include "signed_archive.h"

#include "cancellation.h"
#include "failure.h"
#include "zip_header.h"

#include <QSaveFile>
#include <QtEndian>

#include <optional>

namespace {

constexpr qint64 EndRecordSize = 22;
constexpr qint64 CommentLengthAt = 20;
// A longer comment would hide the end record from the extractor.
constexpr qint64 LongestComment = EndRecordSearchSpan - EndRecordSize;
// A legacy signature signs the archive itself, which must then be held in memory whole.
constexpr qint64 LongestLegacyArchive = 256 << 20;
constexpr qint64 BlockSize = 1 << 20;

struct ArchiveEnd {
    qint64 commentLengthAt = -1; // in the end record that ends the file
    QByteArray comment;
};

[[noreturn]] void CannotRead(const QFile &archive)
{
    throw Failure(FailureKind::ReadError,
                  QStringLiteral("cannot read the archive: ") + archive.errorString());
}

[[noreturn]] void Refuse(const QString &why)
{
    throw Failure(FailureKind::SignatureError, why);
}

// The end record the extractor takes, which is the highest "PK\5\6" in the file's tail; it
// counts only when its comment runs exactly to the end of the file. Nothing when there is none.
std::optional<ArchiveEnd> FindArchiveEnd(QFile &archive)
{
    const qint64 size = archive.size();
    const qint64 start = size - qMin<qint64>(size, EndRecordSearchSpan);
    QByteArray tail;
    if (!archive.seek(start) || (tail = archive.read(size - start)).size() != size - start)
        CannotRead(archive);
    const qsizetype at = tail.lastIndexOf(QByteArrayView("PK\x05\x06", 4));
    if (at < 0 || at + EndRecordSize > tail.size() ||
        qFromLittleEndian<quint16>(tail.constData() + at + CommentLengthAt) !=
            tail.size() - at - EndRecordSize)
        return std::nullopt;
    return ArchiveEnd{start + at + CommentLengthAt, tail.mid(at + EndRecordSize)};
}

// The unsigned archive's bytes, that is the bytes before the comment length and two zero bytes,
// hashed or whole. With a hash taken as the archive was written, only the bytes it lacks are read.
QByteArray SignedMessage(QFile &archive, qint64 commentLengthAt, bool prehashed, const Cancellation &cancel,
                         StreamedArchiveHash *streamedHash = nullptr)
{
    if (!prehashed && commentLengthAt + 2 > LongestLegacyArchive) {
        Refuse(QStringLiteral("a legacy signature (minisign -l) is accepted only for archives up to %1 MiB")
                   .arg(LongestLegacyArchive >> 20));
    }
    DataHash *taken =
        prehashed && streamedHash ? streamedHash->Take(commentLengthAt) : nullptr;
    DataHash fresh;
    DataHash &hash = taken ? *taken : fresh;
    const qint64 from = taken ? streamedHash->HashedSize() : 0;
    if (!archive.seek(from))
        CannotRead(archive);
    QByteArray whole;
    for (qint64 left = commentLengthAt - from; left > 0;) {
        cancel.ThrowIfCancelled();
        const QByteArray block = archive.read(qMin(left, BlockSize));
        if (block.isEmpty())
            CannotRead(archive);
        if (prehashed)
            hash.Add(block.constData(), block.size());
        else
            whole += block;
        left -= block.size();
    }
    const QByteArray noComment(2, '\0');
    if (!prehashed)
        return whole + noComment;
    hash.Add(noComment.constData(), noComment.size());
    return hash.Result();
}

// Opens the archive that is to be signed and finds its end, which must have no comment yet.
ArchiveEnd UnsignedArchiveEnd(QFile &archive)
{
    if (!archive.open(QIODevice::ReadOnly)) {
        throw Failure(
            FailureKind::FOpenError,
            QStringLiteral("cannot read \"%1\": %2").arg(archive.fileName(), archive.errorString()));
    }
    const std::optional<ArchiveEnd> end = FindArchiveEnd(archive);
    if (!end) {
        throw Failure(
            FailureKind::ZipException,
            QStringLiteral("\"%1\" is not a ZIP archive that its end record ends").arg(archive.fileName()));
    }
    if (!end->comment.isEmpty()) {
        throw Failure(FailureKind::ZipException,
                      QStringLiteral("\"%1\" has a ZIP comment already (is it signed?); sign the archive as "
                                     "it was before any comment was added")
                          .arg(archive.fileName()));
    }
    return *end;
}

} // namespace

QString VerifySignedArchive(QFile &archive, const PublicKey &key, const Cancellation &cancel,
                            StreamedArchiveHash *streamedHash)
{
    const std::optional<ArchiveEnd> end = FindArchiveEnd(archive);
    if (!end)
        Refuse(QStringLiteral("the archive is not signed: no ZIP end record with a comment ends it"));
    if (end->comment.isEmpty())
        Refuse(QStringLiteral("the archive is not signed: its ZIP comment is empty"));
    if (end->comment.size() > LongestComment)
        Refuse(QStringLiteral("the archive's comment is too long to be a signature"));
    const Signature signature = ParseSignature(end->comment);
    CheckSignature(key, signature,
                   SignedMessage(archive, end->commentLengthAt, signature.prehashed, cancel, streamedHash));
    return QString::fromUtf8(signature.trustedComment);
}

QByteArray UnsignedArchiveMessage(const QString &archivePath, bool prehashed)
{
    QFile archive(archivePath);
    const ArchiveEnd end = UnsignedArchiveEnd(archive);
    return SignedMessage(archive, end.commentLengthAt, prehashed, Cancellation::Never());
}

void EmbedSignature(const QString &archivePath, const QByteArray &signatureText, const QString &outputPath)
{
    ParseSignature(signatureText); // only a signature goes in
    if (signatureText.size() > LongestComment)
        Refuse(QStringLiteral("the signature is too long for a ZIP comment"));
    QFile input(archivePath);
    const ArchiveEnd end = UnsignedArchiveEnd(input);
    QSaveFile output(outputPath);
    const auto cannotRead = [&] {
        return Failure(FailureKind::ReadError,
                       QStringLiteral("cannot read \"%1\": %2").arg(archivePath, input.errorString()));
    };
    const auto cannotWrite = [&](FailureKind kind) {
        return Failure(kind, QStringLiteral("cannot write \"%1\": %2").arg(outputPath, output.errorString()));
    };
    // Copied to a new file that replaces the output path at the end, so that the output may
    // be the input itself.
    if (!input.seek(0))
        throw cannotRead();
    if (!output.open(QIODevice::WriteOnly))
        throw cannotWrite(FailureKind::FCreateError);
    for (qint64 left = end.commentLengthAt; left > 0;) {
        const QByteArray block = input.read(qMin(left, BlockSize));
        if (block.isEmpty())
            throw cannotRead();
        if (output.write(block) != block.size())
            throw cannotWrite(FailureKind::WriteError);
        left -= block.size();
    }
    // Windows renames nothing over a file that is still open.
    input.close();
    char length[2];
    qToLittleEndian<quint16>(quint16(signatureText.size()), length);
    if (output.write(length, 2) != 2 || output.write(signatureText) != signatureText.size() ||
        !output.commit())
        throw cannotWrite(FailureKind::WriteError);
}
