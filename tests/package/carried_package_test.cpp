// The package a Windows program file carries after its image, found from the file's own
// headers, and the program's choice between pack.db beside it and that package.

#include "failure.h"
#include "package_fixture.h"
#include "package_reader.h"
#include "pe_fixture.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The package after the program, ending on an 8-byte boundary as packtool puts it, so that a
// certificate table appended later follows it directly.
QByteArray Carrying(const QByteArray &program, const QByteArray &package)
{
    const qsizetype padding = (8 - (program.size() + package.size()) % 8) % 8;
    return program + QByteArray(padding, '\0') + package;
}

const QByteArray package = PackageFile(WellFormedText());

struct CarriedCase {
    const char *name;
    QByteArray file;
    PackageOutcome outcome;
};

void PrintTo(const CarriedCase &c, std::ostream *os)
{
    *os << c.name;
}

class CarriedPackageTest : public PackageFolder, public ::testing::WithParamInterface<CarriedCase> {};

TEST_P(CarriedPackageTest, OutcomeFromTheProgramFile)
{
    const QString program = folder() + "Installer.exe";
    WriteFile(program, GetParam().file);
    const PackageLoad load = LoadCarriedPackage(program);
    EXPECT_EQ(load.Outcome, GetParam().outcome);
    // What each outcome leaves, in the fields that tell them apart.
    const bool fieldsRead =
        load.Outcome == PackageOutcome::Loaded || load.Outcome == PackageOutcome::VersionMismatch;
    EXPECT_EQ(load.Settings.PackageId, fieldsRead ? "pid-42" : "");
    EXPECT_EQ(load.Settings.NoticeAddress,
              load.Outcome == PackageOutcome::Loaded ? "http://a.test/notice" : "");
    EXPECT_EQ(load.ServiceNumber.isEmpty(), load.Outcome == PackageOutcome::Missing);
}

QByteArray TruncatedHeaders()
{
    // The section table cut off: not a program file any more, whatever follows.
    return ProgramFile().left(0x100) + package;
}

QByteArray SectionBeyondTheFile()
{
    QByteArray program = ProgramFile();
    program.chop(0x100);
    return program;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CarriedPackageTest,
    ::testing::Values(
        CarriedCase{"Pe32Plus", Carrying(ProgramFile(), package), PackageOutcome::Loaded},
        CarriedCase{"Pe32", Carrying(ProgramFile({.pe32Plus = false}), package), PackageOutcome::Loaded},
        CarriedCase{"AfterSymbols", Carrying(ProgramFile({.symbols = true}), package),
                    PackageOutcome::Loaded},
        CarriedCase{"AfterPaddedSymbols", Carrying(ProgramFile({.symbols = true, .padded = true}), package),
                    PackageOutcome::Loaded},
        CarriedCase{"BeforeCertificateTable", WithCertificateTable(Carrying(ProgramFile(), package)),
                    PackageOutcome::Loaded},
        CarriedCase{"Pe32BeforeCertificateTable",
                    WithCertificateTable(Carrying(ProgramFile({.pe32Plus = false}), package)),
                    PackageOutcome::Loaded},
        // Nothing after the image: the symbol and string tables, the signature and the
        // section's own last bytes are not read as a package.
        CarriedCase{"Nothing", ProgramFile(), PackageOutcome::Missing},
        CarriedCase{"SymbolsOnly", ProgramFile({.symbols = true}), PackageOutcome::Missing},
        CarriedCase{"PaddedSymbolsOnly", ProgramFile({.symbols = true, .padded = true}), PackageOutcome::Missing},
        CarriedCase{"SignedOnly", WithCertificateTable(ProgramFile()), PackageOutcome::Missing},
        CarriedCase{"SectionEndsWithATrailer", ProgramFile().left(0x400 - package.size()) + package,
                    PackageOutcome::Missing},
        // Not a program file: the end of the file is not a package either.
        CarriedCase{"PlainData", QByteArray(600, 'x') + package, PackageOutcome::Missing},
        CarriedCase{"TruncatedHeaders", TruncatedHeaders(), PackageOutcome::Missing},
        CarriedCase{"SectionBeyondTheFile", SectionBeyondTheFile(), PackageOutcome::Missing},
        // What is carried is read by the package's own rules.
        CarriedCase{"EmptyTrailer", Carrying(ProgramFile(), Trailer(0)), PackageOutcome::Damaged},
        CarriedCase{"TwoAddresses",
                    Carrying(ProgramFile(), PackageFile(WellFormedText("http://a.test/b,http://a.test/ad"))),
                    PackageOutcome::VersionMismatch}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PackageFolder, CarriedPayloadThatIsNotHexFailsAsThePackageWould)
{
    const QString program = folder() + "Installer.exe";
    WriteFile(program, WithCertificateTable(Carrying(ProgramFile(), QByteArray("G1") + Trailer(2))));
    try {
        LoadCarriedPackage(program);
        FAIL() << "no failure";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Kind(), FailureKind::ConvertError);
        EXPECT_EQ(failure.Message(), "'$G1' is not a valid integer value");
    }
}

// pack.db beside the program comes first; the program's own package otherwise; the notice
// for a missing package names pack.db when neither is there.
class ProgramPackageTest : public PackageFolder {
protected:
    QString program() const { return folder() + "Installer.exe"; }
    void WriteProgram(const QByteArray &bytes) { WriteFile(program(), bytes); }
};

TEST_F(ProgramPackageTest, PackDbBesideTheProgramComesFirst)
{
    WriteProgram(Carrying(ProgramFile(), PackageFile(FieldsText({{2, "inside"}, {21, ",,"}}))));
    WriteFile(path(), PackageFile(FieldsText({{2, "beside"}, {21, ",,"}})));
    EXPECT_EQ(LoadProgramPackage(path(), program()).Settings.PackageId, "beside");
}

TEST_F(ProgramPackageTest, DamagedPackDbIsNotReplacedByTheCarriedOne)
{
    WriteProgram(Carrying(ProgramFile(), package));
    WriteFile(path(), Trailer(0));
    EXPECT_EQ(LoadProgramPackage(path(), program()).Outcome, PackageOutcome::Damaged);
}

TEST_F(ProgramPackageTest, WithoutPackDbTheCarriedPackageIsRead)
{
    WriteProgram(Carrying(ProgramFile(), package));
    const PackageLoad load = LoadProgramPackage(path(), program());
    EXPECT_EQ(load.Outcome, PackageOutcome::Loaded);
    EXPECT_EQ(load.Settings.LauncherName, QStringLiteral("安装程序.exe"));
}

TEST_F(ProgramPackageTest, FolderNamedPackDbDoesNotHideTheCarriedPackage)
{
    WriteProgram(Carrying(ProgramFile(), package));
    ASSERT_TRUE(QDir().mkdir(path()));
    EXPECT_EQ(LoadProgramPackage(path(), program()).Outcome, PackageOutcome::Loaded);
}

TEST_F(ProgramPackageTest, NeitherGivesTheMissingNoticeForPackDb)
{
    WriteProgram(ProgramFile());
    const PackageLoad load = LoadProgramPackage(path(), program());
    EXPECT_EQ(load.Outcome, PackageOutcome::Missing);
    EXPECT_TRUE(load.ServiceNumber.isEmpty());
    EXPECT_EQ(PackageNotice(load.Outcome, path()), QStringLiteral("文件不存在：") + path());
}

} // namespace
