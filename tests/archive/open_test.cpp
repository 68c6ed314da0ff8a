// Finding and loading the central directory: what opens, what fails and with which message.
// A failure while opening leaves the destination untouched.
#include "cancellation.h"
#include "extraction_fixture.h"
#include "failure.h"
#include "zip_builder.h"
#include "zip_extract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <cstdio>

namespace {

// A single stored entry and no comment, so the end record is the last 22 bytes; the patching
// helpers rely on that.
const QByteArray OneEntry = BuildZip({CraftedEntry::Stored("a.txt", "alpha")});

// A comment of Length bytes puts the end record's signature 22 + Length bytes before the end. The
// table moves it across search-window edges and to the limit: 22 + 65513 = 65535 bytes opens, one
// more fails.
QByteArray WithCommentOfLength(int Length)
{
    return BuildZip({CraftedEntry::Stored("a.txt", "alpha")}, QByteArray(Length, 'c'));
}

struct OpenCase {
    const char *What;
    QByteArray Zip;
    std::optional<QString> Failure;
    FileTree Expected;
};

class OpenTable : public ExtractionTest, public ::testing::WithParamInterface<OpenCase> {};

// A failing archive, and one with nothing to extract, must leave the destination uncreated.
TEST_P(OpenTable, ExtractsOrFailsWithoutTouchingTheDestination)
{
    const OpenCase &Case = GetParam();
    EXPECT_EQ(Extract(Case.Zip), Case.Failure) << Case.What;
    if (Case.Failure || Case.Expected.isEmpty())
        EXPECT_FALSE(QFileInfo::exists(Destination())) << Case.What;
    else
        EXPECT_EQ(Extracted(), Case.Expected) << Case.What;
}

// The message the table expects for most faults in finding or reading the records; an empty file
// gives "Stream read error" instead.
const QString ReadError = "Error reading zip file";
const FileTree Alpha{{"a.txt", "alpha"}};

// Overwrites bytes in place at the first occurrence of Find, the same number as Replacement holds.
QByteArray PatchedAt(QByteArray Zip, const QByteArray &Find, const QByteArray &Replacement)
{
    return Zip.replace(Zip.indexOf(Find), Replacement.size(), Replacement);
}

// An end record whose central directory offset points at a signature followed by too few bytes.
QByteArray CentralDirectoryCutShort()
{
    // The comment is a central signature and ten bytes, so it fills the last 14 bytes.
    QByteArray Zip = BuildZip({CraftedEntry::Stored("a.txt", "alpha")}, "PK\x01\x02"
                                                                        "0123456789");
    const qsizetype Signature = Zip.size() - 14;
    const char Offset[4] = {char(Signature), char(Signature >> 8), 0, 0};
    // The central-offset field sits 16 bytes into the end record, which starts 22 + 14 bytes from
    // the end: size - 36 + 16 = size - 20. Only ten bytes follow the signature it now points at,
    // fewer than a central header's fixed part.
    return Zip.replace(Zip.size() - 14 - 6, 4, QByteArray(Offset, 4));
}

// The record's fixed part is whole, its comment would run past the end of the archive.
QByteArray CentralCommentPastTheEnd()
{
    QByteArray Zip = OneEntry;
    // Reads the central directory offset from the end record; offset 32 of the central header is
    // its two-byte comment length, set here to 0xFFFF.
    const qsizetype Central = qFromLittleEndian<quint32>(Zip.constData() + Zip.size() - 22 + 16);
    Zip[Central + 32] = char(0xFF);
    Zip[Central + 33] = char(0xFF);
    return Zip;
}

QByteArray CountingTwoEntries()
{
    QByteArray Zip = OneEntry;
    // Both entry counts of the end record become 2, so the second header read lands on the end
    // record's signature and fails as a bad central signature.
    Zip[Zip.size() - 22 + 8] = 2;
    Zip[Zip.size() - 22 + 10] = 2;
    return Zip;
}

// A second end record inside the comment of the real one, claiming no entries.
QByteArray EndRecordInComment()
{
    // A signature and 18 zero bytes: a whole record claiming no entries and no comment. As the
    // comment's last 22 bytes it is found first, so the archive opens empty.
    const QByteArray Fake = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    return BuildZip({CraftedEntry::Stored("a.txt", "alpha")}, Fake);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, OpenTable,
    ::testing::Values(
        OpenCase{"0 bytes", {}, "Stream read error", {}}, OpenCase{"1 byte", "P", ReadError, {}},
        OpenCase{"4 bytes, all signature", QByteArray("PK\x05\x06", 4), ReadError, {}},
        OpenCase{"signature 10 bytes before the end",
                 QByteArray("xxxxPK\x05\x06"
                            "0123456789",
                            18),
                 ReadError,
                 {}},
        OpenCase{"signature 21 bytes before the end",
                 QByteArray("PK\x05\x06", 4) + QByteArray(17, '\0'),
                 ReadError,
                 {}},
        OpenCase{
            "a record of no entries", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'), std::nullopt, {}},
        OpenCase{"not an archive", QByteArray(5000, 'z'), ReadError, {}},
        OpenCase{"no comment", OneEntry, std::nullopt, Alpha},
        OpenCase{"signature ending the first search window", WithCommentOfLength(1005), std::nullopt, Alpha},
        OpenCase{"signature straddling two search windows, 3 bytes in the first", WithCommentOfLength(1006),
                 std::nullopt, Alpha},
        OpenCase{"signature straddling two search windows, 2 bytes in the first", WithCommentOfLength(1007),
                 std::nullopt, Alpha},
        OpenCase{"signature beginning the second search window", WithCommentOfLength(1008), std::nullopt,
                 Alpha},
        OpenCase{"comment of 65,513 bytes", WithCommentOfLength(65513), std::nullopt, Alpha},
        OpenCase{"comment of 65,514 bytes", WithCommentOfLength(65514), ReadError, {}},
        OpenCase{"a signature too close to the end is no record",
                 BuildZip({CraftedEntry::Stored("a.txt", "alpha")}, QByteArray("PK\x05\x06", 4) + "abc"),
                 std::nullopt, Alpha},
        OpenCase{"a later record in the comment wins", EndRecordInComment(), std::nullopt, {}},
        OpenCase{"bad central signature",
                 PatchedAt(OneEntry, "PK\x01\x02", "PK\x01\x03"),
                 "Invalid Zip Central Header signature",
                 {}},
        OpenCase{"central entry cut short by the end", CentralDirectoryCutShort(), ReadError, {}},
        OpenCase{"central comment running past the end", CentralCommentPastTheEnd(), ReadError, {}},
        OpenCase{"more entries counted than present",
                 CountingTwoEntries(),
                 "Invalid Zip Central Header signature",
                 {}}));

TEST_F(ExtractionTest, MissingArchiveNamesItsFullPath)
{
    // The path goes through a folder that does not exist; the message names the resolved path,
    // Scratch/missing.zip.
    const QString Missing = QDir(Scratch.path()).filePath("none/../missing.zip");
    try {
        ExtractZipFile(Missing, Destination(), 936);
        FAIL() << "no failure";
    } catch (const Failure &Error) {
        EXPECT_EQ(Error.Kind(), FailureKind::FOpenError);
        // The system's text, in the system's language: whatever opening the missing file says.
        QFile Probe(Scratch.path() + "/missing.zip");
        EXPECT_FALSE(Probe.open(QIODevice::ReadOnly));
        EXPECT_EQ(Error.Message(),
                  QString("Cannot open file \"%1/missing.zip\". %2").arg(Scratch.path(), Probe.errorString()));
    }
    EXPECT_FALSE(QFileInfo::exists(Destination()));
}

#ifndef Q_OS_WIN // where an open file's name cannot be given to another
// The archive as the caller opened it is the one unpacked, by every worker, even once another
// file has taken its name: its size is summed and its entries written, the other's never.
TEST_F(ExtractionTest, ReadsTheOpenedFileNotItsName)
{
    // Noise is seeded by the seed's length, 6 for "opened" and 15 for the other, so the two
    // archives differ in every entry.
    const auto Made = [](const QByteArray &Seed) {
        return BuildZip({CraftedEntry::Stored("small.txt", Seed),
                         CraftedEntry::Deflated("text.txt", Seed.repeated(500)),
                         CraftedEntry::Deflated("d/large.bin", Noise(1536 * 1024, quint32(Seed.size()))),
                         CraftedEntry::Stored("d/stored.bin", Noise(300 * 1024, quint32(Seed.size())))});
    };
    WriteArchive(Made("opened"));
    QFile File(Archive());
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QString Other = Scratch.filePath("other.zip");
    {
        QFile Writer(Other);
        ASSERT_TRUE(Writer.open(QIODevice::WriteOnly));
        Writer.write(Made("another archive"));
    }
    // The name now belongs to the other archive while File stays open on the first one.
    ASSERT_EQ(std::rename(QFile::encodeName(Other).constData(), QFile::encodeName(Archive()).constData()), 0);

    EXPECT_EQ(DeclaredUnpackedSize(File, Cancellation::Never()), 6u + 6 * 500 + 1536 * 1024 + 300 * 1024);
    ExtractOptions Options;
    // Several workers each read entries; the expected tree shows they all read the opened file,
    // not its name.
    Options.threads = ExtractionThreads();
    EXPECT_NO_THROW(ExtractZipFile(File, Destination(), 936, Cancellation::Never(), Options));
    EXPECT_EQ(Extracted(), (FileTree{{"small.txt", "opened"},
                                     {"text.txt", QByteArray("opened").repeated(500)},
                                     {"d/", {}},
                                     {"d/large.bin", Noise(1536 * 1024, 6)},
                                     {"d/stored.bin", Noise(300 * 1024, 6)}}));
}
#endif

// An unsupported code page fails before the archive is opened, so the destination is never
// created.
TEST_F(ExtractionTest, UnsupportedCodePageFailsBeforeOpening)
{
    WriteArchive(OneEntry);
    EXPECT_EQ(Extract(1252), "Code page 1252 is not supported");
    EXPECT_FALSE(QFileInfo::exists(Destination()));
}

} // namespace
