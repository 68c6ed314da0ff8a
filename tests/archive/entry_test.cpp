// Extracting entries: every entry-level failure, and what each leaves on disk. Each archive
// holds a good entry before the case's entry and one after it.
#include "extraction_fixture.h"
#include "zip_builder.h"

#include "zip_extract.h"

#include <QDateTime>
#include <QFileInfo>
#include <csignal>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Each With helper takes the entry by value and returns it with one field replaced, so the table
// can nest them, as in WithFlag(WithPayload(...), 0x0008), without changing the entry it was
// given.
CraftedEntry WithMethod(CraftedEntry Entry, quint16 Method)
{
    Entry.Method = Method;
    return Entry;
}

CraftedEntry WithSize(CraftedEntry Entry, quint32 Size)
{
    Entry.UncompressedSize = Size;
    return Entry;
}

CraftedEntry WithFlag(CraftedEntry Entry, quint16 Flag)
{
    Entry.Flag = Flag;
    return Entry;
}

CraftedEntry WithCrc(CraftedEntry Entry, quint32 Crc)
{
    Entry.Crc = Crc;
    return Entry;
}

CraftedEntry WithPayload(CraftedEntry Entry, const QByteArray &Payload)
{
    Entry.Payload = Payload;
    return Entry;
}

CraftedEntry WithCompressedSize(CraftedEntry Entry, quint32 CompressedSize)
{
    Entry.CompressedSize = CompressedSize;
    return Entry;
}

// Big is 1536 KiB, so it runs past a 1 MiB boundary; the cut cases expect only its first 1 << 20
// bytes to survive.
const QByteArray Big = Noise(1536 * 1024, 7);

// One row of the entry table: a label printed on failure, the middle entry, the expected failure
// message (nullopt when extraction succeeds), and the files expected besides first.txt.
struct EntryCase {
    const char *What;
    CraftedEntry Entry;
    std::optional<QString> Failure;
    FileTree Left; // besides first.txt
};

class EntryTable : public ExtractionTest, public ::testing::WithParamInterface<EntryCase> {};

// The case's entry sits between two good ones. first.txt is always expected, and after.txt only
// when the case succeeds, which shows that a failing entry stops the extraction there.
TEST_P(EntryTable, FailsAtTheEntryAndKeepsWhatCameBefore)
{
    const EntryCase &Case = GetParam();
    const QByteArray Zip = BuildZip(
        {CraftedEntry::Stored("first.txt", "one"), Case.Entry, CraftedEntry::Stored("after.txt", "two")});
    EXPECT_EQ(Extract(Zip), Case.Failure) << Case.What;
    FileTree Expected = Case.Left;
    Expected.insert("first.txt", "one");
    if (!Case.Failure)
        Expected.insert("after.txt", "two");
    EXPECT_EQ(Extracted(), Expected) << Case.What;
}

// The data descriptor signature followed by 12 filler bytes of 0x55, appended after the deflate
// stream; the expectation that dd.txt holds exactly Hello shows these bytes are not written as
// data.
const QByteArray DataDescriptor = QByteArray("PK\x07\x08", 4) + QByteArray(12, '\x55');
const QByteArray Hello = "hello, world";

// Big deflated, its compressed size short of the stream by 10 bytes, which follow all the same:
// reading them would complete the entry. Compressed once: the table asks for it twice.
const CraftedEntry &BigCutByItsCompressedSize()
{
    static const CraftedEntry Cut = [] {
        CraftedEntry Entry = CraftedEntry::Deflated("cut.bin", Big);
        // Payload keeps the whole stream, and only the recorded compressed size is cut by 10
        // bytes, so the stream's end lies beyond it.
        return WithCompressedSize(Entry, quint32(Entry.Payload.size() - 10));
    }();
    return Cut;
}

// Hello in a first stored deflate block, then an empty final block (5 bytes) past the entry's
// compressed size: every byte of its size comes before the stream's end.
CraftedEntry HelloEndingPastItsCompressedSize()
{
    CraftedEntry Entry = CraftedEntry::Deflated("end.txt", Hello);
    Entry.Payload = QByteArray("\x00\x0c\x00\xf3\xff", 5) + Hello + QByteArray("\x01\x00\x00\xff\xff", 5);
    // The recorded size stops just before the 5-byte final block, so the failure is expected even
    // though all of Hello is inflated and written.
    return WithCompressedSize(Entry, quint32(Entry.Payload.size() - 5));
}

// Builds the expected message from the entry itself, so it follows the name and the recorded
// compressed size; the dereference needs CompressedSize set, which both cut entries get through
// WithCompressedSize.
QString CutMessage(const CraftedEntry &Entry)
{
    return QString("Deflated data of \"%1\" does not end within its compressed size of %2 bytes")
        .arg(QString::fromLatin1(Entry.Name))
        .arg(*Entry.CompressedSize);
}

// Going by these rows, a method is matched on its low byte (0x0108 as 8, 0x0100 as 0), and an
// unknown method fails with "Item not found" and writes nothing for that entry. The size 0 rows
// expect an empty e.txt whatever payload follows. An encrypted stored entry is copied as it is,
// and a wrong CRC-32 is found only after the file is written, so the file stays. A corrupt or
// short deflate stream leaves an empty file. Names with |, control characters or NUL are refused,
// while *, ? and : are allowed.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntryTable,
    ::testing::Values(
        EntryCase{"stored", CraftedEntry::Stored("s.txt", Hello), std::nullopt, {{"s.txt", Hello}}},
        EntryCase{"deflated", CraftedEntry::Deflated("d.txt", Hello), std::nullopt, {{"d.txt", Hello}}},
        EntryCase{"0x0108 is deflated",
                  WithMethod(CraftedEntry::Deflated("d.txt", Hello), 0x0108),
                  std::nullopt,
                  {{"d.txt", Hello}}},
        EntryCase{"0x0100 is stored",
                  WithMethod(CraftedEntry::Stored("s.txt", Hello), 0x0100),
                  std::nullopt,
                  {{"s.txt", Hello}}},
        EntryCase{"method 12", WithMethod(CraftedEntry::Stored("m.txt", {}), 12), "Item not found", {}},
        EntryCase{"method 9", WithMethod(CraftedEntry::Stored("m.txt", Hello), 9), "Item not found", {}},
        EntryCase{"method 14", WithMethod(CraftedEntry::Stored("m.txt", {}), 14), "Item not found", {}},
        EntryCase{"method 99", WithMethod(CraftedEntry::Stored("m.txt", {}), 99), "Item not found", {}},
        EntryCase{"size 0 reads none of the data",
                  WithPayload(WithFlag(CraftedEntry::Stored("e.txt", {}), 0x0009), "junk"),
                  std::nullopt,
                  {{"e.txt", ""}}},
        EntryCase{"size 0 deflated reads none of the data",
                  WithPayload(WithMethod(CraftedEntry::Stored("e.txt", {}), 8), "\xff\xff"),
                  std::nullopt,
                  {{"e.txt", ""}}},
        EntryCase{
            "data descriptor after the data is never read",
            WithFlag(WithPayload(CraftedEntry::Deflated("dd.txt", Hello), RawDeflate(Hello) + DataDescriptor),
                     0x0008),
            std::nullopt,
            {{"dd.txt", Hello}}},
        EntryCase{"encrypted stored entry is written raw",
                  WithFlag(CraftedEntry::Stored("enc.bin", Hello), 0x0001),
                  std::nullopt,
                  {{"enc.bin", Hello}}},
        EntryCase{"wrong CRC-32: written, then refused",
                  WithCrc(CraftedEntry::Stored("bad.txt", Hello), 0x12345678),
                  "CRC-32 mismatch in \"bad.txt\"",
                  {{"bad.txt", Hello}}},
        EntryCase{"wrong CRC-32 of an empty file",
                  WithCrc(CraftedEntry::Stored("empty.txt", {}), 1),
                  "CRC-32 mismatch in \"empty.txt\"",
                  {{"empty.txt", ""}}},
        EntryCase{"corrupt deflate data",
                  WithPayload(CraftedEntry::Deflated("z.txt", Hello), "\xff\xff\xff\xff"),
                  "data error",
                  {{"z.txt", ""}}},
        EntryCase{"deflate stream shorter than the size",
                  WithSize(CraftedEntry::Deflated("short.txt", Hello), 100),
                  "Stream read error",
                  {{"short.txt", ""}}},
        EntryCase{"deflate stream cut by its compressed size",
                  BigCutByItsCompressedSize(),
                  CutMessage(BigCutByItsCompressedSize()),
                  {{"cut.bin", Big.left(1 << 20)}}},
        EntryCase{"deflate stream ending past its compressed size",
                  HelloEndingPastItsCompressedSize(),
                  CutMessage(HelloEndingPastItsCompressedSize()),
                  {{"end.txt", Hello}}},
        EntryCase{"deflated data over both buffers",
                  CraftedEntry::Deflated("big.bin", Big),
                  std::nullopt,
                  {{"big.bin", Big}}},
        EntryCase{"stored data over the copy buffer",
                  CraftedEntry::Stored("big.bin", Big),
                  std::nullopt,
                  {{"big.bin", Big}}},
        EntryCase{"name with |", CraftedEntry::Stored("a|b.txt", Hello), "Invalid characters in path", {}},
        EntryCase{"name with a control character",
                  CraftedEntry::Stored("a\tb.txt", Hello),
                  "Invalid characters in path",
                  {}},
        EntryCase{"name with a NUL byte",
                  CraftedEntry::Stored(QByteArray("a\0b", 3), Hello),
                  "Invalid characters in path",
                  {}},
        EntryCase{"name with * ? and : is fine here",
                  CraftedEntry::Stored("a*?:.txt", Hello),
                  std::nullopt,
                  {{"a*?:.txt", Hello}}}));

TEST_F(ExtractionTest, BadLocalSignatureFailsAtThatEntry)
{
    QByteArray Zip =
        BuildZip({CraftedEntry::Stored("first.txt", "one"), CraftedEntry::Stored("second.txt", "two")});
    // Searching from 1 skips the first local header at offset 0. Changing byte 3 of the second
    // header breaks its signature, so first.txt is written and the failure comes at second.txt.
    Zip[Zip.indexOf("PK\x03\x04", 1) + 3] = 9;
    EXPECT_EQ(Extract(Zip), "Invalid Zip Local Header signature");
    EXPECT_EQ(Extracted(), (FileTree{{"first.txt", "one"}}));
}

TEST_F(ExtractionTest, LocalHeaderCutShortByTheEndFails)
{
    QByteArray Zip = BuildZip({CraftedEntry::Stored("first.txt", "one")});
    // Appends a local header signature and 10 zero bytes after the end record. That is 14 bytes in
    // all, fewer than the 30 bytes of a full local header.
    Zip.append("PK\x03\x04", 4).append(10, '\0');
    // Point the only entry at the local header cut short after the end record.
    Zip.replace(Zip.lastIndexOf("PK\x05\x06") - 4, 4, QByteArray::fromRawData("\0\0\0\0", 4));
    // The offset of the appended signature: the archive's size less the 14 appended bytes.
    const int At = int(Zip.size() - 14);
    // Written little-endian with the top two bytes zero, which holds while At is below 65,536.
    const char Offset[4] = {char(At), char(At >> 8), 0, 0};
    // The 32-bit local header offset starts at byte 42 of a central directory record.
    Zip.replace(Zip.indexOf("PK\x01\x02") + 42, 4, QByteArray(Offset, 4));
    EXPECT_EQ(Extract(Zip), "Error reading zip file");
    EXPECT_EQ(Extracted(), FileTree{});
}

// The entry's data runs into the central directory and the end of the archive: the complete
// first block is written, the second is not.
TEST_F(ExtractionTest, StoredEntryCutShortKeepsItsCompleteBlocks)
{
    // cut.bin claims 2 MiB while the archive holds only Big's 1536 KiB plus the directory, so the
    // stored read runs off the end.
    EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored("first.txt", "one"),
                                WithSize(CraftedEntry::Stored("cut.bin", Big), 2 << 20)})),
              "Stream read error");
    EXPECT_EQ(Extracted(), (FileTree{{"first.txt", "one"}, {"cut.bin", Big.left(1 << 20)}}));
}

// A file size limit stands in for a full disk: the write that falls short fails the entry.
TEST_F(ExtractionTest, ShortWriteFailsAndKeepsWhatWasWritten)
{
    WriteArchive(
        BuildZip({CraftedEntry::Stored("first.txt", "one"), CraftedEntry::Deflated("big.bin", Big)}));
    // 1 MiB plus 1000 bytes: first.txt fits, and big.bin is cut inside its second megabyte.
    constexpr rlim_t Limit = (1 << 20) + 1000;
    rlimit Saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Saved), 0);
    const rlimit Limited{Limit, Saved.rlim_max};
    // Past the limit a write raises SIGXFSZ, which would end the test process by default; with the
    // signal ignored, the write comes back short instead.
    const sighandler_t Handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limited), 0);
    const std::optional<QString> Failure = Extract();
    // The limit and the handler are restored before any expectation runs, so later tests write
    // without a cap.
    setrlimit(RLIMIT_FSIZE, &Saved);
    signal(SIGXFSZ, Handler);
    EXPECT_EQ(Failure, "Stream write error");
    // big.bin keeps exactly Limit bytes, the part the size limit let through.
    EXPECT_EQ(Extracted(), (FileTree{{"first.txt", "one"}, {"big.bin", Big.left(Limit)}}));
}

TEST_F(ExtractionTest, LaterDuplicateReplacesTheEarlierFile)
{
    // The second content is shorter, so the expectation also shows that the earlier file is
    // truncated, not just overwritten from its start.
    EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored("dup.txt", "the first, longer one"),
                                CraftedEntry::Deflated("dup.txt", "second")})),
              std::nullopt);
    EXPECT_EQ(Extracted(), (FileTree{{"dup.txt", "second"}}));
}

TEST_F(ExtractionTest, FoldersExplicitAndImplied)
{
    EXPECT_EQ(
        Extract(BuildZip({CraftedEntry::Folder("docs/"), CraftedEntry::Folder("empty\\"),
                          CraftedEntry::Stored("a/b/c.txt", "c"), CraftedEntry::Stored("x\\y\\z.txt", "z"),
                          CraftedEntry::Stored("a/./b/../d.txt", "d")})),
        std::nullopt);
    // Backslashes count as separators, and folders implied by a path appear in the tree. "." and
    // ".." are resolved, so a/./b/../d.txt lands at a/d.txt.
    EXPECT_EQ(Extracted(), (FileTree{{"docs/", {}},
                                     {"empty/", {}},
                                     {"a/", {}},
                                     {"a/b/", {}},
                                     {"a/b/c.txt", "c"},
                                     {"x/", {}},
                                     {"x/y/", {}},
                                     {"x/y/z.txt", "z"},
                                     {"a/d.txt", "d"}}));
}

TEST_F(ExtractionTest, EmptyNameIsTheDestinationItself)
{
    const QByteArray Zip =
        BuildZip({CraftedEntry::Stored("first.txt", "one"), CraftedEntry::Stored("", "x")});
    // An empty name resolves to the destination folder itself, so opening it as a file fails with
    // the destination's own path; first.txt was already written.
    EXPECT_EQ(Extract(Zip), QString("Cannot create file \"%1\". Is a directory").arg(Destination()));
    EXPECT_EQ(Extracted(), (FileTree{{"first.txt", "one"}}));
}

TEST_F(ExtractionTest, EmptyNameWithTrailingSeparatorIsAFolderEntry)
{
    WriteArchive(BuildZip({CraftedEntry::Stored("", "x"), CraftedEntry::Stored("first.txt", "one")}));
    // Called directly with a trailing "/" on the destination and encoding 936. The empty name is
    // then taken as a folder entry, so nothing throws and the next entry is extracted.
    EXPECT_NO_THROW(ExtractZipFile(Archive(), Destination() + "/", 936));
    EXPECT_EQ(Extracted(), (FileTree{{"first.txt", "one"}}));
}

// A file entry whose name ends in "." or ".." names a folder: the folder is there (or made)
// and no file is made in its place.
TEST_F(ExtractionTest, FileNameEndingAtAFolderFailsToCreate)
{
    // Each name is paired with the folder it resolves to, relative to the destination; "a/.."
    // resolves to the destination itself, hence the empty suffix.
    const QList<std::pair<QByteArray, QString>> Cases{
        {"x/.", "/x"}, {"a/b/..", "/a"}, {"c\\d\\.\\..", "/c"}, {"a/..", ""}};
    for (const auto &[Name, Folder] : Cases) {
        const QString Path = Destination() + Folder;
        EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored(Name, "data")})),
                  QString("Cannot create file \"%1\". Is a directory").arg(Path))
            << Name.constData();
        // The folder exists after the failure, whether it was made for this entry or was already
        // there.
        EXPECT_TRUE(QFileInfo(Path).isDir()) << Name.constData();
    }
}

TEST_F(ExtractionTest, FileWhereAFolderIsNeededFailsToCreate)
{
    const QByteArray Zip =
        BuildZip({CraftedEntry::Stored("a", "file"), CraftedEntry::Stored("a/b.txt", "b")});
    // The file a stands where b.txt needs a folder, so creating the path fails with "Not a
    // directory" and a is left as written.
    EXPECT_EQ(Extract(Zip), QString("Cannot create file \"%1/a/b.txt\". Not a directory").arg(Destination()));
    EXPECT_EQ(Extracted(), (FileTree{{"a", "file"}}));
}

TEST_F(ExtractionTest, TooLongNameFailsToCreate)
{
    // A single 300-byte name, past the common 255-byte limit for one path component.
    const QByteArray Long(300, 'n');
    const QByteArray Zip =
        BuildZip({CraftedEntry::Stored("first.txt", "one"), CraftedEntry::Stored(Long, "x")});
    EXPECT_EQ(Extract(Zip),
              QString("Cannot create file \"%1/%2\". File name too long").arg(Destination(), Long));
    QByteArray Deep;
    // Twenty components of 250 bytes each stay within the limit for one name, but together, at
    // over 5,000 bytes, they exceed the whole-path limit.
    for (int Level = 0; Level < 20; ++Level)
        Deep += QByteArray(250, char('a' + Level)) + '/';
    EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored(Deep + "f", "x")})),
              QString("Cannot create file \"%1/%2f\". File name too long").arg(Destination(), Deep));
}

// DOS attributes (host 0) and Unix modes (host 3) and DOS times as the files get them.
struct StampCase {
    const char *What;
    // The high byte is the host: 0 for DOS and 3 for Unix in the rows below, while 0x0B stands for
    // a host whose attributes are left alone.
    quint16 MadeBy;
    // For DOS the low byte holds the attribute bits; for Unix the high 16 bits hold st_mode, file
    // type bits included.
    quint32 ExternalAttributes;
    quint32 DosDateTime;
    uint Mode;          // 0: as the file was created
    QDateTime Modified; // invalid: as the write left it
};

class StampTable : public ExtractionTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(StampTable, SetsTimeAndPermissions)
{
    const StampCase &Case = GetParam();
    // With umask 022 a newly created file gets 0644, the mode that a Mode of 0 stands for; the old
    // mask is put back right after the extraction.
    const mode_t Mask = umask(022);
    CraftedEntry Entry = CraftedEntry::Stored("f.txt", "data");
    Entry.MadeBy = Case.MadeBy;
    Entry.ExternalAttributes = Case.ExternalAttributes;
    Entry.DosDateTime = Case.DosDateTime;
    // Two seconds of slack for the cases where the file keeps the time of its write.
    const QDateTime Before = QDateTime::currentDateTime().addSecs(-2);
    EXPECT_EQ(Extract(BuildZip({Entry})), std::nullopt) << Case.What;
    umask(Mask);
    const QFileInfo Info(Destination() + "/f.txt");
    EXPECT_EQ(ModeOf(Info.filePath()), Case.Mode ? Case.Mode : 0644) << Case.What;
    if (Case.Modified.isValid())
        EXPECT_EQ(Info.lastModified(), Case.Modified) << Case.What;
    else
        EXPECT_GE(Info.lastModified(), Before) << Case.What;
}

const QDateTime LeapDay(QDate(2020, 2, 29), QTime(13, 45, 58));
// DOS packing: years since 1980 (40 for 2020) from bit 25, month from bit 21, day from bit 16,
// hour from bit 11, minute from bit 5, and seconds halved in the low five bits, so 29 stands for
// 58 seconds.
constexpr quint32 LeapDayDos = (40u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 29u;

// DOS bit 0x01 makes a file read-only (0444), while bit 0x20 alone changes nothing. Unix modes are
// applied, but the owner's write bit is kept (0555 gives 0755), and a symbolic link mode gives a
// plain 0644 file. A time of 0, a seconds field of 30 or 31 (60 or 62 seconds), February 30th or
// hour 24 leaves the time of the write.
INSTANTIATE_TEST_SUITE_P(
    Stamps, StampTable,
    ::testing::Values(
        StampCase{"DOS read-only and archive", 0x0014, 0x21, LeapDayDos, 0444, LeapDay},
        StampCase{"DOS archive bit only", 0x0014, 0x20, LeapDayDos, 0, LeapDay},
        StampCase{"Unix mode 0750", 0x0314, 0100750u << 16, LeapDayDos, 0750, LeapDay},
        StampCase{"Unix read-only mode keeps the owner's write bit", 0x0314, 0100555u << 16, LeapDayDos, 0755,
                  LeapDay},
        StampCase{"Unix without mode bits", 0x0314, 0x01, LeapDayDos, 0, LeapDay},
        StampCase{"Unix symbolic link becomes a plain file", 0x0314, 0120777u << 16, LeapDayDos, 0, LeapDay},
        StampCase{"other host leaves the attributes", 0x0B14, 0x01, LeapDayDos, 0, LeapDay},
        StampCase{"time 0", 0x0014, 0x01, 0, 0444, {}},
        StampCase{"seconds field 30", 0x0014, 0, (LeapDayDos & ~0x1Fu) | 30u, 0, {}},
        StampCase{"seconds field 31", 0x0014, 0, (LeapDayDos & ~0x1Fu) | 31u, 0, {}},
        StampCase{"February 30th", 0x0014, 0, (LeapDayDos & ~(0x1Fu << 16)) | (30u << 16), 0, {}},
        StampCase{"hour 24", 0x0014, 0, (LeapDayDos & ~(0x1Fu << 11)) | (24u << 11), 0, {}}));

// A wall-clock time that the change to daylight saving time skips still stamps the file, read
// with the offset in force before the change.
TEST_F(ExtractionTest, TimeSkippedByDaylightSavingTimeIsStillSet)
{
    // TZ is saved and then set, so the DOS time is read in New York, where 02:30 does not exist on
    // that day; tzset makes the C library pick up the change.
    const QByteArray Zone = qgetenv("TZ");
    qputenv("TZ", "America/New_York");
    tzset();
    CraftedEntry Entry = CraftedEntry::Stored("f.txt", "data");
    Entry.DosDateTime = (40u << 25) | (3u << 21) | (8u << 16) | (2u << 11) | (30u << 5); // 2020-03-08 02:30
    const std::optional<QString> Failure = Extract(BuildZip({Entry}));
    const qint64 Modified = QFileInfo(Destination() + "/f.txt").lastModified().toSecsSinceEpoch();
    if (Zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", Zone);
    tzset();
    EXPECT_EQ(Failure, std::nullopt);
    EXPECT_EQ(Modified, 1583652600); // 07:30 UTC
}

// Read-only holds for every user, the superuser included.
TEST_F(ExtractionTest, ReadOnlyFileBlocksTheNextExtraction)
{
    CraftedEntry Entry = CraftedEntry::Stored("ro.txt", "data");
    // Attribute 0x21 with the builder's default host. The failure that follows shows the file came
    // out read-only, so the second extraction cannot open it for writing and the first content
    // stays.
    Entry.ExternalAttributes = 0x21;
    EXPECT_EQ(Extract(BuildZip({Entry})), std::nullopt);
    EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored("ro.txt", "other")})),
              QString("Cannot create file \"%1/ro.txt\". Permission denied").arg(Destination()));
    EXPECT_EQ(Extracted(), (FileTree{{"ro.txt", "data"}}));
}

TEST_F(ExtractionTest, UnixReadOnlyFileIsReplacedByTheNextExtraction)
{
    CraftedEntry Entry = CraftedEntry::Stored("setup.sh", "data");
    Entry.MadeBy = 0x0314;
    // Unix mode 0555 comes out as 0755 because the owner's write bit is kept, so the second
    // extraction can open and replace the file.
    Entry.ExternalAttributes = 0100555u << 16;
    EXPECT_EQ(Extract(BuildZip({Entry})), std::nullopt);
    EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored("setup.sh", "more")})), std::nullopt);
    EXPECT_EQ(Extracted(), (FileTree{{"setup.sh", "more"}}));
}

} // namespace
