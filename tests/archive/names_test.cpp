// Entry names: which bytes decide the name, how it is decoded, and names that would leave the
// destination folder.
#include "extraction_fixture.h"
#include "zip_builder.h"

#include "cancellation.h"
#include "failure.h"
#include "zip_extractor.h"
#include "zip_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The test table expects these four bytes, read with code page 936 and no UTF-8 flag, to give
// NiHao; read as UTF-8 they fail with Mapping.
const QByteArray NiHaoGbk("\xC4\xE3\xBA\xC3", 4);
const QString NiHao = QString::fromUtf8("\xE4\xBD\xA0\xE5\xA5\xBD");
// Valid UTF-8 that gives Shijie whether it comes flagged, under code page 65001 or from a Unicode
// Path field.
const QByteArray ShijieUtf8("\xE4\xB8\x96\xE7\x95\x8C", 6);
const QString Shijie = QString::fromUtf8(ShijieUtf8);
// The failure the table expects whenever a name that must be UTF-8 does not decode: flagged name
// bytes or a Unicode Path field's name. Bytes that fail under code page 936 are replaced instead.
const QString Mapping = "No mapping for the Unicode character exists in the target multi-byte code page";

// A stored entry holding "x" with the given general-purpose flag and local extra field; the table
// uses 0x0800, the flag that marks the name as UTF-8.
CraftedEntry Named(const QByteArray &Name, quint16 Flag = 0, const QByteArray &LocalExtra = {})
{
    CraftedEntry Entry = CraftedEntry::Stored(Name, "x");
    Entry.Flag = Flag;
    Entry.LocalExtra = LocalExtra;
    return Entry;
}

// One row of the name table: Encoding is the code page given to Extract, Failure the expected
// message, or nullopt when the entry is written.
struct NameCase {
    const char *What;
    CraftedEntry Entry;
    int Encoding;
    std::optional<QString> Failure;
    QString FileName; // what the file is called when the name was accepted
};

class NameTable : public ExtractionTest, public ::testing::WithParamInterface<NameCase> {};

// The case's entry follows first.txt, so the expected tree always holds first.txt; the case's file
// is added only when no failure is expected. A refused name still leaves the earlier entry
// extracted and writes nothing of its own.
TEST_P(NameTable, DecodesTheName)
{
    const NameCase &Case = GetParam();
    WriteArchive(BuildZip({CraftedEntry::Stored("first.txt", "one"), Case.Entry}));
    EXPECT_EQ(Extract(Case.Encoding), Case.Failure) << Case.What;
    FileTree Expected{{"first.txt", "one"}};
    if (!Case.Failure)
        Expected.insert(Case.FileName, "x");
    EXPECT_EQ(Extracted(), Expected) << Case.What;
}

// A Unicode Path field whose stored name bytes are cut off by the end of the extra field.
QByteArray CutUnicodeField(const QByteArray &LocalName)
{
    return UnicodePathField(LocalName, "long-name.txt").chopped(4);
}

// An eight-byte extra block that is not a Unicode Path field, put ahead of one so the name is
// found only by stepping over the blocks before it.
const QByteArray Padding = QByteArray("\x01\x00\x04\x00"
                                      "abcd",
                                      8);

// Rows show that a flagged name never falls back to the code page, that undecodable code-page
// bytes become U+FFFD instead of failing, that a Unicode Path field whose CRC does not match is
// skipped along with any later one, and that a short or cut field fails with an Invalid count
// message.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTable,
    ::testing::Values(
        NameCase{"GBK without the UTF-8 flag", Named(NiHaoGbk), 936, std::nullopt, NiHao},
        NameCase{"the same bytes with the flag", Named(NiHaoGbk, 0x0800), 936, Mapping, {}},
        NameCase{"UTF-8 with the flag", Named(ShijieUtf8, 0x0800), 936, std::nullopt, Shijie},
        NameCase{"undecodable GBK is replaced", Named("\x81\x20z"), 936, std::nullopt, QString(QChar(0xFFFD)) + " z"},
        NameCase{"a lead byte ending the name is replaced", Named("z\xC4"), 936, std::nullopt, "z" + QString(QChar(0xFFFD))},
        NameCase{"UTF-8 code page without the flag", Named(ShijieUtf8), 65001, std::nullopt, Shijie},
        NameCase{"Unicode Path field with matching CRC wins", Named(NiHaoGbk, 0, UnicodePathField(NiHaoGbk, ShijieUtf8)), 936, std::nullopt, Shijie},
        NameCase{"Unicode Path field after another extra block", Named("n.txt", 0, Padding + UnicodePathField("n.txt", ShijieUtf8)), 936, std::nullopt, Shijie},
        NameCase{"CRC mismatch: central name, later fields unread", Named(NiHaoGbk, 0, UnicodePathField(NiHaoGbk, "first-pair", 1) + UnicodePathField(NiHaoGbk, ShijieUtf8)), 936, std::nullopt, NiHao},
        NameCase{"Unicode Path field with invalid UTF-8", Named("n.txt", 0, UnicodePathField("n.txt", "\xC0\xAF")), 936, Mapping, {}},
        NameCase{"Unicode Path name beyond the field", Named("n.txt", 0, CutUnicodeField("n.txt")), 936, "Invalid count (13)", {}},
        NameCase{"Unicode Path size below 5", Named("n.txt", 0, UnicodePathField("n.txt", "").replace(2, 2, QByteArray("\x03\x00", 2))), 936, "Invalid count (-2)", {}},
        NameCase{"0x7075 in the last 8 bytes is no Unicode name", Named("n.txt", 0, QByteArray("\x00\x00\x00\x00", 4) + QByteArray("up\x05\x00\x01\x00\x00\x00", 8)), 936, std::nullopt, "n.txt"},
        NameCase{"local name differs from the central name", [] {
                     // The local header names another file; the expected tree shows the central
                     // directory's name decides.
                     CraftedEntry Entry = Named("central.txt");
                     Entry.LocalName = QByteArray("local.txt");
                     return Entry;
                 }(), 936, std::nullopt, "central.txt"}));

// Names that are rooted or climb out are refused before anything is written for them.
class IllegalNameTable : public ExtractionTest, public ::testing::WithParamInterface<const char *> {};

// The bad name sits between two good entries: first.txt is written, then extraction stops, so
// neither the bad entry nor after.txt appears.
TEST_P(IllegalNameTable, RefusesTheEntry)
{
    const QByteArray Name = GetParam();
    const QByteArray Zip =
        BuildZip({CraftedEntry::Stored("first.txt", "one"), CraftedEntry::Stored(Name, "evil"),
                  CraftedEntry::Stored("after.txt", "two")});
    // The message quotes the name as its bytes read as Latin-1, unnormalised.
    EXPECT_EQ(Extract(Zip), QString("Illegal path in archive: \"%1\"").arg(QString::fromLatin1(Name)));
    EXPECT_EQ(Extracted(), (FileTree{{"first.txt", "one"}}));
    // The folder around the destination holds only the archive and the destination with first.txt,
    // so nothing landed outside it either.
    EXPECT_EQ(ReadTree(Outside()).keys(), (QStringList{"archive.zip", "out/", "out/first.txt"}));
}

// Rooted names with either slash, drive-relative and drive-rooted names, a long-path prefix, and
// levels that climb past the top after earlier folders cancel, down to a bare "..".
INSTANTIATE_TEST_SUITE_P(Names, IllegalNameTable,
                         ::testing::Values("/tmp/evil.txt", "\\evil.txt", "C:evil.txt", "c:\\evil.txt",
                                           "\\\\?\\C:\\evil.txt", "../evil.txt", "..\\evil.txt",
                                           "a/../../evil.txt", "a/b/../../../evil.txt", "./../evil.txt",
                                           "../", ".."));

// A name from a Unicode Path field is checked like a stored one; the message shows the field's
// name, and nothing is created, not even the destination.
TEST_F(ExtractionTest, UnicodePathNameThatClimbsOutIsRefused)
{
    EXPECT_EQ(Extract(BuildZip({Named("ok.txt", 0, UnicodePathField("ok.txt", "../evil.txt"))})),
              "Illegal path in archive: \"../evil.txt\"");
    EXPECT_EQ(ReadTree(Outside()).keys(), QStringList{"archive.zip"});
}

// Levels that cancel inside the name are accepted; the expected tree holds just the two files, so
// no folders a, c or c/d are made.
TEST_F(ExtractionTest, DotDotThatStaysInsideIsAccepted)
{
    EXPECT_EQ(Extract(BuildZip(
                  {CraftedEntry::Stored("a/../b.txt", "b"), CraftedEntry::Stored("c/d/../../e.txt", "e")})),
              std::nullopt);
    EXPECT_EQ(Extracted(), (FileTree{{"b.txt", "b"}, {"e.txt", "e"}}));
}

// Levels are resolved by name, as full-path expansion does, so a/.. makes no folder a.
// Links already in the destination are never followed out of it.
TEST_F(ExtractionTest, DoesNotFollowLinksInTheDestination)
{
    // Links already in the destination point at a folder outside it and at a file that does not
    // yet exist there.
    const QString Target = Scratch.filePath("target");
    ASSERT_TRUE(QDir().mkpath(Target));
    ASSERT_TRUE(QDir().mkpath(Destination()));
    ASSERT_TRUE(QFile::link(Target, Destination() + "/folder-link"));
    ASSERT_TRUE(QFile::link(Target + "/victim.txt", Destination() + "/file-link"));
    // Writing through the folder link fails instead of following it into Target.
    EXPECT_EQ(Extract(BuildZip({CraftedEntry::Stored("folder-link/evil.txt", "evil")})),
              QString("Cannot create file \"%1/folder-link/evil.txt\". Not a directory").arg(Destination()));
    // Writing over the file link is refused, so victim.txt is never created.
    EXPECT_EQ(
        Extract(BuildZip({CraftedEntry::Stored("file-link", "evil")})),
        QString("Cannot create file \"%1/file-link\". Too many levels of symbolic links").arg(Destination()));
    // A folder entry under the link does not stop extraction: ok.txt is still written, and nothing
    // reaches Target.
    EXPECT_EQ(
        Extract(BuildZip({CraftedEntry::Folder("folder-link/sub/"), CraftedEntry::Stored("ok.txt", "ok")})),
        std::nullopt);
    // Target stays empty after all three extractions.
    EXPECT_EQ(ReadTree(Target), FileTree{});
    EXPECT_EQ(QFileInfo(Destination() + "/ok.txt").size(), 2);
}

TEST_F(ExtractionTest, LinkEntryIsWrittenAsAPlainFile)
{
    // Made-by host 3 and a mode of 0120777 in the high half of the external attributes mark a Unix
    // symbolic link; the entry is still written as a regular file whose content is the link text.
    CraftedEntry Link = CraftedEntry::Stored("link", "../target");
    Link.MadeBy = 0x0314;
    Link.ExternalAttributes = 0120777u << 16;
    EXPECT_EQ(Extract(BuildZip({Link})), std::nullopt);
    EXPECT_FALSE(QFileInfo(Destination() + "/link").isSymLink());
    EXPECT_EQ(Extracted(), (FileTree{{"link", "../target"}}));
}

TEST_F(ExtractionTest, ExtractWithoutSubfoldersKeepsTheLastLevel)
{
    WriteArchive(BuildZip({CraftedEntry::Stored("a/b/c.txt", "c")}));
    QFile File(Archive());
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    // The extractor holds Zip, which is not yet open, so ExtractAll fails; opening and closing Zip
    // afterwards changes what the same extractor sees.
    TZipFile Zip;
    ZipExtractor Extractor(Zip, Cancellation::Never());
    EXPECT_THROW(Extractor.ExtractAll(Destination()), Failure);
    Zip.Open(File, zmRead, Cancellation::Never());
    EXPECT_EQ(Zip.Mode(), zmRead);
    ASSERT_EQ(Zip.Files().size(), 1u);
    // With false only the last level of the path is kept: a/b/c.txt becomes c.txt at the top.
    Extractor.Extract(0, Destination(), false);
    EXPECT_EQ(Extracted(), (FileTree{{"c.txt", "c"}}));
    // Closing empties the entry list, and the extractor then fails with the not-open message.
    Zip.Close();
    EXPECT_EQ(Zip.Mode(), zmClosed);
    EXPECT_TRUE(Zip.Files().empty());
    try {
        Extractor.ExtractAll(Destination());
        FAIL() << "no failure";
    } catch (const Failure &Error) {
        EXPECT_EQ(Error.Message(), "File must be open for reading");
    }
}

} // namespace
