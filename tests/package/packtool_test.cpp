/*
 * Tests packtool's write, show and keygen commands on standalone package files, on files the
 * package is appended to, and on bundle folders. Each test runs the tool as a process and reads
 * the result back through LoadPackage, the reader the installer uses. It checks exit codes, exact
 * show output and what is left on disk. Two parameterised suites cover show's error messages and
 * the usage errors that exit with status 2. In both suites, no file may be left behind after a
 * failure.
 */
#include "package_fixture.h"
#include "package_reader.h"
#include "packtool_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST_F(PacktoolTest, WrittenPackageReadsBackThroughTheInstallersReader)
{
    const ToolRun run =
        Packtool(QStringList{"write"} + SettingArguments() + QStringList{"-o", file("pack.db")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    ExpectWrittenSettings(file("pack.db"));
}

TEST_F(PacktoolTest, ShowPrintsTheFieldsByName)
{
    ASSERT_EQ(Packtool(QStringList{"write"} + SettingArguments() + QStringList{"-o", file("pack.db")}).status,
              0);
    const ToolRun run = Packtool({"show", file("pack.db")});
    EXPECT_EQ(run.status, 0);
    // The fields are printed in a fixed order. AdAddress shows two spaces because the stored value
    // keeps its leading space. Connections: 4 appears even though SettingArguments passes no
    // --connections.
    EXPECT_EQ(run.out,
              QStringLiteral("PackageId: pid 7\nLauncherName: 安装程序.exe\n"
                             "AddressTriple: http://a.test/b.png, http://a.test/ad,\n"
                             "BannerAddress: http://a.test/b.png\nAdAddress:  http://a.test/ad\n"
                             "NoticeAddress: \nVersionListAddress: http://a.test/v.php\nConnections: 4\n"));
}

// The package's text is anyone's bytes: what would end or rewrite a terminal line is shown
// escaped, and a backslash is doubled so that an escape cannot be forged.
TEST_F(PacktoolTest, ShowEscapesControlCharactersInFields)
{
    // The triple has no spaces after its commas, so the split addresses below carry none either.
    const QString triple = QStringLiteral("http://a.test/b.png,http://a.test/ad,http://a.test/n");
    WriteFile(file("pack.db"),
              PackageFile(FieldsText({{2, QStringLiteral("id") + QChar(0) + QStringLiteral("tail")},
                                      {15, QStringLiteral("setup\\x0a\r\n.exe")},
                                      {21, triple},
                                      {30, QStringLiteral("http://v.test/\x1b[2J\t\x7f")}})));
    const ToolRun run = Packtool({"show", file("pack.db")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // Traced escapes: the NUL becomes \x00, and \r\n becomes \x0d\x0a. The literal backslash in
    // "setup\x0a" is doubled, so it cannot be read as an escaped newline. ESC, tab and DEL are
    // escaped, while the printable "[2J" after ESC is kept.
    EXPECT_EQ(run.out,
              QStringLiteral("PackageId: id\\x00tail\nLauncherName: setup\\\\x0a\\x0d\\x0a.exe\n"
                             "AddressTriple: %1\nBannerAddress: http://a.test/b.png\n"
                             "AdAddress: http://a.test/ad\nNoticeAddress: http://a.test/n\n"
                             "VersionListAddress: http://v.test/\\x1b[2J\\x09\\x7f\nConnections: 4\n")
                  .arg(triple));
}

TEST_F(PacktoolTest, AppendToCopyKeepsTheOriginal)
{
    // The literal is split so that \x7F stops there. A \x escape swallows every following hex
    // digit, and "E" is one.
    static const char bytes[] = "\x7F"
                                "ELF program bytes\n\0\1\2";
    // The "- 1" drops only the terminating NUL, so the embedded \0, \1 and \2 stay in the program
    // bytes.
    const QByteArray program(bytes, sizeof bytes - 1);
    WriteFile(file("setup.bin"), program);
    const ToolRun run = Packtool(QStringList{"write"} + SettingArguments() +
                                 QStringList{"--append-to", file("setup.bin"), "-o", file("out.bin")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(ReadFile(file("setup.bin")), program);
    EXPECT_TRUE(ReadFile(file("out.bin")).startsWith(program));
    ExpectWrittenSettings(file("out.bin"));
}

TEST_F(PacktoolTest, AppendInPlace)
{
    const QByteArray program("program bytes");
    WriteFile(file("setup.bin"), program);
    // With no -o, packtool appends the package to setup.bin itself.
    ASSERT_EQ(
        Packtool(QStringList{"write"} + SettingArguments() + QStringList{"--append-to", file("setup.bin")})
            .status,
        0);
    EXPECT_TRUE(ReadFile(file("setup.bin")).startsWith(program));
    ExpectWrittenSettings(file("setup.bin"));
}

TEST_F(PacktoolTest, BundleWritesPackDbIntoTheFolderMakingItFirst)
{
    // Neither ship nor ship/out exists yet, so --bundle must create nested folders.
    const QString folder = file("ship/out");
    const ToolRun run = Packtool(QStringList{"write"} + SettingArguments() + QStringList{"--bundle", folder});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    ExpectWrittenSettings(folder + "/pack.db");
    // The folder must hold pack.db alone, with no leftover files.
    EXPECT_EQ(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"pack.db"});
}

TEST_F(PacktoolTest, BundleKeepsWhatTheFolderHolds)
{
    const QString folder = file("out");
    ASSERT_TRUE(QDir().mkpath(folder + "/lib"));
    WriteFile(folder + "/Installer", "program");
    WriteFile(folder + "/pack.db", "an older package");
    // The folder already holds an older pack.db, a program file and a subfolder. Only pack.db may
    // change.
    const ToolRun run = Packtool(QStringList{"write"} + SettingArguments() + QStringList{"--bundle", folder});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    ExpectWrittenSettings(folder + "/pack.db");
    EXPECT_EQ(ReadFile(folder + "/Installer"), "program");
    EXPECT_TRUE(QFileInfo(folder + "/lib").isDir());
}

TEST_F(PacktoolTest, BundleThatIsAFileFails)
{
    WriteFile(file("out"), "not a folder");
    const ToolRun run =
        Packtool(QStringList{"write"} + SettingArguments() + QStringList{"--bundle", file("out")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("cannot create the folder")) << run.err.toStdString();
    // The failed run must not overwrite the file standing where the folder should be.
    EXPECT_EQ(ReadFile(file("out")), "not a folder");
}

struct ShowErrorCase {
    const char *name;
    // The expected text may hold %PATH%, which the test replaces with the real path of pack.db.
    QByteArray file; // empty: no file at all
    QString expected;
};

// Names the case in test listings.
void PrintTo(const ShowErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class PacktoolShowErrorTest : public PacktoolTest, public ::testing::WithParamInterface<ShowErrorCase> {};

TEST_P(PacktoolShowErrorTest, ReportsWhatTheInstallerWouldMeet)
{
    const ShowErrorCase &c = GetParam();
    // The Missing case writes nothing, so show meets an absent file.
    if (!c.file.isEmpty())
        WriteFile(file("pack.db"), c.file);
    const ToolRun run = Packtool({"show", file("pack.db")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(QString(c.expected).replace("%PATH%", file("pack.db"))))
        << run.err.toStdString();
}

// Damaged uses a grave accent, which write refuses in fields. VersionMismatch passes otherwise
// well-formed text built from "a,b". NotHex and Truncated expect the reader's exception texts
// verbatim.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacktoolShowErrorTest,
    ::testing::Values(
        ShowErrorCase{"Missing", {}, QStringLiteral("文件不存在：%PATH%")},
        ShowErrorCase{"Damaged", PackageFile("a`b"), QStringLiteral("文件已经被破坏，无法打开")},
        ShowErrorCase{"VersionMismatch", PackageFile(WellFormedText("a,b")),
                      QStringLiteral("数据包和主程序版本不匹配")},
        ShowErrorCase{"NotHex", "G1" + Trailer(2), "EConvertError: '$G1' is not a valid integer value"},
        ShowErrorCase{"Truncated", "00" + Trailer(40), "EReadError: Stream read error"}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadArgumentsCase {
    const char *name;
    QStringList arguments;
    QString problem;
};

void PrintTo(const BadArgumentsCase &c, std::ostream *os)
{
    *os << c.name;
}

class PacktoolBadArgumentsTest : public PacktoolTest,
                                 public ::testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(PacktoolBadArgumentsTest, UsageAndNoFile)
{
    const BadArgumentsCase &c = GetParam();
    QStringList arguments = c.arguments;
    // The output path is only known per fixture instance, so the case lists carry the %OUT%
    // placeholder.
    arguments.replaceInStrings("%OUT%", file("pack.db"));
    const ToolRun run = Packtool(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains(c.problem)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("usage:")) << run.err.toStdString();
    // A usage error must be found before anything is written.
    EXPECT_FALSE(QFile::exists(file("pack.db")));
}

// Replaces the value that follows option. This only works for options that SettingArguments or the
// -o pair contain.
QStringList WriteWith(const QString &option, const QString &value)
{
    QStringList arguments = QStringList{"write"} + SettingArguments() + QStringList{"-o", "%OUT%"};
    arguments[arguments.indexOf(option) + 1] = value;
    return arguments;
}

QStringList WriteWithout(const QString &option)
{
    QStringList arguments = QStringList{"write"} + SettingArguments() + QStringList{"-o", "%OUT%"};
    // Removes the option together with its value; for "-o", that is "-o" and "%OUT%".
    arguments.remove(arguments.indexOf(option), 2);
    return arguments;
}

// NoCommand expects an empty problem, which any stderr contains, so only the exit code 2 and
// "usage:" are checked. ConnectionsNotPlain rejects "04" even though 4 is in range.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacktoolBadArgumentsTest,
    ::testing::Values(
        BadArgumentsCase{"NoCommand", {}, ""},
        BadArgumentsCase{"UnknownCommand", {"pack"}, "unknown command \"pack\""},
        BadArgumentsCase{"ShowWithoutFile", {"show"}, "show takes one package file"},
        BadArgumentsCase{"MissingSetting", WriteWithout("--ad"), "--ad is missing"},
        BadArgumentsCase{"NoOutput", WriteWithout("-o"), "give -o, --into, --append-to or --bundle"},
        BadArgumentsCase{"BundleAndOutput",
                         WriteWith("--pid", "x") << "--bundle"
                                                 << "b",
                         "--bundle takes the place of -o, --into and --append-to"},
        BadArgumentsCase{"IntoAndAppendTo",
                         WriteWith("--pid", "x") << "--into"
                                                 << "a.exe"
                                                 << "--append-to"
                                                 << "b",
                         "give either --into or --append-to"},
        BadArgumentsCase{"SignExeWithoutOutput",
                         {"sign-exe", "--pkcs12", "c.p12", "Installer.exe"},
                         "sign-exe takes --pkcs12, -o and one program file"},
        BadArgumentsCase{"VerifyExeWithoutFile", {"verify-exe"}, "verify-exe takes one program file"},
        BadArgumentsCase{"UnknownOption", WriteWith("--pid", "x") << "--colour", "colour"},
        BadArgumentsCase{"StrayArgument", WriteWith("--pid", "x") << "extra", "\"extra\""},
        BadArgumentsCase{"GraveAccent", WriteWith("--pid", "a`b"), "--pid must not contain \"`\""},
        BadArgumentsCase{"CommaInAddress", WriteWith("--notice", "http://a,b"),
                         "--notice must not contain \",\""},
        BadArgumentsCase{"NoConnections",
                         WriteWith("--pid", "x") << "--connections"
                                                 << "0",
                         "--connections takes a number from 1 to 8"},
        BadArgumentsCase{"TooManyConnections",
                         WriteWith("--pid", "x") << "--connections"
                                                 << "9",
                         "--connections takes a number from 1 to 8"},
        BadArgumentsCase{"ConnectionsNotPlain",
                         WriteWith("--pid", "x") << "--connections"
                                                 << "04",
                         "--connections takes a number from 1 to 8"},
        BadArgumentsCase{"NotInGbk", WriteWith("--launcher", QStringLiteral("setup😀.exe")),
                         "--launcher holds characters that GBK cannot represent"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PacktoolTest, PublicKeyIsStoredAndItsIdShown)
{
    ASSERT_EQ(Packtool({"keygen", "-o", file("publisher")}).status, 0);
    // keygen writes publisher.pub. Its first line ends with the key id after the last space, and
    // its second line is the key itself.
    const QList<QByteArray> keyLines = ReadFile(file("publisher.pub")).split('\n');
    ASSERT_GE(keyLines.size(), 2);
    const ToolRun run = Packtool(QStringList{"write"} + SettingArguments() +
                                 QStringList{"--public-key", file("publisher.pub"), "-o", file("pack.db")});
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    ExpectWrittenSettings(file("pack.db"));
    EXPECT_EQ(LoadPackage(file("pack.db")).Settings.PublicKey, QString::fromLatin1(keyLines[1]));
    const QString keyId = QString::fromLatin1(keyLines[0]).section(' ', -1);
    EXPECT_TRUE(Packtool({"show", file("pack.db")})
                    .out.endsWith(QStringLiteral("PublicKey: %1 (key id %2)\n").arg(keyLines[1], keyId)));
}

TEST_F(PacktoolTest, ConnectionsAreStoredAndShown)
{
    // Both ends of the accepted 1 to 8 range are written, loaded and shown.
    for (const QString count : {"1", "8"}) {
        const ToolRun run = Packtool(QStringList{"write"} + SettingArguments() +
                                     QStringList{"--connections", count, "-o", file("pack.db")});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        ExpectWrittenSettings(file("pack.db"));
        EXPECT_EQ(LoadPackage(file("pack.db")).Settings.Connections, count.toInt());
        EXPECT_TRUE(Packtool({"show", file("pack.db")}).out.endsWith("Connections: " + count + "\n"));
    }
}

TEST_F(PacktoolTest, NotAPublicKeyWritesNothing)
{
    // The first line looks like a key file header, but the second is not base64, so write must
    // refuse the file and create no package.
    WriteFile(file("publisher.pub"), "untrusted comment: a key\nnot base64 at all\n");
    const ToolRun run = Packtool(QStringList{"write"} + SettingArguments() +
                                 QStringList{"--public-key", file("publisher.pub"), "-o", file("pack.db")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("not a minisign public key file")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(file("pack.db")));
}

TEST_F(PacktoolTest, FailedWriteLeavesNoFile)
{
    const ToolRun run =
        Packtool(QStringList{"write"} + SettingArguments() + QStringList{"-o", file("no/such/pack.db")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("cannot write")) << run.err.toStdString();
    // The temporary directory must stay empty, so no partly written file is left under another
    // name.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(PacktoolTest, MissingAppendBaseWritesNothing)
{
    const ToolRun run = Packtool(QStringList{"write"} + SettingArguments() +
                                 QStringList{"--append-to", file("absent.bin"), "-o", file("pack.db")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("cannot read")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(file("pack.db")));
}

} // namespace
