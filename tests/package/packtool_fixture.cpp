/*
 * Runs the built packtool at PACKTOOL_PATH as a separate process and collects its exit code and
 * output. Also provides the file reader, the standard setting arguments, and the check that a
 * loaded package holds exactly those settings.
 */
#include "packtool_fixture.h"

#include <QFile>
#include <QProcess>

ToolRun Packtool(const QStringList &arguments)
{
    QProcess process;
    process.start(PACKTOOL_PATH, arguments);
    ToolRun run;
    // If packtool does not finish within 30 seconds, or crashes, status stays at its default of -1
    // and the output is left empty.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = process.exitCode();
    // Lines end as the system ends them in text output; compared with "\n" here.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).replace("\r\n", "\n");
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so a missing file fails byte
    // comparisons instead of aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString launcher = QStringLiteral("安装程序.exe");

QStringList SettingArguments()
{
    // The list is flat option/value pairs, so helpers can replace a value at indexOf(option) + 1.
    // The empty notice and the leading space in the ad address check that both survive the round
    // trip unchanged.
    return {"--pid",      "pid 7",
            "--launcher", launcher,
            "--banner",   "http://a.test/b.png",
            "--ad",       " http://a.test/ad",
            "--notice",   "",
            "--versions", "http://a.test/v.php"};
}

void PacktoolTest::ExpectWrittenSettings(const PackageLoad &load)
{
    ASSERT_EQ(load.Outcome, PackageOutcome::Loaded);
    EXPECT_EQ(load.Settings.PackageId, "pid 7");
    EXPECT_EQ(load.Settings.LauncherName, launcher);
    EXPECT_EQ(load.Settings.AddressTriple, "http://a.test/b.png, http://a.test/ad,");
    EXPECT_EQ(load.Settings.BannerAddress, "http://a.test/b.png");
    EXPECT_EQ(load.Settings.AdAddress, " http://a.test/ad");
    EXPECT_EQ(load.Settings.NoticeAddress, "");
    EXPECT_EQ(load.Settings.VersionListAddress, "http://a.test/v.php");
}
