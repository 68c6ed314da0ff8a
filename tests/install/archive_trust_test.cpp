// The install flow's signature step: what it accepts and what it refuses, through the file the
// flow goes on to unpack.
#include "archive_trust.h"

#include "cancellation.h"
#include "failure.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// An empty archive: its end record alone.
const QByteArray EmptyArchive = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

class DownloadedArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(EmptyArchive), EmptyArchive.size());
    }
    void Sign(const SecretKey &key)
    {
        DataHash hash;
        hash.Add(EmptyArchive.constData(), EmptyArchive.size());
        const QByteArray text = SignatureText(SignMessage(key, hash.Result(), true, "version 1"), "test");
        EmbedSignature(path, text, path);
    }
    // Opened as the flow opens the download, then accepted or refused through that file.
    ArchiveVerdict Accept(const QString &key, const Cancellation &cancel = Cancellation::Never())
    {
        QFile archive(path);
        EXPECT_TRUE(archive.open(QIODevice::ReadWrite));
        return AcceptDownloadedArchive(archive, key, cancel);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("setup.zip");
    const std::pair<PublicKey, SecretKey> keys = GenerateKeyPair();
    const QString publicKey = QString::fromLatin1(PublicKeyLine(keys.first));
};

TEST_F(DownloadedArchive, WithoutAKeyIsAcceptedUnchecked)
{
    const ArchiveVerdict verdict = Accept({});
    EXPECT_TRUE(verdict.ok);
    EXPECT_TRUE(verdict.keyId.isEmpty());
}

TEST_F(DownloadedArchive, SignedByTheKeyIsAccepted)
{
    Sign(keys.second);
    const ArchiveVerdict verdict = Accept(publicKey);
    EXPECT_TRUE(verdict.ok) << verdict.reason.toStdString();
    EXPECT_EQ(verdict.trustedComment, "version 1");
    EXPECT_EQ(
        ArchiveVerdictText(verdict),
        QStringLiteral("signature by key %1 holds; trusted comment: version 1").arg(KeyIdHex(keys.first.id)));
}

// Refused with the reason for the run log; the flow deletes the archive once it has closed it.
TEST_F(DownloadedArchive, UnsignedOrSignedByAnotherKeyIsRefusedAndKept)
{
    ArchiveVerdict verdict = Accept(publicKey);
    EXPECT_FALSE(verdict.ok);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(ArchiveVerdictText(verdict).contains("the archive is not signed"));

    Sign(GenerateKeyPair().second);
    verdict = Accept(publicKey);
    EXPECT_FALSE(verdict.ok);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(verdict.keyId, KeyIdHex(keys.first.id));
    EXPECT_TRUE(verdict.reason.startsWith("the archive is signed by key")) << verdict.reason.toStdString();
    EXPECT_TRUE(verdict.trustedComment.isEmpty());
}

TEST_F(DownloadedArchive, MalformedKeyRefusesEverything)
{
    Sign(keys.second);
    const ArchiveVerdict verdict = Accept(QStringLiteral("RWQ=not a key"));
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.reason, "the public key is malformed");
    EXPECT_EQ(ArchiveVerdictText(verdict),
              "signature check against key (malformed key) failed: the public key is malformed");
}

// A close of the window is no verdict on the archive: it ends the run.
TEST_F(DownloadedArchive, ACancelIsRaisedNotARefusal)
{
    Sign(keys.second);
    Cancellation cancel;
    cancel.Cancel();
    try {
        Accept(publicKey, cancel);
        ADD_FAILURE() << "the check ran to its end";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::Abort);
    }
}

} // namespace
