// What verification refuses, each case one altered copy of the same signed archive, read from
// disk and hashed as it was written; and what a hash taken while writing may stand for.
#include "cancellation.h"
#include "failure.h"
#include "minisign.h"
#include "signed_archive.h"
#include "zip_builder.h"
#include "zip_header.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace {

// Large enough that most of it is hashed while written, the end record and signature not.
const QByteArray Unsigned = BuildZip({CraftedEntry::Deflated("setup.sh", "#!/bin/sh\necho installed\n"),
                                      CraftedEntry::Stored("readme.txt", "read me"),
                                      CraftedEntry::Stored("data.bin", Noise(3 << 20, 11))});

// The signature made for Unsigned, and Unsigned with it as the comment.
QByteArray SignatureOf(const SecretKey &key, const QByteArray &archive, bool prehashed,
                       const QByteArray &trusted = "timestamp:1700000000\tfile:setup.zip\thashed")
{
    DataHash hash;
    hash.Add(archive.constData(), archive.size());
    const QByteArray message = prehashed ? hash.Result() : archive;
    return SignatureText(SignMessage(key, message, prehashed, trusted), "signature from test key");
}

QByteArray WithComment(const QByteArray &archive, const QByteArray &comment)
{
    QByteArray out = archive.left(archive.size() - 2);
    char length[2];
    qToLittleEndian<quint16>(quint16(comment.size()), length);
    return out.append(length, 2).append(comment);
}

const auto Keys = GenerateKeyPair();
const auto OtherKeys = GenerateKeyPair();
const QByteArray Text = SignatureOf(Keys.second, Unsigned, true);
const QByteArray Signed = WithComment(Unsigned, Text);

// Signed with the byte at `at` (counted from the start, or from the end when negative) changed.
QByteArray Flipped(qsizetype at)
{
    QByteArray bytes = Signed;
    const qsizetype index = at < 0 ? bytes.size() + at : at;
    bytes[index] = char(bytes[index] ^ 0x01);
    return bytes;
}

// Signed with the line of the signature that starts with prefix changed by one character.
QByteArray WithLineAltered(const QByteArray &prefix)
{
    const qsizetype line = Signed.indexOf(prefix, Unsigned.size());
    QByteArray bytes = Signed;
    const qsizetype at = line + prefix.size() + 20; // past the algorithm and key id
    bytes[at] = bytes[at] == 'A' ? 'B' : 'A';
    return bytes;
}

// The untrusted comment may be changed freely; here it hides an end record whose own comment
// runs to the end of the file. The extractor takes the last end record it finds, so that is
// the one verification has to take too, and what follows it is no signature.
QByteArray WithHiddenEndRecord()
{
    const QByteArray rest = Text.mid(Text.indexOf('\n'));
    QByteArray record = QByteArray("PK\x05\x06", 4) + QByteArray(16, '\0');
    char length[2];
    qToLittleEndian<quint16>(quint16(rest.size()), length);
    return WithComment(Unsigned, "untrusted comment: x" + record.append(length, 2) + rest);
}

// Writes to the archive's file as a download makes them; one not told to the hash stands for
// bytes an earlier run wrote.
struct DiskWrite {
    qsizetype at;
    QByteArray bytes;
    bool told = true;
};
using Writes = QList<DiskWrite>;

Writes InPieces(const QByteArray &bytes, qsizetype piece, qsizetype from = 0, qsizetype end = -1)
{
    Writes writes;
    for (qsizetype at = from; at < (end < 0 ? bytes.size() : end); at += piece)
        writes.append({at, bytes.mid(at, qMin(piece, (end < 0 ? bytes.size() : end) - at))});
    return writes;
}

// The bytes in `count` ranges written at once, as as many connections do: a piece of each in
// turn, the ranges taken in the order given.
Writes InRangesAtOnce(const QByteArray &bytes, const QList<int> &order, qsizetype piece)
{
    const qsizetype range = (bytes.size() + order.size() - 1) / order.size();
    Writes writes;
    for (qsizetype offset = 0; offset < range; offset += piece) {
        for (const int index : order) {
            const qsizetype at = index * range + offset;
            const qsizetype size = qMin(qMin(piece, range - offset), bytes.size() - at);
            if (size > 0)
                writes.append({at, bytes.mid(at, size)});
        }
    }
    return writes;
}

Writes Untold(Writes writes)
{
    for (DiskWrite &write : writes)
        write.told = false;
    return writes;
}

// What the call raises; nothing when it returns.
template <typename Call>
std::optional<Failure> Raised(Call call)
{
    try {
        call();
    } catch (const Failure &failure) {
        return failure;
    }
    return std::nullopt;
}

class SignedArchive : public ::testing::Test {
protected:
    QString Write(const QByteArray &bytes)
    {
        const QString path = dir.filePath("setup.zip");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }
    // Makes the writes to the archive's file, the hash following those told, and gives the file
    // its size as a download does; returns the file's path.
    QString WriteFollowed(const Writes &writes, qint64 size, StreamedArchiveHash &hash)
    {
        const QString path = dir.filePath("setup.zip");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        hash.Follow(path);
        for (const DiskWrite &write : writes) {
            EXPECT_TRUE(file.seek(write.at));
            EXPECT_EQ(file.write(write.bytes), write.bytes.size());
            EXPECT_TRUE(file.flush());
            if (write.told)
                hash.AddWrite(write.at, write.bytes.size());
        }
        EXPECT_TRUE(file.resize(size));
        return path;
    }
    // The trusted comment, read from disk; with a hash taken as the bytes were written, when given.
    QString Verify(const QString &path, const PublicKey &key = Keys.first,
                   StreamedArchiveHash *streamedHash = nullptr)
    {
        QFile archive(path);
        EXPECT_TRUE(archive.open(QIODevice::ReadOnly));
        return VerifySignedArchive(archive, key, Cancellation::Never(), streamedHash);
    }
    QString Verify(const QByteArray &bytes, const PublicKey &key = Keys.first)
    {
        return Verify(Write(bytes), key);
    }
    QTemporaryDir dir;
};

TEST_F(SignedArchive, PrehashedAndLegacySignaturesHold)
{
    for (const bool prehashed : {true, false}) {
        EXPECT_EQ(Verify(WithComment(Unsigned, SignatureOf(Keys.second, Unsigned, prehashed))),
                  "timestamp:1700000000\tfile:setup.zip\thashed");
    }
}

// The untrusted comment is what its name says: changing it changes nothing.
TEST_F(SignedArchive, UntrustedCommentIsNotChecked)
{
    QByteArray text = Text;
    text.replace("signature from test key", "anything at all, longer");
    EXPECT_NO_THROW(Verify(WithComment(Unsigned, text)));
}

// The archive's end, a signature of another archive, behind a gigabyte of zeros (a sparse
// file): hashing it all takes a second or more, a cancel ends it within a block.
TEST_F(SignedArchive, ACancelEndsTheCheckOfALargeArchive)
{
    const QString path = dir.filePath("large.zip");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    constexpr qint64 Zeros = qint64(1) << 30;
    ASSERT_TRUE(file.resize(Zeros));
    ASSERT_TRUE(file.seek(Zeros));
    const QByteArray end = WithComment(Unsigned, SignatureOf(Keys.second, Unsigned, true));
    ASSERT_EQ(file.write(end), end.size());
    file.close();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Cancellation cancel;
    std::future<QString> check =
        std::async(std::launch::async, [&] { return VerifySignedArchive(file, Keys.first, cancel); });
    QThread::msleep(50);
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    cancel.Cancel();
    const std::optional<Failure> failure = Raised([&] { check.get(); });
    EXPECT_LT(sinceCancel.elapsed(), 300);
    ASSERT_TRUE(failure) << "the check ran to its end";
    EXPECT_EQ(failure->Kind(), FailureKind::Abort);
    EXPECT_EQ(failure->Message(), "Operation aborted");
}

struct RefusedCase {
    const char *what;
    QByteArray archive;
    const char *reason; // the start of the reason given
    bool otherKey = false;
};

void PrintTo(const RefusedCase &refused, std::ostream *out)
{
    *out << refused.what;
}

class Refused : public SignedArchive, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, WithTheReason)
{
    const RefusedCase &refused = GetParam();
    const PublicKey &key = refused.otherKey ? OtherKeys.first : Keys.first;
    for (const bool asWritten : {false, true}) {
        SCOPED_TRACE(asWritten ? "hashed as written" : "read from disk");
        StreamedArchiveHash written; // as a download writes the archive: in pieces of 64 KiB
        const std::optional<Failure> failure = Raised([&] {
            if (asWritten)
                Verify(WriteFollowed(InPieces(refused.archive, 64 << 10), refused.archive.size(), written),
                       key, &written);
            else
                Verify(refused.archive, key);
        });
        ASSERT_TRUE(failure) << "the signature holds";
        EXPECT_EQ(failure->Kind(), FailureKind::SignatureError);
        EXPECT_TRUE(failure->Message().startsWith(QString::fromUtf8(refused.reason))) << failure->what();
    }
}

const qsizetype CentralDirectory = qFromLittleEndian<quint32>(Unsigned.constData() + Unsigned.size() - 6);
const qsizetype EntryData = Unsigned.indexOf("readme.txt") + 10; // the stored entry's data

INSTANTIATE_TEST_SUITE_P(
    Archives, Refused,
    ::testing::Values(
        RefusedCase{"unsigned", Unsigned, "the archive is not signed: its ZIP comment is empty"},
        RefusedCase{"a byte altered in an entry", Flipped(EntryData), "the signature does not match"},
        RefusedCase{"a byte altered in the central directory", Flipped(CentralDirectory + 20),
                    "the signature does not match"},
        RefusedCase{"a byte altered in the signature", WithLineAltered("\n"), "the signature does not match"},
        RefusedCase{"a byte altered in the trusted comment", WithLineAltered("\ntrusted comment: "),
                    "the trusted comment does not match"},
        RefusedCase{"a signature by another key", Signed, "the archive is signed by key", true},
        RefusedCase{"the global signature altered", WithLineAltered("hashed\n"),
                    "the trusted comment does not match"},
        RefusedCase{"a truncated comment", Signed.left(Signed.size() - 10),
                    "the archive is not signed: no ZIP"},
        RefusedCase{"trailing bytes after the comment", Signed + "x", "the archive is not signed: no ZIP"},
        RefusedCase{"the final line break missing", WithComment(Unsigned, Text.chopped(1)),
                    "the signature is malformed"},
        RefusedCase{"an end record hidden in the untrusted comment", WithHiddenEndRecord(),
                    "the signature is malformed"},
        RefusedCase{"a control byte in the untrusted comment",
                    WithComment(Unsigned, QByteArray(Text).replace("from test key", "\x01")),
                    "the signature is malformed: it holds control bytes"},
        RefusedCase{"not a ZIP archive at all", "just text", "the archive is not signed: no ZIP"}));

// The install flow unpacks through the file it verified: what is checked is what was opened,
// even when another file has taken its name since.
TEST_F(SignedArchive, ChecksTheOpenFileNotTheOneNowAtItsName)
{
    QFile opened(Write(Flipped(EntryData)));
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    const QString genuine = dir.filePath("genuine.zip");
    QFile genuineFile(genuine);
    ASSERT_TRUE(genuineFile.open(QIODevice::WriteOnly));
    ASSERT_EQ(genuineFile.write(Signed), Signed.size());
    genuineFile.close();
    if (!QFile::remove(opened.fileName()) || !QFile::rename(genuine, opened.fileName()))
        GTEST_SKIP() << "this system does not let an open file's name be taken";

    const std::optional<Failure> failure =
        Raised([&] { VerifySignedArchive(opened, Keys.first, Cancellation::Never()); });
    ASSERT_TRUE(failure) << "the file now at the name was checked";
    EXPECT_TRUE(failure->Message().startsWith("the signature does not match")) << failure->what();
    EXPECT_TRUE(opened.isOpen()) << "the caller reads on from it";
}

// The writes a download may make: a cut-off body started over from its first byte, a resumed
// one, ranges written at once; and bytes of an earlier run, or a part written twice, after
// which the check reads from disk what the hash lacks, or all of it.
struct WritesCase {
    const char *what;
    Writes made;
    qint64 hashedUpTo; // while writing; -1 when the hash is given up
};

void PrintTo(const WritesCase &writes, std::ostream *out)
{
    *out << writes.what;
}

const qsizetype Half = Signed.size() / 2;
// The last bytes written are held back until more follow.
const qint64 WholeHashed = Signed.size() - EndRecordSearchSpan;

class HashedAsWritten : public SignedArchive, public ::testing::WithParamInterface<WritesCase> {};

TEST_P(HashedAsWritten, VerifiesTheFileOnDisk)
{
    const WritesCase &writes = GetParam();
    StreamedArchiveHash written;
    const QString path = WriteFollowed(writes.made, Signed.size(), written);
    const qint64 messageEnd = Unsigned.size() - 2; // where the comment length would be
    if (writes.hashedUpTo < 0) {
        EXPECT_EQ(written.Take(messageEnd), nullptr);
    } else {
        // The hash follows on a thread of its own.
        QElapsedTimer waited;
        waited.start();
        while (written.HashedSize() < writes.hashedUpTo && waited.elapsed() < 10000)
            QThread::msleep(1);
        EXPECT_EQ(written.HashedSize(), writes.hashedUpTo);
    }
    EXPECT_NO_THROW(Verify(path, Keys.first, &written));
    EXPECT_EQ(written.Take(messageEnd), nullptr) << "a hash is used up by the check that uses it";
}

INSTANTIATE_TEST_SUITE_P(
    Writes, HashedAsWritten,
    ::testing::Values(
        WritesCase{"in pieces of 64 KiB", InPieces(Signed, 64 << 10), WholeHashed},
        WritesCase{"in one piece", {{0, Signed}}, WholeHashed},
        WritesCase{"in pieces of a mebibyte and a byte", InPieces(Signed, (1 << 20) + 1), WholeHashed},
        WritesCase{"other bytes, then started over",
                   InPieces(Noise(2 << 20, 5), 64 << 10) + InPieces(Signed, 64 << 10), WholeHashed},
        WritesCase{"cut off, then resumed", InPieces(Signed.left(Half), 1000) + InPieces(Signed, 4096, Half),
                   WholeHashed},
        WritesCase{"four ranges at once", InRangesAtOnce(Signed, {0, 1, 2, 3}, 16 << 10), WholeHashed},
        WritesCase{"four ranges at once, the first one last", InRangesAtOnce(Signed, {3, 2, 1, 0}, 100000),
                   WholeHashed},
        WritesCase{"the first half from an earlier run", Untold({{0, Signed.left(Half)}}) + InPieces(Signed, 4096, Half),
                   0},
        WritesCase{"a byte in the middle from an earlier run",
                   InPieces(Signed, 4096, 0, Half) + Untold({{Half, Signed.mid(Half, 1)}}) +
                       InPieces(Signed, 4096, Half + 1),
                   Half - EndRecordSearchSpan},
        WritesCase{"a part written again, a wrong byte mended", {{0, Flipped(1000).left(Half)}, {1000, Signed.mid(1000)}},
                   -1},
        WritesCase{"a range written over another",
                   {{Half, Signed.mid(Half)}, {0, Signed.left(Half - 10)}, {Half - 10, Signed.mid(Half - 10, 20)}},
                   -1}));

// A legacy signature signs the archive itself, not its hash: the hash taken is of no use.
TEST_F(SignedArchive, LegacySignatureReadsTheArchive)
{
    const QByteArray legacy = WithComment(Unsigned, SignatureOf(Keys.second, Unsigned, false));
    StreamedArchiveHash written;
    EXPECT_NO_THROW(Verify(WriteFollowed({{0, legacy}}, legacy.size(), written), Keys.first, &written));
    EXPECT_NE(written.Take(Unsigned.size() - 2), nullptr);
}

TEST_F(SignedArchive, EmbeddingRefusesAnArchiveWithAComment)
{
    const QString path = Write(Signed);
    const QString output = dir.filePath("again.zip");
    const std::optional<Failure> failure = Raised([&] { EmbedSignature(path, Text, output); });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->Message().contains("has a ZIP comment already")) << failure->what();
    EXPECT_FALSE(QFile::exists(output));
    EmbedSignature(Write(Unsigned), Text, output);
    QFile written(output);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), Signed);
}

TEST(SecretKeyFile, ReadsBackAndRefusesWhatItCannotUse)
{
    const SecretKey read = ParseSecretKeyFile(SecretKeyFile(Keys.second));
    EXPECT_EQ(read.id, Keys.second.id);
    EXPECT_EQ(read.key, Keys.second.key);

    QList<QByteArray> lines = SecretKeyFile(Keys.second).split('\n');
    QByteArray data = QByteArray::fromBase64(lines[1]);
    data[2] = 'S';
    data[3] = 'c';
    lines[1] = data.toBase64();
    const std::optional<Failure> withPassword = Raised([&] { ParseSecretKeyFile(lines.join('\n')); });
    ASSERT_TRUE(withPassword);
    EXPECT_TRUE(withPassword->Message().contains("password")) << withPassword->what();

    data = QByteArray::fromBase64(SecretKeyFile(Keys.second).split('\n')[1]);
    data[data.size() - 40] = char(data[data.size() - 40] ^ 1); // in the secret key
    lines[1] = data.toBase64();
    const std::optional<Failure> damaged = Raised([&] { ParseSecretKeyFile(lines.join('\n')); });
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(damaged->Message().contains("checksum")) << damaged->what();
}

} // namespace
