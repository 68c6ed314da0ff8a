// The install button against a scripted server: every notice, path rule and leftover.
#include "failure.h"
#include "fixtures.h"
#include "quit_signal.h"
#include "shell.h"
#include "url_recorder.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>

namespace {

// Expected notice for the four refusals in the table below whose reply is not shown as is: a
// failed lookup, a blank reply, an ftp address and a reply that is no address. It is a char16_t
// array rather than a QString so that it can sit in RefusalCase::notice, which is a raw UTF-16
// pointer.
constexpr char16_t BadAddress[] = u"获取的下载地址不正确，请点击上方图片进入网站联系客服反馈处理";
// Shown both for a 404 download and when every address in a lookup reply fails; in both tests the
// program is also asked to quit.
const QString DownloadFailed =
    QStringLiteral("下载失败！可能网络不通或磁盘空间不够，请点击上方图片进入网站联系客服反馈处理");
// Shown when the download succeeded but ArchivePath is not a file, as the ArchiveNotInPlace cases
// arrange.
const QString ArchiveMissing =
    QStringLiteral("下载成功，软件包找不到，请点击上方图片进入网站联系客服反馈处理");
// Comparisons against these texts are exact, so this one's closing full-width semicolon, which the
// others lack, must stay.
const QString SetupMissing = QStringLiteral("没有找到安装启动程序，请点击上方图片进入网站联系客服反馈处理；");
// The label still holds this text when extraction throws, which shows that the failure came after
// the download.
const QString Unpacking = QStringLiteral("安装程序获取成功，正在解压，耗时根据您电脑性能，请等待一会哦....");
// The label still holds this text when the temporary file cannot be created, which shows that the
// failure came before any download progress.
const QString Initial = QStringLiteral("正在获取软件安装程序，请耐心等待......");

// The readme's content "new readme" lets tests tell a fresh extraction from a leftover "old
// readme".
QByteArray SetupArchive()
{
    return StoredZip({{SetupName, MarkerScript(), 0755}, {"data/readme.txt", "new readme"}});
}

QByteArray ReadFile(const QString &path)
{
    // A missing or unreadable file yields an empty array, so a content check fails instead of
    // throwing.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString &path, const QByteArray &data)
{
    // Parent folders are created first so that callers can write nested paths such as
    // setup/data/readme.txt.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Under gtest an ASSERT in a void helper only returns from the helper, so the calling test
    // goes on after a failed write.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

class InstallTest : public WindowTest {
protected:
    // Opens the window, chooses version "1" and presses the install button.
    void Install()
    {
        // Open comes before ChooseAndInstall because the version list is filled from the server
        // only then.
        Open();
        ChooseAndInstall();
    }
    // Chooses version "1" of the open window and presses the install button.
    void ChooseAndInstall()
    {
        // Guards setCurrentIndex(0): with an empty list no version would be chosen, and the press
        // would take the "choose a version" path instead.
        ASSERT_GT(form->ComboBox1->count(), 0);
        form->ComboBox1->setCurrentIndex(0);
        form->Button1Click();
    }
    // Counts recorded requests to LookupTarget, which tells whether a press reached the server and
    // how often.
    int Lookups() const { return int(server.Requests().count(LookupTarget)); }
};

TEST_F(InstallTest, WithoutAChosenVersionAsksForOne)
{
    Open();
    form->Button1Click();
    EXPECT_EQ(notices, QStringList{QStringLiteral("请先选择要安装的软件版本")});
    EXPECT_FALSE(form->Panel2->isVisible());
    // Zero lookups: the missing choice is caught before any request goes out.
    EXPECT_EQ(Lookups(), 0);
}

// name becomes the test's suffix, lookup is the scripted reply, and notice is the single expected
// message box text.
struct RefusalCase {
    const char *name;
    ScriptServer::Reply lookup;
    const char16_t *notice;
};

class RefusedLookup : public InstallTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedLookup, ShowsItsNoticeAndLetsTheUserPressAgain)
{
    // The list reply "1`A" gives one version, with id 1 before the backtick and name A after it.
    server.On(ListTarget, ScriptServer::Ok("1`A"));
    server.On(LookupTarget, GetParam().lookup);
    server.On("/soft/setup.zip", ScriptServer::Ok(SetupArchive()));
    Install();
    EXPECT_EQ(notices, QStringList{QString::fromUtf16(GetParam().notice)});
    EXPECT_FALSE(form->Panel2->isVisible());
    EXPECT_TRUE(form->Button1->isEnabled());
    // The download target is never requested after a refused lookup.
    EXPECT_FALSE(server.Requests().contains("/soft/setup.zip"));
    EXPECT_FALSE(QuitRequested());

    // A second press starts over with a new lookup, so there are two lookups and a second
    // identical notice.
    form->Button1Click(); // from the beginning again
    EXPECT_EQ(Lookups(), 2);
    EXPECT_EQ(notices.size(), 2);
}

// The first two cases expect the reply's own text as the notice, converted to a string. The other
// four expect BadAddress.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedLookup,
    testing::Values(
        RefusalCase{"serviceError", ScriptServer::Ok("Error: \xB0\xE6\xB1\xBE\xD2\xD1\xCF\xC2\xBC\xDC"),
                    u"Error: 版本已下架"},
        RefusalCase{"errorInAddress", ScriptServer::Ok("http://127.0.0.1:1/ERRORS/setup.zip"),
                    u"http://127.0.0.1:1/ERRORS/setup.zip"},
        RefusalCase{"failedLookup", ScriptServer::Status("HTTP/1.1 500 Internal Server Error"), BadAddress},
        RefusalCase{"emptyReply", ScriptServer::Ok(" \r\n"), BadAddress},
        RefusalCase{"otherScheme", ScriptServer::Ok("ftp://127.0.0.1/soft/setup.zip"), BadAddress},
        RefusalCase{"notAnAddress", ScriptServer::Ok("\xC7\xEB\xC9\xD4\xBA\xF3"), BadAddress}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InstallTest, InstallsTheChosenVersionAndStartsItsSetupProgram)
{
    server.On("/notice", ScriptServer::Ok("  请加客服QQ 99 \n"));
    ServeVersion("/soft/setup.zip", SetupArchive());
    Install();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
    EXPECT_EQ(form->label1->text(), QStringLiteral("请加客服QQ 99"));
    EXPECT_EQ(form->bfb->text(), QStringLiteral("100%"));
    // The archive is kept under the name taken from its address, and the .tmp file it was written
    // to is gone.
    EXPECT_EQ(ReadFile(Download() + QStringLiteral("setup.zip")), SetupArchive());
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip.tmp")));
    EXPECT_EQ(ReadFile(Download() + QStringLiteral("setup/data/readme.txt")), "new readme");
    EXPECT_EQ(form->Session.ArchivePath, Download() + QStringLiteral("setup.zip"));
    EXPECT_TRUE(form->Panel2->isVisible());
    EXPECT_FALSE(QuitRequested());

    // Closing the window removes the archive and keeps what was unpacked.
    form->close();
    // Closing the window deletes the archive but leaves the unpacked files, and asks the program
    // to quit.
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip")));
    EXPECT_TRUE(QFileInfo::exists(Download() + "setup/" + QString::fromLatin1(SetupName)));
    EXPECT_TRUE(QuitRequested());
}

// From a program folder where nothing can be written the whole install runs in the user's own
// folder of the package, and the run log there says why.
TEST_F(InstallTest, FromAReadOnlyProgramFolderInstallsIntoTheUsersFolder)
{
    ServeVersion("/soft/setup.zip", SetupArchive());
    // Create is used here instead of Open so that the folder can be made read-only after the
    // window exists and before it loads.
    Create();
    if (!ReadOnlyProgramFolder())
        GTEST_SKIP() << "making a folder read-only for root needs a mount of its own (root on Linux)";
    form->show();
    form->FormShow();
    ChooseAndInstall();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(AwaitFile(UserDownload() + QStringLiteral("setup/ran.txt")));
    EXPECT_EQ(form->Session.ArchivePath, UserDownload() + QStringLiteral("setup.zip"));
    EXPECT_EQ(ReadFile(UserDownload() + QStringLiteral("setup/data/readme.txt")), "new readme");
    // The download folder under the program folder is never created when it cannot be written.
    EXPECT_FALSE(QFileInfo::exists(Download()));
    const QString log = QString::fromUtf8(ReadFile(UserDownload() + QStringLiteral("installer.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("is not writable: downloading into ") + UserDownload()))
        << log.toStdString();
}

TEST_F(InstallTest, WithoutNoticeTheClosingTextNamesTheServiceNumber)
{
    ServeVersion("/soft/setup.zip", SetupArchive());
    Install();
    // Without this check, an empty number would make the comparison below pass against the bare
    // prefix.
    ASSERT_FALSE(form->Session.ServiceNumber.isEmpty());
    EXPECT_EQ(form->label1->text(), QStringLiteral("已经启动安装程序，如长时间没有反应，请加客服QQ ") +
                                        form->Session.ServiceNumber);
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
}

// A setup program the system refuses to start (here one that is no program at all; on Windows
// also one whose elevation the user declines): the reason goes into the run log, and the window
// ends with the closing text as after a start.
TEST_F(InstallTest, ASetupProgramThatDoesNotStartIsRecordedInTheRunLog)
{
#ifdef Q_OS_WIN
    // The archive's only entry gets the name the window starts, but its content is plain text, so
    // starting it fails.
    launcherName = QStringLiteral("setup.exe");
#else
    launcherName = QStringLiteral("setup");
#endif
    ServeVersion("/soft/setup.zip", StoredZip({{launcherName.toLatin1(), "not a program\n", 0755}}));
    Install();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_EQ(form->label1->text(), QStringLiteral("已经启动安装程序，如长时间没有反应，请加客服QQ ") +
                                        form->Session.ServiceNumber);
    const QString log = QString::fromUtf8(ReadFile(Download() + QStringLiteral("installer.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("the setup program did not start: EOSError: ")))
        << log.toStdString();
#ifdef Q_OS_WIN
    EXPECT_TRUE(log.contains(QStringLiteral("System Error.  Code: "))) << log.toStdString();
#endif
}

TEST_F(InstallTest, AcceptsAnAddressWithBlanksAndCapitalScheme)
{
    server.On(ListTarget, ScriptServer::Ok("1`A"));
    // The address comes wrapped in blank lines and upper-cased, scheme included.
    server.On(LookupTarget,
              ScriptServer::Ok(" \r\n" + Address("/Soft/Setup.zip").toUpper().toLatin1() + " \n"));
    server.On("/SOFT/SETUP.ZIP", ScriptServer::Ok(SetupArchive()));
    Install();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    // Only the blanks are removed: the address keeps its capitals, and the unpacked folder takes
    // the upper-case name "SETUP".
    EXPECT_EQ(form->Session.DownloadAddress, Address("/Soft/Setup.zip").toUpper());
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("SETUP/ran.txt")));
}

TEST_F(InstallTest, FollowsRedirectsOfTheDownload)
{
    ServeVersion("/soft/setup.zip", {});
    // This replaces the reply for /soft/setup.zip with a redirect to /mirror/x.zip.
    server.On("/soft/setup.zip", ScriptServer::Status("HTTP/1.1 302 Found", "Location: /mirror/x.zip\r\n"));
    server.On("/mirror/x.zip", ScriptServer::Ok(SetupArchive()));
    Install();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    // The saved file still takes its name from the first address, not from the redirect target.
    EXPECT_EQ(ReadFile(Download() + QStringLiteral("setup.zip")), SetupArchive());
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
}

TEST_F(InstallTest, VersionIdIsEncodedInTheLookup)
{
    // Entries are split at "|", so the second version's id is "\r\n2&x", CR LF included.
    server.On(ListTarget, ScriptServer::Ok("1`A|\r\n2&x`B"));
    Open();
    form->ComboBox1->setCurrentIndex(1);
    form->Button1Click();
    // That id is percent-encoded in the query: CR LF becomes %0D%0A and & becomes %26.
    EXPECT_TRUE(server.Requests().contains("/versions?pid=demo&act=down&vid=%0D%0A2%26x&fee=1"));
}

TEST_F(InstallTest, AFailedDownloadEndsTheProgramAndKeepsThePartialFile)
{
    ServeVersion("/soft/setup.zip", {});
    server.On("/soft/setup.zip", ScriptServer::Status("HTTP/1.1 404 Not Found"));
    Install();
    EXPECT_EQ(notices, QStringList{DownloadFailed});
    EXPECT_TRUE(QuitRequested());
    // After the 404 the temporary file stays as an empty file and is never renamed to setup.zip.
    EXPECT_TRUE(QFileInfo(Download() + QStringLiteral("setup.zip.tmp")).isFile());
    EXPECT_EQ(QFileInfo(Download() + QStringLiteral("setup.zip.tmp")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip")));
}

TEST_F(InstallTest, ALookupReplyWithMirrorsIsDownloadedFromTheFirstThatServes)
{
    const struct {
        const char *name;
        QByteArray second; // the second address's target
        bool secondServes;
    } cases[] = {{"first down, second serves", "/mirror/setup.zip", true},
                 {"all down", "/absent/setup.zip", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The quit flag, notices and download folder are reset so that one case cannot satisfy the
        // other's checks.
        ResetQuit();
        notices.clear();
        QDir(Download()).removeRecursively();
        // In the "all down" case the archive is served at a third target, so neither listed
        // address serves it.
        ServeVersion(c.secondServes ? c.second : "/elsewhere/setup.zip", SetupArchive());
        // The first address is unknown to the server (404); the file's name comes from it.
        server.On(LookupTarget, ScriptServer::Ok(Address("/down/setup.zip").toLatin1() + "\r\n" +
                                                 Address(c.second).toLatin1() + "\r\n"));
        Install();
        if (c.secondServes) {
            EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
            EXPECT_EQ(ReadFile(Download() + QStringLiteral("setup.zip")), SetupArchive());
            EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
        } else {
            EXPECT_EQ(notices, QStringList{DownloadFailed});
            EXPECT_TRUE(QuitRequested());
        }
        const QList<QByteArray> requests = server.Requests();
        const qsizetype down = requests.indexOf("/down/setup.zip");
        ASSERT_GE(down, 0);
        // The second address is requested only after the first one, which shows that the addresses
        // are tried in order.
        EXPECT_GT(requests.indexOf(c.second), down);
    }
}

struct MissingArchiveCase {
    const char *name;
    QByteArray target;
    const char16_t *archiveName;
};

class ArchiveNotInPlace : public InstallTest, public testing::WithParamInterface<MissingArchiveCase> {};

TEST_P(ArchiveNotInPlace, EndsTheProgramWithItsNotice)
{
    ServeVersion(GetParam().target, SetupArchive());
    Install();
    EXPECT_EQ(notices, QStringList{ArchiveMissing});
    EXPECT_TRUE(QuitRequested());
    // For "/soft/" the archive name is empty, so ArchivePath is the download folder itself. For
    // "/soft/setup" it is the folder made for unpacking. Neither is a file.
    EXPECT_EQ(form->Session.ArchivePath, Download() + QString::fromUtf16(GetParam().archiveName));
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup/ran.txt")));
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveNotInPlace,
                         // A final "/" names the download folder itself; a name without "." is also the name
                         // of the unpacked folder, made before the download.
                         testing::Values(MissingArchiveCase{"folderAddress", "/soft/", u""},
                                         MissingArchiveCase{"nameWithoutDot", "/soft/setup", u"setup"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(InstallTest, AnArchiveWithoutTheSetupProgramEndsTheProgram)
{
    ServeVersion("/soft/setup.zip", StoredZip({{"other.sh", MarkerScript(), 0755}}));
    Install();
    EXPECT_EQ(notices, QStringList{SetupMissing});
    EXPECT_TRUE(QuitRequested());
    // The archive was unpacked before the setup program was looked for, so other.sh is on disk.
    EXPECT_TRUE(QFileInfo::exists(Download() + QStringLiteral("setup/other.sh")));
}

TEST_F(InstallTest, ATemporaryFileThatCannotBeCreatedEscapesTheHandler)
{
    // A plain file named "download" stands where the download folder goes.
    WriteFile(Folder() + QStringLiteral("download"), "a file where the folder should be");
    // The user's own folder of the package is blocked the same way.
    const QString userPackage = QDir::cleanPath(UserDownload() + QStringLiteral(".."));
    // The path must not exist beforehand, so the scope guard removes only what this test wrote.
    ASSERT_FALSE(QFileInfo::exists(userPackage));
    WriteFile(userPackage, "a file where the folder should be");
    const auto unblock = qScopeGuard([&] { QFile::remove(userPackage); });
    ServeVersion("/soft/setup.zip", SetupArchive());
    Open();
    form->ComboBox1->setCurrentIndex(0);
    try {
        form->Button1Click();
        FAIL() << "no failure";
    } catch (const Failure &failure) {
        const QString start = QStringLiteral("Cannot create file \"%1setup.zip.tmp\". ").arg(Download());
        EXPECT_TRUE(failure.Message().startsWith(start)) << failure.Message().toStdString();
        // The message is longer than the fixed prefix, so the system's reason is included.
        EXPECT_GT(failure.Message().size(), start.size()); // the system's reason follows
    }
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(form->label1->text(), Initial);
    EXPECT_EQ(form->bfb->text(), QStringLiteral("0.00%"));
    EXPECT_TRUE(form->Panel2->isVisible());
    EXPECT_FALSE(QuitRequested());
    // The failure leaves the window in its first progress state: Initial text, "0.00%", panel
    // shown, no quit and no install running.
    EXPECT_FALSE(form->Installing());
}

TEST_F(InstallTest, AFailedExtractionEscapesTheHandlerAndKeepsTheArchive)
{
    // The body starts like a zip but is not one, so the download succeeds and extraction throws.
    ServeVersion("/soft/setup.zip", "PK but not an archive at all");
    Open();
    form->ComboBox1->setCurrentIndex(0);
    try {
        form->Button1Click();
        FAIL() << "no failure";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.Message(), QStringLiteral("Error reading zip file"));
    }
    EXPECT_EQ(form->label1->text(), Unpacking);
    // The archive that failed to unpack stays on disk.
    EXPECT_TRUE(QFileInfo(Download() + QStringLiteral("setup.zip")).isFile());
    EXPECT_FALSE(QuitRequested());
}

TEST_F(InstallTest, LeftoversOfAnEarlierRunAreReplacedOrReused)
{
    WriteFile(Download() + QStringLiteral("setup.zip"), "old archive");
    WriteFile(Download() + QStringLiteral("setup.zip.tmp"), "old partial download");
    // An extra file in the unpacked folder survives, because extraction writes over the folder
    // without clearing it.
    WriteFile(Download() + QStringLiteral("setup/old.txt"), "kept");
    WriteFile(Download() + QStringLiteral("setup/data/readme.txt"), "old readme");
    ServeVersion("/soft/setup.zip", SetupArchive());
    Install();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_EQ(ReadFile(Download() + QStringLiteral("setup.zip")), SetupArchive());
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip.tmp")));
    EXPECT_EQ(ReadFile(Download() + QStringLiteral("setup/old.txt")), "kept");
    // Files present in the archive overwrite their old copies.
    EXPECT_EQ(ReadFile(Download() + QStringLiteral("setup/data/readme.txt")), "new readme");
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
}

TEST_F(InstallTest, ASetupProgramNamedWithABackslashLiesInAFolderOfTheArchive)
{
    // A backslash in the setup program's name names a folder inside the archive, so the program is
    // looked for in setup/bin.
    launcherName = "bin\\" + QString::fromLatin1(SetupName);
    ServeVersion("/soft/setup.zip", StoredZip({{"bin/" + SetupName, MarkerScript(), 0755}}));
    Install();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/bin/ran.txt")));
}

TEST_F(InstallTest, ASetupProgramThatIsNoExecutableGoesToTheDesktop)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows opens such a file through the shell (ShellExecute), not Qt's URL "
                    "handlers; the batch-file setup programs of the other cases take that way";
#endif
    launcherName = QStringLiteral("安装说明.txt");
    // Records URLs with the file scheme opened through Qt's URL handlers, which is where a file
    // that is not a program is sent.
    UrlRecorder desktop(QStringLiteral("file"));
    ServeVersion("/soft/setup.zip",
                 StoredZip({{"\xB0\xB2\xD7\xB0\xCB\xB5\xC3\xF7.txt", "read me"}})); // GBK name
    Install();
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    // Exactly one file URL was opened, pointing at the unpacked file under its decoded name.
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(Download() + QStringLiteral("setup/安装说明.txt")));
}

} // namespace
