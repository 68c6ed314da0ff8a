// Archives made to cost far more than they hold: what each may write, and how long it takes.
#include "extraction_fixture.h"
#include "zip_builder.h"

#include "cancellation.h"
#include "failure.h"
#include "zip_extract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Replaces only the recorded compressed size and leaves the payload as built, so an entry can
// claim bytes that belong to the next header or to the central directory.
CraftedEntry Claiming(CraftedEntry Entry, quint32 CompressedSize)
{
    Entry.CompressedSize = CompressedSize;
    return Entry;
}

// Deflated zeros whose directory size is only a part of them, with that part's CRC-32.
CraftedEntry Inflating(const QByteArray &Name, quint32 Size)
{
    // 4 MiB of zeros are deflated, but the recorded size and CRC-32 cover only the first Size
    // bytes, so the CRC check would pass and only the size bound stops the output.
    CraftedEntry Entry = CraftedEntry::Deflated(Name, QByteArray(4 << 20, '\0'));
    Entry.UncompressedSize = Size;
    Entry.Crc = Crc32(QByteArray(Size, '\0'));
    return Entry;
}

const QByteArray Zeros = QByteArray(1 << 20, '\0');

struct HostileCase {
    const char *What;
    QList<CraftedEntry> Entries;
    std::optional<QString> Failure;
    FileTree Left;
};

class HostileTable : public ExtractionTest, public ::testing::WithParamInterface<HostileCase> {};

// Besides the expected failure and files, the folder around the destination must hold only
// archive.zip and, once it was created, out: nothing may be written outside.
TEST_P(HostileTable, IsRefusedOrBoundedAndWritesNothingOutside)
{
    const HostileCase &Case = GetParam();
    EXPECT_EQ(Extract(BuildZip(Case.Entries)), Case.Failure);
    EXPECT_EQ(Extracted(), Case.Left);
    EXPECT_EQ(QDir(Outside()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QFileInfo::exists(Destination()) ? QStringList({"archive.zip", "out"})
                                               : QStringList{"archive.zip"});
}

// Going by these rows, overlap messages count entries from 1 while the second argument of Sharing
// counts from 0. Overlaps are refused before any file is written, even first.txt, while the
// inflating entry writes its 1000 bytes and stops there. Empty folders and files may share a
// header because they have no data to overlap.
INSTANTIATE_TEST_SUITE_P(
    Archives, HostileTable,
    ::testing::Values(
        HostileCase{"entries sharing one local header",
                    {CraftedEntry::Stored("first.txt", "one"), CraftedEntry::Deflated("a.bin", Zeros),
                     Sharing(CraftedEntry::Deflated("a.bin", Zeros), 1)},
                    "Zip entry 3 overlaps entry 2",
                    {}},
        HostileCase{"sharing entries that claim no compressed data",
                    {Claiming(CraftedEntry::Deflated("a.bin", Zeros), 0),
                     Sharing(Claiming(CraftedEntry::Deflated("a.bin", Zeros), 0), 0)},
                    "Zip entry 2 overlaps entry 1",
                    {}},
        HostileCase{
            "compressed data running over the next entry",
            {Claiming(CraftedEntry::Stored("a.txt", "alpha"), 44), CraftedEntry::Stored("b.txt", "beta")},
            "Zip entry 2 overlaps entry 1",
            {}},
        HostileCase{
            "compressed data running into the central directory",
            {CraftedEntry::Stored("a.txt", "alpha"), Claiming(CraftedEntry::Stored("b.txt", "beta"), 5)},
            "Zip entry 2 overlaps the central directory",
            {}},
        HostileCase{"an entry that inflates past its size",
                    {CraftedEntry::Stored("first.txt", "one"), Inflating("bomb.bin", 1000),
                     CraftedEntry::Stored("after.txt", "two")},
                    "Entry \"bomb.bin\" holds more data than its size of 1000 bytes",
                    {{"first.txt", "one"}, {"bomb.bin", QByteArray(1000, '\0')}}},
        HostileCase{"empty entries may share a local header",
                    {CraftedEntry::Folder("d/"), Sharing(CraftedEntry::Folder("d/"), 0),
                     CraftedEntry::Stored("e.txt", {}), Sharing(CraftedEntry::Stored("e.txt", {}), 2)},
                    std::nullopt,
                    {{"d/", {}}, {"e.txt", {}}}}));

// The size through the archive as opened, as the install flow asks it before it unpacks.
quint64 DeclaredSizeOf(const QString &Path, const Cancellation &Cancel = Cancellation::Never())
{
    QFile File(Path);
    EXPECT_TRUE(File.open(QIODevice::ReadOnly));
    return DeclaredUnpackedSize(File, Cancel);
}

TEST_F(ExtractionTest, DeclaredUnpackedSizeSumsTheDirectory)
{
    CraftedEntry Huge = CraftedEntry::Stored("b.bin", "b");
    Huge.UncompressedSize = 4000000000U;
    WriteArchive(BuildZip({CraftedEntry::Stored("a.txt", "alpha"), Huge, CraftedEntry::Folder("d/")}));
    // 5 bytes of alpha, 4,000,000,000 claimed by b.bin and 0 for the folder give 4,000,000,005,
    // past 32 bits, so the sum has to be 64-bit.
    EXPECT_EQ(DeclaredSizeOf(Archive()), 4000000005ULL);
    WriteArchive(BuildZip(
        {CraftedEntry::Deflated("a.bin", Zeros), Sharing(CraftedEntry::Deflated("a.bin", Zeros), 0)}));
    // The size query reads the directory with the same overlap check, so it throws too, and it
    // creates no destination.
    EXPECT_THROW(DeclaredSizeOf(Archive()), Failure);
    EXPECT_FALSE(QFileInfo::exists(Destination()));
}

// Reading a directory of 65,535 records takes a while, so a cancel is looked at during it.
TEST_F(ExtractionTest, ACancelEndsTheReadingOfTheDirectory)
{
    WriteArchive(BuildZip({CraftedEntry::Stored("a.txt", "alpha")}));
    Cancellation Cancel;
    // Before the cancel, the one-record directory gives 5; once cancelled, the same read throws
    // Abort, even though there is only one record to read.
    EXPECT_EQ(DeclaredSizeOf(Archive(), Cancel), 5u);
    Cancel.Cancel();
    try {
        DeclaredSizeOf(Archive(), Cancel);
        ADD_FAILURE() << "no failure";
    } catch (const Failure &Error) {
        EXPECT_EQ(Error.Kind(), FailureKind::Abort);
        EXPECT_EQ(Error.Message(), "Operation aborted");
    }
}

} // namespace
