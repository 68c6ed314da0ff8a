// Where downloads go when the program's folder takes no files.
#include "download_folder.h"
#include "small_file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace {

class DownloadFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program_.isValid());
        ASSERT_TRUE(cache_.isValid());
#ifdef Q_OS_WIN
        // Qt asks the system for the folder; the variable is the same folder by another way.
        userRoot_ = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
        ASSERT_FALSE(userRoot_.isEmpty());
#else
        savedCache_ = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_.path()));
        userRoot_ = cache_.path();
#endif
    }
    void TearDown() override
    {
        if (mounted_)
            UnmountSmallFileSystem(program_.path());
#ifdef Q_OS_WIN
        QDir(userRoot_ + u'/' + packageId).removeRecursively();
#else
        qputenv("XDG_CACHE_HOME", savedCache_);
#endif
    }

    QString Program() const
    {
        return program_.path() + u'/';
    }
    QString UserFolder(const QString &name) const
    {
        return userRoot_ + u'/' + name + QStringLiteral("/download/");
    }
    void BlockDownloadFolder()
    {
        QFile blocker(Program() + QStringLiteral("download"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    // Unique, so that the folder made on Windows is this test's own.
    const QString packageId = QStringLiteral("folder-test-") + QUuid::createUuid().toString(QUuid::Id128);
    QString userRoot_;
    bool mounted_ = false;

private:
    QTemporaryDir program_;
    QTemporaryDir cache_;
    QByteArray savedCache_;
};

TEST_F(DownloadFolderTest, AWritableProgramFolderKeepsTheDownloadsBesideTheProgram)
{
    const DownloadFolder folder = ChooseDownloadFolder(Program(), packageId);
    EXPECT_EQ(folder.path, Program() + QStringLiteral("download/"));
    EXPECT_FALSE(folder.perUser);
    EXPECT_TRUE(QFileInfo(folder.path).isDir());
    EXPECT_TRUE(QDir(folder.path).isEmpty()) << "nothing of the write test may stay";
    EXPECT_FALSE(QFileInfo::exists(UserFolder(packageId)));
}

TEST_F(DownloadFolderTest, ADownloadFolderThatCannotBeMadeGivesWayToTheUsersFolder)
{
    BlockDownloadFolder();
    const DownloadFolder folder = ChooseDownloadFolder(Program(), packageId);
    EXPECT_EQ(folder.path, UserFolder(packageId));
    EXPECT_TRUE(folder.perUser);
    EXPECT_TRUE(QFileInfo(folder.path).isDir());
    EXPECT_TRUE(QDir(folder.path).isEmpty());
}

// The download folder is there from an earlier run, but the folder has become read-only since.
TEST_F(DownloadFolderTest, AReadOnlyProgramFolderGivesWayToTheUsersFolder)
{
    ASSERT_TRUE(QDir().mkdir(Program() + QStringLiteral("download")));
    mounted_ = MountReadOnly(Program());
    if (!mounted_)
        GTEST_SKIP() << "making a folder read-only for root needs a mount of its own (root on Linux)";
    const DownloadFolder folder = ChooseDownloadFolder(Program(), packageId);
    EXPECT_EQ(folder.path, UserFolder(packageId));
    EXPECT_TRUE(folder.perUser);
    EXPECT_TRUE(QFileInfo(folder.path).isDir());
    EXPECT_TRUE(QDir(Program() + QStringLiteral("download")).isEmpty());
}

#ifndef Q_OS_WIN
// No folder of the user's own either: the one beside the program stays, and the install fails
// there as it always did.
TEST_F(DownloadFolderTest, WithoutAUsableUserFolderTheProgramsFolderStays)
{
    BlockDownloadFolder();
    const QString notAFolder = Program() + QStringLiteral("download"); // a file
    qputenv("XDG_CACHE_HOME", QFile::encodeName(notAFolder));
    const DownloadFolder folder = ChooseDownloadFolder(Program(), packageId);
    EXPECT_EQ(folder.path, Program() + QStringLiteral("download/"));
    EXPECT_FALSE(folder.perUser);
}
#endif

struct NameCase {
    const char *name;
    const char16_t *packageId;
    const char16_t *folder;
};

class PackageFolderName : public DownloadFolderTest, public testing::WithParamInterface<NameCase> {};

// Whatever the package calls itself, its folder is one level below the user's folder.
TEST_P(PackageFolderName, IsOneSafeFolderBelowTheUsersFolder)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(PerUserDownloadFolder(QString::fromUtf16(c.packageId)),
              UserFolder(QString::fromUtf16(c.folder)));
}

INSTANTIATE_TEST_SUITE_P(
    DownloadFolder, PackageFolderName,
    testing::Values(NameCase{"plain", u"demo", u"demo"}, NameCase{"chinese", u"示例 软件", u"示例 软件"},
                    NameCase{"climbsOut", u"../../up", u"_.._up"}, NameCase{"dotsAndBlanks", u" ..x. ", u"x"},
                    NameCase{"reserved", u"a\\b:c*d?e\"f<g>h|i/j", u"a_b_c_d_e_f_g_h_i_j"},
                    NameCase{"control", u"a\tb\nc", u"a_b_c"}, NameCase{"empty", u"", u"installer"},
                    NameCase{"onlyDots", u"..", u"installer"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
