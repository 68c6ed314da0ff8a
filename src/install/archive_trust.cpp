/*
 * Decides whether a downloaded archive is accepted: with no key it passes, otherwise the key is
 * parsed and the archive's signature verified, and every failure but a cancellation becomes a
 * refusal with its reason. The verdict then becomes one run-log line.
 */
#include "archive_trust.h"

#include "failure.h"

ArchiveVerdict AcceptDownloadedArchive(QFile &archive, const QString &publicKey, const Cancellation &cancel,
                                       StreamedArchiveHash *streamedHash)
{
    ArchiveVerdict verdict;
    // An empty key means an unsigned product, accepted without reading the archive.
    if (publicKey.isEmpty()) {
        verdict.ok = true;
        return verdict;
    }
    const std::optional<PublicKey> key = ParsePublicKeyLine(publicKey.toLatin1());
    if (!key) {
        verdict.reason = QStringLiteral("the public key is malformed");
        return verdict;
    }
    // Set before verifying, so that a failed check still names the key in the log.
    verdict.keyId = KeyIdHex(key->id);
    try {
        verdict.trustedComment = VerifySignedArchive(archive, *key, cancel, streamedHash);
        verdict.ok = true;
    } catch (const Failure &failure) {
        // Whatever keeps it from holding refuses the archive; only a close of the window ends the run.
        if (failure.Kind() == FailureKind::Abort)
            throw;
        verdict.reason = failure.Message();
    }
    return verdict;
}

QString ArchiveVerdictText(const ArchiveVerdict &verdict)
{
    const QString key = verdict.keyId.isEmpty() ? QStringLiteral("(malformed key)") : verdict.keyId;
    if (verdict.ok)
        return QStringLiteral("signature by key %1 holds; trusted comment: %2")
            .arg(key, verdict.trustedComment);
    return QStringLiteral("signature check against key %1 failed: %2").arg(key, verdict.reason);
}
