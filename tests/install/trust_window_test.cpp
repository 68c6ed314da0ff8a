// Archives the package's key does not vouch for are never unpacked or started, and a disk
// without room is found before anything is written.
#include "archive_trust.h"
#include "fixtures.h"
#include "python_server.h"
#include "quit_signal.h"
#include "shell.h"
#include "test_authorities.h"
#include "window_fixture.h"
#include "zip_builder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// A publisher's key pair made by packtool, and archives signed with it.
class Publisher {
public:
    // Runs packtool keygen into the temporary folder, which leaves the key pair beside
    // "publisher": Sign later uses publisher.key, and the public key is taken as the second line
    // of publisher.pub, the line at index 1 after splitting on newlines.
    Publisher()
    {
        Packtool({"keygen", "-o", keys_.filePath("publisher")});
        QFile key(keys_.filePath("publisher.pub"));
        key.open(QIODevice::ReadOnly);
        publicKey_ = QString::fromLatin1(key.readAll().split('\n').value(1));
    }
    QString PublicKey() const { return publicKey_; }
    // Writes the archive to archive.zip in the key folder and lets packtool sign that file in
    // place. It then returns what packtool left there. Each call overwrites the same file, so one
    // Publisher signs one archive at a time.
    QByteArray Sign(const QByteArray &archive) const
    {
        const QString path = keys_.filePath("archive.zip");
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(archive);
        file.close();
        Packtool({"sign", "--key", keys_.filePath("publisher.key"), path});
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private:
    // Standard input is closed so packtool cannot wait on it, and the run gets up to 20 seconds.
    // The ASSERTs return only from this helper: they fail the test, but the caller goes on with
    // whatever files exist. On a nonzero exit, packtool's error output is added to the failure
    // message.
    static void Packtool(const QStringList &arguments)
    {
        QProcess packtool;
        packtool.start(QStringLiteral(PACKTOOL_PATH), arguments);
        packtool.closeWriteChannel();
        ASSERT_TRUE(packtool.waitForFinished(20000));
        ASSERT_EQ(packtool.exitCode(), 0) << packtool.readAllStandardError().toStdString();
    }

    // Holds the key pair and the last signed archive; it is removed together with the Publisher.
    QTemporaryDir keys_;
    QString publicKey_;
};

// The setup program is stored with mode 0755 so it can be started. Entries are stored rather than
// compressed, so the readme's "hello" appears as is in the archive bytes, and tests can find it
// with indexOf to alter an entry's data.
QByteArray Product()
{
    return StoredZip({{SetupName, MarkerScript(), 0755}, {"readme.txt", "hello"}});
}

class TrustTest : public WindowTest {
protected:
    // Follows the user's steps: serve the archive as version "1", open the window, pick the first
    // version, press the button. Set publicKey before calling this, because Open writes it into
    // pack.db.
    void Install(const QByteArray &archive)
    {
        ServeVersion("/soft/setup.zip", archive);
        Open();
        form->ComboBox1->setCurrentIndex(0);
        form->Button1Click();
    }
    // Gives an empty string when installer.log does not exist, so a contains() check then fails
    // rather than passes.
    QString Log() const
    {
        QFile file(Download() + QStringLiteral("installer.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(TrustTest, AnArchiveSignedWithThePackagesKeyInstalls)
{
    const Publisher publisher;
    publicKey = publisher.PublicKey();
    Install(publisher.Sign(Product()));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
    EXPECT_TRUE(Log().contains(QStringLiteral("signature: "))) << Log().toStdString();
}

// Every case runs with the publisher's key in pack.db. Each archive must be rejected in the same
// way: one tamper notice, a quit request, no archive or partial .tmp file left, and an empty setup
// folder.
TEST_F(TrustTest, AnArchiveTheKeyDoesNotVouchForIsDeletedAndNothingRuns)
{
    const Publisher publisher;
    const Publisher stranger;
    const QByteArray signedProduct = publisher.Sign(Product());
    QByteArray altered = signedProduct;
    // The first "hello" is inside the readme's stored data, so the signed bytes change by one byte
    // while the archive stays well formed.
    altered[altered.indexOf("hello")] = 'j'; // in an entry's data
    const std::pair<const char *, QByteArray> cases[] = {
        {"unsigned", Product()},
        {"one byte altered", altered},
        {"signed by another key", stranger.Sign(Product())},
    };
    for (const auto &[name, archive] : cases) {
        SCOPED_TRACE(name);
        // The quit flag, the notices and the download folder are cleared for each case, so a file
        // or notice left by an earlier case cannot satisfy these checks.
        ResetQuit();
        notices.clear();
        QDir(Download()).removeRecursively();
        publicKey = publisher.PublicKey();
        Install(archive);
        EXPECT_EQ(notices, QStringList{QString::fromUtf16(TamperedArchiveNotice)});
        EXPECT_TRUE(QuitRequested());
        EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip")));
        EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip.tmp")));
        EXPECT_TRUE(QDir(Download() + QStringLiteral("setup")).isEmpty());
        // Destroys this case's window; the next Install creates a fresh one from a newly written
        // pack.db.
        form.reset();
    }
    QThread::msleep(1200); // a setup program started by mistake would have written by now
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup/ran.txt")));
}

// The download is hashed on its way in, and a cut-off one is started over or resumed: the
// check must cover every byte of the archive either way, those before the cut and after it.
TEST_F(TrustTest, ASignedDownloadCutOffHalfwayIsCheckedWhole)
{
    const Publisher publisher;
    // Megabytes, so that most of it is hashed during the download.
    const QByteArray archive = publisher.Sign(
        StoredZip({{SetupName, MarkerScript(), 0755}, {"data.bin", Noise(3 << 20, 17)}, {"readme.txt", "hello"}}));
    // Example: a 4 MB archive gives a cut at 2 MB. alteredBeforeCut then has its lowest bit
    // flipped at 1 MB, inside data.bin's noise.
    const qsizetype cut = archive.size() / 2;
    QByteArray alteredAfterCut = archive;
    alteredAfterCut[archive.indexOf("hello")] = 'j';
    QByteArray alteredBeforeCut = archive;
    alteredBeforeCut[cut / 2] = char(alteredBeforeCut[cut / 2] ^ 1); // in data.bin

    // The first reply offers ranges and is cut off; the second carries the rest, from a
    // server that may serve other bytes than before.
    const auto resumed = [&](const QByteArray &first, const QByteArray &rest) {
        // The first reply is a full 200 carrying Accept-Ranges and an ETag, cut after cut bytes.
        // The second is a 206 for the rest. With rest of 1000 bytes and cut 500, its header reads
        // Content-Length: 500 and Content-Range: bytes 500-999/1000, and its body is
        // rest.mid(500).
        ScriptServer::Reply begun = ScriptServer::Ok(first, "application/zip");
        begun.head += "Accept-Ranges: bytes\r\nETag: \"v1\"\r\n";
        begun.cutAfter = cut;
        const ScriptServer::Reply remainder{
            "HTTP/1.1 206 Partial Content\r\nContent-Type: application/zip\r\nContent-Length: " +
                QByteArray::number(rest.size() - cut) + "\r\nContent-Range: bytes " + QByteArray::number(cut) +
                "-" + QByteArray::number(rest.size() - 1) + "/" + QByteArray::number(rest.size()) + "\r\n",
            rest.mid(cut)};
        return QList<ScriptServer::Reply>{begun, remainder};
    };
    // A 200 without Accept-Ranges or ETag, cut at the same place. Its first half carries the
    // altered byte; the case expects the log to show a retry rather than a resume.
    ScriptServer::Reply cutOff = ScriptServer::Ok(alteredBeforeCut, "application/zip");
    cutOff.cutAfter = cut;
    struct Case {
        const char *name;
        QList<ScriptServer::Reply> replies;
        bool installs;
        const char *logged;
    };
    // The first case installs only if the hash drops the bytes of the abandoned attempt. The last
    // two must fail whichever side of the cut holds the changed byte.
    const Case cases[] = {
        {"started over, other bytes before the cut",
         {cutOff, ScriptServer::Ok(archive, "application/zip")},
         true,
         "retry 1 in"},
        {"resumed", resumed(archive, archive), true, "resuming at byte"},
        {"resumed, a byte altered after the cut", resumed(archive, alteredAfterCut), false,
         "resuming at byte"},
        {"resumed, a byte altered before the cut", resumed(alteredBeforeCut, archive), false,
         "resuming at byte"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetQuit();
        notices.clear();
        QDir(Download()).removeRecursively();
        // The archive given here is empty: the archive's replies come from the queue filled by
        // Next below. ServeVersion scripts only the version list and the lookup.
        ServeVersion("/soft/setup.zip", {});
        for (const ScriptServer::Reply &reply : c.replies)
            server.Next("/soft/setup.zip", reply);
        publicKey = publisher.PublicKey();
        Open();
        form->ComboBox1->setCurrentIndex(0);
        form->Button1Click();
        if (c.installs) {
            EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
            EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
        } else {
            EXPECT_EQ(notices, QStringList{QString::fromUtf16(TamperedArchiveNotice)});
            EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip")));
            EXPECT_TRUE(QDir(Download() + QStringLiteral("setup")).isEmpty());
        }
        // The log must show which path was taken, retry or resume, so a case cannot pass by the
        // other one.
        EXPECT_TRUE(Log().contains(QString::fromLatin1(c.logged))) << Log().toStdString();
        form.reset();
    }
}

// publicKey keeps the fixture's empty default, so no signature is asked of the archive.
TEST_F(TrustTest, WithoutAKeyAnUnsignedArchiveInstallsAsBefore)
{
    Install(Product());
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
}

TEST_F(TrustTest, ADownloadThatWouldNotFitWritesNothing)
{
    // The mount is skipped where it fails; MountSmallFileSystem always fails on Windows. The
    // expected notice reports 25 MB needed and 19 MB free on the 20 MiB mount.
    if (!SmallProgramFolder(20))
        GTEST_SKIP() << "mounting a small file system needs root";
    // 8 MiB and the 16 MiB margin do not fit in 20 MiB.
    Install(StoredZip({{SetupName, MarkerScript(), 0755}, {"big.bin", QByteArray(8 << 20, 'b')}}));
    EXPECT_EQ(notices,
              QStringList{QString::fromUtf16(u"磁盘空间不足：需要 25 MB，可用 19 MB，请清理磁盘后重试")});
    EXPECT_TRUE(QuitRequested());
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip.tmp")));
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip")));
}

// 30 MiB of zeros deflates to a few kilobytes, so the download itself fits. Only the declared
// unpacked size can trip the check. The notice is matched up to the needed 47 MB, because the free
// amount may vary.
TEST_F(TrustTest, AnArchiveThatWouldNotFitUnpackedWritesNothing)
{
    if (!SmallProgramFolder(20))
        GTEST_SKIP() << "mounting a small file system needs root";
    // A few kilobytes to download, 30 MiB declared to unpack.
    Install(BuildZip({CraftedEntry::Stored(SetupName, MarkerScript()),
                      CraftedEntry::Deflated("zeros.bin", QByteArray(30 << 20, '\0'))}));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QString::fromUtf16(u"磁盘空间不足：需要 47 MB，可用 ")))
        << notices[0].toStdString();
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(QDir(Download() + QStringLiteral("setup")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Download() + QStringLiteral("setup.zip"))); // until the window closes
}

// Downloads from a local Python HTTPS server. The "good" certificate must install with no notice.
// The "unknown" one must end in the download-failure notice, and the setup program must not be
// started.
TEST_F(TrustTest, AnHttpsAddressIsDownloadedOverVerifiedTls)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the test authorities are made by the host's openssl, which a Windows program "
                    "cannot start";
#endif
    const TestAuthorities authorities;
    QTemporaryDir files;
    QFile archive(files.filePath("setup.zip"));
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write(Product());
    archive.close();
    const std::pair<const char *, QStringList> cases[] = {
        {"good", {}},
        {"unknown",
         {QString::fromUtf16(
             u"下载失败！可能网络不通或磁盘空间不够，请点击上方图片进入网站联系客服反馈处理")}},
    };
    for (const auto &[certificate, wanted] : cases) {
        SCOPED_TRACE(certificate);
        ResetQuit();
        notices.clear();
        // A new server for each case, using that case's certificate files; it stops when the loop
        // pass ends.
        PythonServer tls(files.path(), authorities.Files(QString::fromLatin1(certificate)));
        server.On(ListTarget, ScriptServer::Ok("1`Version one"));
        // The lookup answers with the Python server's HTTPS address for host localhost, so only
        // the archive leaves the scripted server.
        server.On(LookupTarget, ScriptServer::Ok(tls.Url("/setup.zip", "HTTPS", "localhost").toLatin1()));
        Open();
        form->ComboBox1->setCurrentIndex(0);
        form->Button1Click();
        EXPECT_EQ(notices, wanted);
        if (wanted.isEmpty()) {
            EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
        }
        form.reset();
    }
}

} // namespace
