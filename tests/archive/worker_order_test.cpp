// Entries written on several threads: the failure reported, and what is left, are those of a
// run in directory order, whichever entry fails first in time.
#include "cancellation.h"
#include "extraction_fixture.h"
#include "failure.h"
#include "zip_builder.h"
#include "zip_extract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace {

// Number of filler entries in every archive of the order table; the case's own entries go in among
// them.
constexpr int Fillers = 200;
// Filler index that the case's entries go before, so 100 fillers come before them and 100 after,
// for 200 + Inserted.size() entries in all.
constexpr int Middle = 100;

// Appends lines that name the index and the text's length so far until the text reaches 2000 + 37
// * Index bytes, so each filler differs in size and content. Index 0 stops at 2000 bytes or a
// little past, Index 10 at 2370 or a little past, since the last line can overshoot.
QByteArray FillerText(int Index)
{
    QByteArray Text;
    while (Text.size() < 2000 + 37 * Index)
        Text += "entry " + QByteArray::number(Index) + " line " + QByteArray::number(Text.size()) + '\n';
    return Text;
}

CraftedEntry Corrupt(const QByteArray &Name)
{
    // Built as a real deflated entry so that its name, sizes and CRC-32 are those of
    // FillerText(1); only the compressed bytes are swapped, and the table expects "data error" for
    // them.
    CraftedEntry Entry = CraftedEntry::Deflated(Name, FillerText(1));
    Entry.Payload = QByteArray("\xff\xff\xff\xff", 4);
    return Entry;
}

// Slow to write, and refused only once written.
CraftedEntry BigWithWrongCrc()
{
    // 6 << 20 is 6,291,456 bytes, stored as is; flipping the low bit of the CRC leaves data that
    // copies in full and only fails the check at its end.
    CraftedEntry Entry = CraftedEntry::Stored("big.bin", QByteArray(6 << 20, 'b'));
    Entry.Crc ^= 1;
    return Entry;
}

// Over 8 MiB: written long after the entries around it.
CraftedEntry Huge(const QByteArray &Name)
{
    const QByteArray Line = FillerText(3);
    // Repeats the line (8 << 20) / size + 1 times, which always passes 8 MiB; with a 2111-byte
    // line that is 3974 copies, 8,389,114 bytes against 8,388,608.
    return CraftedEntry::Deflated(Name, Line.repeated((8 << 20) / Line.size() + 1));
}

CraftedEntry HugeWithWrongCrc(const QByteArray &Name)
{
    // Same content and name as Huge, so it takes just as long to write and fails only at the
    // CRC-32 check.
    CraftedEntry Entry = Huge(Name);
    Entry.Crc ^= 1;
    return Entry;
}

// Entries larger than a worker's own buffer, more of them than there are full writers: decoded
// whole by a full writer, streamed through the Inflater, stored in blocks, and one just small
// enough for the worker itself; half noise, so their compressed sizes count too.
QList<CraftedEntry> Large(const QByteArray &Prefix)
{
    QList<CraftedEntry> Entries;
    // Four rounds of four entries: 16 large entries per call, their names told apart by Prefix and
    // the index.
    for (int Index = 0; Index < 4; ++Index) {
        const QByteArray Name = Prefix + QByteArray::number(Index);
        // Noise of 60000, 110000, 160000 and 210000 bytes for indexes 0 to 3, with the index as
        // seed so each round differs.
        const QByteArray Half = Noise(60000 + 50000 * Index, quint32(Index));
        // Noise first, then the round's filler text repeated 5, 13, 21 and 29 times, so the
        // compressed size lies well above a text-only entry's.
        Entries += CraftedEntry::Deflated(Name + "-whole.bin", Half + FillerText(Index).repeated(8 * Index + 5));
        // Text only, repeated 1200 times: large once inflated, small compressed.
        Entries += CraftedEntry::Deflated(Name + "-streamed.txt", FillerText(Index).repeated(1200));
        // The noise three times over, stored without compression: 180000 to 630000 bytes.
        Entries += CraftedEntry::Stored(Name + "-stored.bin", Half.repeated(3));
        // 120 << 10 is 122,880 bytes of noise; seeds 9 to 12 keep it apart from the Half noise.
        Entries += CraftedEntry::Deflated(Name + "-own.bin", Noise(120 << 10, quint32(Index + 9)));
    }
    return Entries;
}

// Stored deflate blocks with the first 200 KiB of its content, then a block of the reserved type.
CraftedEntry LargeCorrupt()
{
    // 300 KiB of noise whose CRC-32 and sizes the entry declares, though the payload carries only
    // its first 200 KiB.
    const QByteArray Content = Noise(300 << 10, 77);
    QByteArray Stream;
    // Steps of 65535, the largest stored block: parts of 65535, 65535, 65535 and then 204800 -
    // 196605 = 8195 bytes, 204800 in all.
    for (qsizetype At = 0; At < 200 << 10; At += 65535) {
        const QByteArray Part = Content.mid(At, qMin<qsizetype>(65535, (200 << 10) - At));
        const auto Length = quint16(Part.size());
        // A zero header byte marks a stored block that is not the last, so decoding goes on into
        // the next block.
        Stream += '\0';
        Stream += char(Length & 0xFF);
        Stream += char(Length >> 8);
        Stream += char(~Length & 0xFF);
        Stream += char(~Length >> 8 & 0xFF);
        Stream += Part;
    }
    CraftedEntry Entry = CraftedEntry::Deflated("large-bad.bin", Content);
    // The decoder reads 200 KiB of sound data before it reaches the last byte, so the failure
    // comes late in a large entry.
    Entry.Payload = Stream + '\x07';
    return Entry;
}

CraftedEntry ShortStream()
{
    // The stream is sound; only the declared size is raised.
    CraftedEntry Entry = CraftedEntry::Deflated("short.txt", FillerText(2));
    // Declares 100 bytes more than the stream holds, which the table expects to fail as "Stream
    // read error".
    Entry.UncompressedSize += 100;
    return Entry;
}

struct OrderCase {
    const char *What;
    // The order of Inserted is the directory order that the single-threaded run follows.
    QList<CraftedEntry> Inserted; // at Middle, in this order
    // The exact message of the Failure thrown, or nullopt when the run must succeed.
    std::optional<QString> Failure;
};

// ExtractionTest supplies the scratch directory and the archive path; WithParamInterface adds the
// table's case.
class WorkerOrderTable : public ExtractionTest, public ::testing::WithParamInterface<OrderCase> {
protected:
    // Runs a whole extraction into Into with the given thread count and returns the Failure's
    // message, or nullopt on success; other exceptions are not caught and fail the test.
    std::optional<QString> ExtractWith(int Threads, const QString &Into) const
    {
        ExtractOptions Options;
        Options.threads = Threads;
        try {
            ExtractZipFile(Archive(), Into, 936, Cancellation::Never(), Options);
        } catch (const Failure &Error) {
            return Error.Message();
        }
        return std::nullopt;
    }
};

TEST_P(WorkerOrderTable, ReportsTheFailureOfTheRunInDirectoryOrder)
{
    const OrderCase &Case = GetParam();
    // Names spread over seven directories, d0 to d6; Index 1 gives "d1/f1", the name that the
    // duplicate-name case gives its huge entry.
    QList<CraftedEntry> Entries;
    for (int Index = 0; Index < Fillers; ++Index) {
        if (Index == Middle)
            Entries += Case.Inserted;
        Entries += CraftedEntry::Deflated(
            "d" + QByteArray::number(Index % 7) + "/f" + QByteArray::number(Index), FillerText(Index));
    }
    WriteArchive(BuildZip(Entries));

    // The one-threaded run is the reference: it writes entries in directory order, so its failure
    // and its tree are what every parallel run must match.
    const QString InOrder = Scratch.filePath("one");
    EXPECT_EQ(ExtractWith(1, InOrder), Case.Failure);
    const FileTree Expected = ReadTree(InOrder);
    // Each thread count extracts into its own directory, so trees from different runs never mix.
    for (const int Threads : {2, 4, 8}) {
        SCOPED_TRACE(Threads);
        const QString Parallel = Scratch.filePath(QString::number(Threads));
        EXPECT_EQ(ExtractWith(Threads, Parallel), Case.Failure);
        // The same files with the same contents, whichever entry a worker reached first in time.
        EXPECT_EQ(ReadTree(Parallel), Expected);
    }
}

// In the mixed cases the slow entry comes before or after a quick failure, so the first failure in
// time differs from the one in directory order.
INSTANTIATE_TEST_SUITE_P(
    Order, WorkerOrderTable,
    ::testing::Values(OrderCase{"corrupt deflate data", {Corrupt("bad.txt")}, "data error"},
                      OrderCase{"deflate stream shorter than the size", {ShortStream()}, "Stream read error"},
                      OrderCase{"a slow failure before a quick one",
                                {BigWithWrongCrc(), Corrupt("bad.txt")},
                                "CRC-32 mismatch in \"big.bin\""},
                      OrderCase{"a slow failure before a bad name",
                                {BigWithWrongCrc(), CraftedEntry::Stored("a|b.txt", "x")},
                                "CRC-32 mismatch in \"big.bin\""},
                      OrderCase{"a bad name before a slow failure",
                                {CraftedEntry::Stored("a|b.txt", "x"), BigWithWrongCrc()},
                                "Invalid characters in path"},
                      OrderCase{"large entries, all sound", Large("large"), std::nullopt},
                      OrderCase{"large entries, then a corrupt one among them",
                                Large("a") + QList{LargeCorrupt()} + Large("b"),
                                "data error"},
                      OrderCase{"a huge entry", {Huge("late/huge.log")}, std::nullopt},
                      OrderCase{"a huge entry with a wrong CRC-32",
                                {HugeWithWrongCrc("huge.log")},
                                "CRC-32 mismatch in \"huge.log\""},
                      OrderCase{"a corrupt entry before a huge one",
                                {Corrupt("bad.txt"), Huge("huge.log")},
                                "data error"},
                      OrderCase{"a bad name before a huge entry",
                                {CraftedEntry::Stored("a|b.txt", "x"), Huge("huge.log")},
                                "Invalid characters in path"},
                      OrderCase{"a huge entry with a bad name", {Huge("a|b.log")}, "Invalid characters in path"},
                      OrderCase{"a huge entry named as an earlier entry", {Huge("d1/f1")}, std::nullopt},
                      OrderCase{"two huge entries, the first with a wrong CRC-32",
                                {HugeWithWrongCrc("h1.log"), Huge("h2.log")},
                                "CRC-32 mismatch in \"h1.log\""},
                      OrderCase{"two huge entries, the second with a wrong CRC-32",
                                {Huge("h1.log"), HugeWithWrongCrc("h2.log")},
                                "CRC-32 mismatch in \"h2.log\""}));

TEST_F(ExtractionTest, ACancelBeforehandWritesNothing)
{
    WriteArchive(BuildZip({CraftedEntry::Stored("a.txt", "a"), CraftedEntry::Stored("b.txt", "b")}));
    // Covers both the one-threaded and the parallel paths, each into its own directory.
    for (const int Threads : {1, 4}) {
        Cancellation Cancel;
        // Cancelled before the extraction starts, so the first check for cancellation must stop
        // it.
        Cancel.Cancel();
        std::atomic<quint64> Written{0};
        ExtractOptions Options;
        Options.threads = Threads;
        Options.written = &Written;
        const QString Into = Scratch.filePath(QString::number(Threads));
        try {
            ExtractZipFile(Archive(), Into, 936, Cancel, Options);
            ADD_FAILURE() << "no failure with " << Threads << " threads";
        } catch (const Failure &Error) {
            EXPECT_EQ(Error.Kind(), FailureKind::Abort);
            EXPECT_EQ(Error.Message(), "Operation aborted");
        }
        // Neither path may create files or directories under Into.
        EXPECT_TRUE(QDir(Into).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) << Threads;
        // The shared counter of written bytes must stay at zero, so no entry was begun.
        EXPECT_EQ(Written.load(), 0u);
    }
}

// A large first entry, then small ones that workers write ahead of it: a cancel from another
// thread ends the run at the next copy block, what was written stays, and nothing after the
// entry it stopped is left.
TEST_F(ExtractionTest, ACancelFromAnotherThreadEndsTheRunAtOnce)
{
    // 96 MiB of zeros deflates to a small entry that still takes long to write; the 30 small
    // stored entries after it are each 1000 bytes.
    constexpr qint64 Size = 96 << 20;
    QList<CraftedEntry> Entries{CraftedEntry::Deflated("big.bin", QByteArray(Size, '\0'))};
    for (int Index = 0; Index < 30; ++Index)
        Entries += CraftedEntry::Stored("small" + QByteArray::number(Index), Noise(1000, quint32(Index)));
    WriteArchive(BuildZip(Entries));
    Cancellation Cancel;
    std::atomic<quint64> Written{0};
    std::atomic<qint64> CancelledAt{-1};
    QElapsedTimer Clock;
    Clock.start();
    // Polls the written counter every millisecond until 8 MiB (8,388,608 bytes) are out, notes the
    // time, then cancels from this other thread.
    std::thread Watcher([&] {
        while (Written.load() < (8u << 20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CancelledAt = Clock.elapsed();
        Cancel.Cancel();
    });
    ExtractOptions Options;
    Options.threads = ExtractionThreads();
    Options.written = &Written;
    std::optional<FailureKind> Kind;
    try {
        ExtractZipFile(Archive(), Destination(), 936, Cancel, Options);
    } catch (const Failure &Error) {
        Kind = Error.Kind();
    }
    const qint64 EndedAt = Clock.elapsed();
    Watcher.join();
    EXPECT_EQ(Kind, FailureKind::Abort);
    // At most a second from the cancel to the throw, so the copy loop checks for cancellation
    // between blocks rather than only between entries.
    EXPECT_LT(EndedAt - CancelledAt, 1000) << "ms from the cancel to the end";
    const FileTree Tree = Extracted();
    // Only the entry being written when the cancel came is left; small entries written ahead of it
    // are gone.
    EXPECT_EQ(Tree.keys(), QStringList{"big.bin"});
    const QByteArray Big = Tree.value("big.bin");
    // The part of big.bin already written stays: at least 4 MiB, less than the whole, and all
    // zeros like the source.
    EXPECT_GE(Big.size(), 4 << 20);
    EXPECT_LT(Big.size(), Size);
    EXPECT_TRUE(Big == QByteArray(Big.size(), '\0'));
}

// A run that fails at its first entry makes nothing, the destination included, whatever comes
// after it.
TEST_F(ExtractionTest, NothingStartsAfterAFailingFirstEntry)
{
    // The bad name is the first entry, so the huge entry after it must not be started either.
    EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored("a|b.txt", "x"), Huge("late.bin")})),
              "Invalid characters in path");
    // Even the destination directory is not created.
    EXPECT_FALSE(QFileInfo::exists(Destination()));
}

} // namespace
