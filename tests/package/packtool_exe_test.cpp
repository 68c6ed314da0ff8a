// packtool and the Windows program file: the package written into a copy of the program,
// read back from it, and the copy signed and verified through osslsigncode.

#include "package_fixture.h"
#include "package_reader.h"
#include "packtool_fixture.h"
#include "pe_fixture.h"
#include "pe_layout.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Builds a write command that puts the package into program. The default "pid 7" is swapped for
// packageId. With an empty output no -o is given, and packtool writes into program itself, as
// WriteIntoReplacesWhatTheProgramCarried relies on.
QStringList WriteInto(const QString &program, const QString &output, const QString &packageId = "pid 7")
{
    QStringList arguments = QStringList{"write"} + SettingArguments() + QStringList{"--into", program};
    arguments[arguments.indexOf("--pid") + 1] = packageId;
    if (!output.isEmpty())
        arguments << "-o" << output;
    return arguments;
}

std::optional<PeLayout> LayoutOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives nullopt; otherwise the result is whatever ReadPeLayout
    // finds.
    return file.open(QIODevice::ReadOnly) ? ReadPeLayout(file) : std::nullopt;
}

class PacktoolExeTest : public PacktoolTest {
protected:
    // Unstripped, as LLD leaves a MinGW build's program: its symbols and the zeros after them
    // are not a package, and a copy keeps them.
    const QByteArray program = ProgramFile({.symbols = true, .padded = true});
    QString installer() const { return file("Installer.exe"); }
    // Each test starts from a fresh Installer.exe in its own temporary directory.
    void SetUp() override { WriteFile(installer(), program); }
};

TEST_F(PacktoolExeTest, WriteIntoACopyCarriesThePackageAfterTheUnchangedProgram)
{
    // The non-ASCII copy name checks that paths outside ASCII reach packtool intact.
    const QString copy = file(QStringLiteral("示例软件安装.exe"));
    const ToolRun run = Packtool(WriteInto(installer(), copy));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // The source program must stay untouched when an output path is given.
    EXPECT_EQ(ReadFile(installer()), program);
    const QByteArray written = ReadFile(copy);
    EXPECT_TRUE(written.startsWith(program));
    // So that a signature appended later follows the package directly.
    EXPECT_EQ(written.size() % 8, 0);
    ExpectWrittenSettings(LoadCarriedPackage(copy));
}

TEST_F(PacktoolExeTest, WriteIntoReplacesWhatTheProgramCarried)
{
    // once.exe gets "second" in one step. Installer.exe gets "first", then "second" in place;
    // matching once.exe byte for byte shows that each write replaces the previous package instead
    // of adding to it.
    ASSERT_EQ(Packtool(WriteInto(installer(), file("once.exe"), "second")).status, 0);
    ASSERT_EQ(Packtool(WriteInto(installer(), {}, "first")).status, 0);
    ASSERT_EQ(Packtool(WriteInto(installer(), {}, "second")).status, 0);
    EXPECT_EQ(ReadFile(installer()), ReadFile(file("once.exe")));
    EXPECT_EQ(LoadCarriedPackage(installer()).Settings.PackageId, "second");
}

TEST_F(PacktoolExeTest, WriteIntoRefusesAFileThatIsNoProgram)
{
    WriteFile(file("pack.db"), PackageFile(WellFormedText()));
    const ToolRun run = Packtool(WriteInto(file("pack.db"), file("out.exe")));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("not a Windows program file")) << run.err.toStdString();
    // A refused input must not leave a partly written output.
    EXPECT_FALSE(QFile::exists(file("out.exe")));
}

TEST_F(PacktoolExeTest, ShowReadsThePackageFromTheProgram)
{
    ASSERT_EQ(Packtool(WriteInto(installer(), {})).status, 0);
    const ToolRun run = Packtool({"show", installer()});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(QStringLiteral("PackageId: pid 7\nLauncherName: 安装程序.exe\n")))
        << run.out.toStdString();
}

TEST_F(PacktoolExeTest, ShowSaysWhenTheProgramCarriesNone)
{
    const ToolRun run = Packtool({"show", installer()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("carries no package")) << run.err.toStdString();
}

// Signing needs the host's openssl and osslsigncode (scripts/install-deps.sh installs both).
class PacktoolSigningTest : public PacktoolExeTest {
protected:
    void SetUp() override
    {
#ifdef Q_OS_WIN
        GTEST_SKIP() << "openssl and osslsigncode are the Linux host's";
#endif
        // The base SetUp runs first, so Installer.exe exists before the certificate is made.
        PacktoolExeTest::SetUp();
        // A self-made code-signing certificate in a PKCS#12 file with a password.
        WriteFile(file("password.txt"), "s3cret\n");
        // A self-signed certificate valid for two days, limited to code signing. It is unencrypted
        // in key.pem until pkcs12 wraps it.
        ASSERT_EQ(Run("openssl",
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file("key.pem"), "-out",
                       file("cert.pem"), "-days", "2", "-subj", "/CN=Installer Test Publisher", "-addext",
                       "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"}),
                  0);
        // The PKCS#12 password is read from password.txt, the same file that Sign passes to
        // packtool.
        ASSERT_EQ(Run("openssl", {"pkcs12", "-export", "-inkey", file("key.pem"), "-in", file("cert.pem"),
                                  "-out", file("cert.p12"), "-passout", "file:" + file("password.txt")}),
                  0);
    }

    static int Run(const QString &tool, const QStringList &arguments)
    {
        QProcess process;
        // Merged channels let readAll() report stdout and stderr together on failure.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStandardPaths::findExecutable(tool), arguments);
        // A tool that does not finish within 60 seconds counts as -1.
        if (!process.waitForFinished(60000))
            return -1;
        if (process.exitCode() != 0)
            ADD_FAILURE() << tool.toStdString() << ": " << process.readAll().toStdString();
        return process.exitCode();
    }

    ToolRun Sign(const QString &input, const QString &output, const QString &password = "password.txt")
    {
        // password is a file name inside the temporary directory, not the password itself.
        return Packtool({"sign-exe", "--pkcs12", file("cert.p12"), "--password-file", file(password), input,
                         "-o", output});
    }

    // Writes the package into the program and signs the copy as signed.exe.
    void WriteAndSign()
    {
        ASSERT_EQ(Packtool(WriteInto(installer(), file("packed.exe"))).status, 0);
        const ToolRun run = Sign(file("packed.exe"), file("signed.exe"));
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
    }
};

TEST_F(PacktoolSigningTest, SignedProgramVerifiesAndStillCarriesItsPackage)
{
    WriteAndSign();
    const std::optional<PeLayout> layout = LayoutOf(file("signed.exe"));
    // Signed() on the layout confirms that signing added a certificate table.
    ASSERT_TRUE(layout && layout->Signed());
    EXPECT_EQ(Run("osslsigncode", {"verify", "-CAfile", file("cert.pem"), "-in", file("signed.exe")}), 0);
    const ToolRun verify = Packtool({"verify-exe", "--ca-file", file("cert.pem"), file("signed.exe")});
    EXPECT_EQ(verify.status, 0) << verify.err.toStdString();
    EXPECT_TRUE(verify.out.contains("is covered by the signature")) << verify.out.toStdString();
    ExpectWrittenSettings(LoadCarriedPackage(file("signed.exe")));
    // Signing must not change what show reads from the program.
    EXPECT_EQ(Packtool({"show", file("signed.exe")}).out, Packtool({"show", file("packed.exe")}).out);
}

TEST_F(PacktoolSigningTest, AChangedPackageBreaksTheSignature)
{
    WriteAndSign();
    QByteArray bytes = ReadFile(file("signed.exe"));
    const std::optional<PeLayout> layout = LayoutOf(file("signed.exe"));
    ASSERT_TRUE(layout && layout->CarriesData());
    // The low bit of the third decoded byte, the "p" of "pid 7", turned: the package still
    // reads, with another PackageId.
    const qint64 trailer = layout->contentEnd - 4;
    const qint64 payload = trailer - qFromLittleEndian<qint32>(bytes.constData() + trailer);
    // The payload is hex text, so byte 2 sits at characters 4 and 5, and + 1 selects its low
    // digit.
    char &digit = bytes[payload + 2 * 2 + 1];
    // Traced: "p" is hex 70; the low digit 0 XOR 1 gives 1, so "71" decodes to "q".
    digit = "0123456789ABCDEF"[QByteArray(1, digit).toInt(nullptr, 16) ^ 1];
    WriteFile(file("signed.exe"), bytes);
    EXPECT_EQ(LoadCarriedPackage(file("signed.exe")).Settings.PackageId, "qid 7");
    EXPECT_EQ(Packtool({"verify-exe", "--ca-file", file("cert.pem"), file("signed.exe")}).status, 1);
}

TEST_F(PacktoolSigningTest, AnUntrustedCertificateFailsVerification)
{
    WriteAndSign();
    // Without --ca-file the self-made certificate has no trusted issuer, so verification fails.
    EXPECT_EQ(Packtool({"verify-exe", file("signed.exe")}).status, 1);
}

TEST_F(PacktoolSigningTest, WritingIntoASignedProgramDropsTheSignatureUntilSignedAgain)
{
    WriteAndSign();
    const ToolRun run = Packtool(WriteInto(file("signed.exe"), file("repacked.exe"), "other"));
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    // packtool warns, while still succeeding, that the copy must be signed again.
    EXPECT_TRUE(run.err.contains("sign it again")) << run.err.toStdString();
    const std::optional<PeLayout> layout = LayoutOf(file("repacked.exe"));
    ASSERT_TRUE(layout);
    EXPECT_FALSE(layout->Signed());
    EXPECT_EQ(LoadCarriedPackage(file("repacked.exe")).Settings.PackageId, "other");
    ASSERT_EQ(Sign(file("repacked.exe"), file("resigned.exe")).status, 0);
    EXPECT_EQ(Packtool({"verify-exe", "--ca-file", file("cert.pem"), file("resigned.exe")}).status, 0);
    EXPECT_EQ(LoadCarriedPackage(file("resigned.exe")).Settings.PackageId, "other");
}

struct RefusedSigning {
    // The case name, used for the test name and for PrintTo.
    const char *name;
    const char *input;    // made by the test body
    const char *password; // file name
    // Text that stderr must contain.
    const char *problem;
};

// Prints just the case name in gtest failure messages.
void PrintTo(const RefusedSigning &c, std::ostream *os)
{
    *os << c.name;
}

class PacktoolRefusedSigningTest : public PacktoolSigningTest,
                                   public ::testing::WithParamInterface<RefusedSigning> {};

TEST_P(PacktoolRefusedSigningTest, LeavesNoOutput)
{
    // Every case's inputs are built up front: signed.exe and packed.exe here, then wrong.txt,
    // pack.db and appended.exe.
    WriteAndSign();
    WriteFile(file("wrong.txt"), "not it\n");
    WriteFile(file("pack.db"), PackageFile(WellFormedText()));
    // A package appended without regard to where signing puts the certificate table.
    ASSERT_EQ(Packtool(QStringList{"write"} + SettingArguments() +
                       QStringList{"--append-to", installer(), "-o", file("appended.exe")})
                  .status,
              0);
    const RefusedSigning &c = GetParam();
    const ToolRun run = Sign(file(c.input), file("out.exe"), c.password);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains(c.problem)) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(file("out.exe")));
    // A failed signing must leave neither the output nor a file under the name out.exe.signing.
    EXPECT_FALSE(QFile::exists(file("out.exe.signing")));
}

// Each case is named after its name field, so failures identify the refused input.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacktoolRefusedSigningTest,
    ::testing::Values(RefusedSigning{"SignedAlready", "signed.exe", "password.txt", "is signed already"},
                      RefusedSigning{"NotAProgram", "pack.db", "password.txt", "not a Windows program file"},
                      RefusedSigning{"WrongPassword", "packed.exe", "wrong.txt", "could not sign"},
                      RefusedSigning{"PackageWhereSigningMovesIt", "appended.exe", "password.txt",
                                     "away from where the installer reads it"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
