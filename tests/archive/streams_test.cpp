// Entry streams read an entry's data from the archive file and never past what the entry's
// declared sizes let them reach: the bytes after each entry's data here would change the
// outcome if they were read.
#include "zip_builder.h"
#include "zip_streams.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace {

QByteArray HalfCompressible(qsizetype Size)
{
    QByteArray Bytes(Size, Qt::Uninitialized);
    QRandomGenerator Random(11);
    for (qsizetype At = 0; At < Size; ++At)
        Bytes[At] = char(At % 3 == 0 ? Random.generate() & 0x0F : 'a' + At % 7);
    return Bytes;
}

// A deflate block of stored bytes (RFC 1951, 3.2.4), final or not.
QByteArray StoredBlock(bool Final, const QByteArray &Data)
{
    const auto Length = quint16(Data.size());
    QByteArray Block;
    Block += char(Final ? 1 : 0);
    Block += char(Length & 0xFF);
    Block += char(Length >> 8);
    Block += char(~Length & 0xFF);
    Block += char(~Length >> 8 & 0xFF);
    return Block + Data;
}

constexpr qint64 FullBuffer = 2 << 20;
constexpr qint64 StreamingBuffer = Inflater::OutputSize;
constexpr qint64 SmallBuffer = 256 << 10;

const QByteArray Content = HalfCompressible(300000);
const QByteArray Deflated = RawDeflate(Content);
const QByteArray Small = Content.left(100000);
const QByteArray SmallDeflated = RawDeflate(Small);
const QByteArray Large = Noise(1200000, 5) + Content;
const QByteArray LargeDeflated = RawDeflate(Large);

enum class Ending {
    Whole,     // all of Expected, and nothing runs past it
    RunsPast,  // all of Expected, but the data goes on past the size
    CutShort,  // a beginning of Expected: the data stopped at the compressed size
    EndsShort, // a beginning of Expected: the stream itself ended before the size
    Refused,   // Begin wants a larger buffer
};

struct StreamCase {
    const char *What;
    TStreamConstructor Make;
    QByteArray Stored; // the entry's data as the archive holds it, with what follows it
    quint32 CompressedSize;
    quint32 Size;
    qint64 Buffer;
    QByteArray Expected;
    Ending End;
};

void PrintTo(const StreamCase &Case, std::ostream *Out)
{
    *Out << Case.What;
}

class EntryStreams : public ::testing::TestWithParam<StreamCase> {
protected:
    // The archive file: four bytes, then the entry's data and whatever follows it.
    QFile &OpenArchive(const QByteArray &Stored)
    {
        File.setFileName(Scratch.filePath("archive"));
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        File.write("head" + Stored);
        File.close();
        EXPECT_TRUE(File.open(QIODevice::ReadOnly));
        return File;
    }

    QTemporaryDir Scratch;
    QFile File;
};

TEST_P(EntryStreams, ReadWithinTheDeclaredSizes)
{
    const StreamCase &Case = GetParam();
    const ArchiveHandle Archive(OpenArchive(Case.Stored));
    std::vector<char> Buffer(size_t(Case.Buffer));
    const std::unique_ptr<EntryStream> Stream = Case.Make();
    const bool Began = Stream->Begin(Archive, {4, Case.CompressedSize, Case.Size}, Buffer);
    ASSERT_EQ(Began, Case.End != Ending::Refused);
    if (!Began)
        return;
    QByteArray Out;
    for (qint64 Left = Case.Size; Left > 0;) {
        const std::span<const char> Block = Stream->Next(qMin<qint64>(Left, 100000));
        Out.append(Block.data(), qsizetype(Block.size()));
        Left -= qint64(Block.size());
        if (Block.empty())
            break;
    }
    if (Case.End == Ending::CutShort || Case.End == Ending::EndsShort)
        EXPECT_TRUE(Case.Expected.startsWith(Out)) << Out.size() << " bytes";
    else
        EXPECT_TRUE(Out == Case.Expected) << Out.size() << " bytes of " << Case.Expected.size();
    if (Case.End == Ending::EndsShort) {
        EXPECT_LT(Out.size(), Case.Size);
    }
    EXPECT_EQ(Stream->RunsPastSize(), Case.End == Ending::RunsPast);
    EXPECT_EQ(Stream->CutByCompressedSize(), Case.End == Ending::CutShort);
}

// The stream without its last bytes, which follow it in the archive all the same.
quint32 ShortOf(const QByteArray &Stream, int Missing)
{
    return quint32(Stream.size() - Missing);
}

const QByteArray Hello = "hello, world";
// All of Hello in a first block, then an empty final block that a cut leaves out.
const QByteArray TwoBlocks = StoredBlock(false, Hello) + StoredBlock(true, {});

INSTANTIATE_TEST_SUITE_P(
    Streams, EntryStreams,
    ::testing::Values(
        StreamCase{"stored", TStoredStream::Make, "0123456789tail", 10, 10, FullBuffer, "0123456789",
                   Ending::Whole},
        StreamCase{"stored up to its size", TStoredStream::Make, "0123456789tail", 10, 4, FullBuffer, "0123",
                   Ending::Whole},
        StreamCase{"stored reads its size whatever its compressed size says", TStoredStream::Make,
                   "0123456789tail", 2, 10, FullBuffer, "0123456789", Ending::Whole},
        StreamCase{"stored, cut by the end of the archive", TStoredStream::Make, "0123", 4, 10, FullBuffer,
                   "0123", Ending::EndsShort},
        StreamCase{"stored, larger than a small buffer's block",
                   TStoredStream::Make,
                   Large,
                   quint32(Large.size()),
                   quint32(Large.size()),
                   SmallBuffer,
                   {},
                   Ending::Refused},
        StreamCase{"stored, in a small buffer's block", TStoredStream::Make, Content, quint32(Content.size()),
                   quint32(Content.size()) - 100000, SmallBuffer, Content.left(200000), Ending::Whole},
        StreamCase{"deflated, decoded whole", DeflatedStream::Make, Deflated + "tail",
                   quint32(Deflated.size()), quint32(Content.size()), FullBuffer, Content, Ending::Whole},
        StreamCase{"deflated, streamed", DeflatedStream::Make, LargeDeflated + "tail",
                   quint32(LargeDeflated.size()), quint32(Large.size()), StreamingBuffer, Large,
                   Ending::Whole},
        StreamCase{"deflated, too large for a small buffer",
                   DeflatedStream::Make,
                   LargeDeflated,
                   quint32(LargeDeflated.size()),
                   quint32(Large.size()),
                   SmallBuffer,
                   {},
                   Ending::Refused},
        StreamCase{"deflated, decoded whole in a small buffer", DeflatedStream::Make, SmallDeflated,
                   quint32(SmallDeflated.size()), quint32(Small.size()), SmallBuffer, Small, Ending::Whole},
        StreamCase{"deflated, running past its size", DeflatedStream::Make, Deflated,
                   quint32(Deflated.size()), 1000, FullBuffer, Content.left(1000), Ending::RunsPast},
        StreamCase{"deflated, ending before its size", DeflatedStream::Make, Deflated + QByteArray(1000, 'x'),
                   quint32(Deflated.size()) + 1000, quint32(Content.size()) + 10, FullBuffer, Content,
                   Ending::EndsShort},
        StreamCase{"deflated, its compressed size cutting the stream", DeflatedStream::Make, Deflated,
                   ShortOf(Deflated, 10), quint32(Content.size()), FullBuffer, Content, Ending::CutShort},
        StreamCase{"deflated and streamed, its compressed size cutting the stream", DeflatedStream::Make,
                   LargeDeflated, ShortOf(LargeDeflated, 10), quint32(Large.size()), StreamingBuffer, Large,
                   Ending::CutShort},
        StreamCase{"deflated, all of its size before the stream's end", DeflatedStream::Make, TwoBlocks,
                   ShortOf(TwoBlocks, 5), quint32(Hello.size()), FullBuffer, Hello, Ending::CutShort},
        StreamCase{"deflated, no compressed bytes at all", DeflatedStream::Make, Deflated, 0,
                   quint32(Content.size()), FullBuffer, Content, Ending::CutShort}));

// Writers on several threads share the archive handle (or hold handles on the same file): each
// stream reads at its own position, whatever the others read in between.
TEST(EntryStreamsTogether, KeepTheirOwnPositions)
{
    QTemporaryDir Scratch;
    QFile File(Scratch.filePath("archive"));
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(LargeDeflated + Large);
    File.close();
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const ArchiveHandle Archive(File);
    std::vector<char> First(StreamingBuffer), Second(FullBuffer);
    DeflatedStream Deflating;
    TStoredStream Storing;
    ASSERT_TRUE(Deflating.Begin(Archive, {0, quint32(LargeDeflated.size()), quint32(Large.size())}, First));
    ASSERT_TRUE(
        Storing.Begin(Archive, {LargeDeflated.size(), quint32(Large.size()), quint32(Large.size())}, Second));
    QByteArray Inflated, Stored;
    while (Inflated.size() < Large.size()) {
        const std::span<const char> A = Deflating.Next(65536);
        const std::span<const char> B = Storing.Next(qMin<qint64>(40000, Large.size() - Stored.size()));
        ASSERT_FALSE(A.empty());
        Inflated.append(A.data(), qsizetype(A.size()));
        Stored.append(B.data(), qsizetype(B.size()));
    }
    EXPECT_TRUE(Inflated == Large);
    EXPECT_TRUE(Stored == Large.left(Stored.size()));
    EXPECT_GT(Stored.size(), 0);
}

} // namespace
