// A disk that another program fills after the free-space check passed, during the download and
// during the unpacking: the failure is told as for any other, the run log says why, nothing
// half-written passes for the finished file, and a later run with room installs byte for byte.
#include "failure.h"
#include "fixtures.h"
#include "quit_signal.h"
#include "shell.h"
#include "small_file_system.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <chrono>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>

namespace {

const QString DownloadFailed =
    QStringLiteral("下载失败！可能网络不通或磁盘空间不够，请点击上方图片进入网站联系客服反馈处理");
const QString Unpacking = QStringLiteral("安装程序获取成功，正在解压，耗时根据您电脑性能，请等待一会哦....");

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(33);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 SizeOf(const QByteArray &path)
{
    struct stat status {};
    return ::stat(path.constData(), &status) == 0 ? static_cast<qint64>(status.st_size) : -1;
}

// Another program that fills the disk the moment `ready` holds: a thread of its own that looks
// every fraction of a millisecond, so the install is caught between two of its writes.
class DiskFiller {
public:
    DiskFiller(const QString &filePath, std::function<bool()> ready)
        : path_(filePath), thread_([this, ready = std::move(ready)] {
              // Woken at once however busy the machine is (the tests run as root where they mount),
              // or the unpacking could be over before the disk fills.
              WakeFirst();
              while (!stop_ && !ready())
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              if (!stop_)
                  filled_ = FillFileSystem(path_);
          })
    {
    }
    ~DiskFiller() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Waits for a fill under way.
    bool Filled()
    {
        Stop();
        return filled_;
    }
    // Makes room again.
    void Remove()
    {
        Stop();
        QFile::remove(path_);
    }

private:
    static void WakeFirst()
    {
#ifdef Q_OS_LINUX
        const sched_param priority{1};
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
#endif
    }

    QString path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> filled_{false};
    std::thread thread_;
};

class FullDiskTest : public WindowTest {
protected:
    void PressInstall()
    {
        Open();
        form->ComboBox1->setCurrentIndex(0);
        form->Button1Click();
    }
    QString Log() const { return QString::fromUtf8(Contents(Download() + QStringLiteral("installer.log"))); }
    // The free bytes the log gives after the text; -1 without them.
    qint64 BytesFreeLogged(const QString &text) const
    {
        const QRegularExpression line(QRegularExpression::escape(text) +
                                      QStringLiteral("(\\d+) bytes free on its disk"));
        const QRegularExpressionMatch match = line.match(Log());
        return match.hasMatch() ? match.captured(1).toLongLong() : -1;
    }
    QString Filler() const { return Folder() + QStringLiteral("filler.bin"); }

    // A run with room again, in a window of its own: the product installs byte for byte.
    void InstallsLaterWithRoom(const QByteArray &archive, const QByteArray &big)
    {
        form.reset();
        ResetQuit();
        notices.clear();
        ServeVersion("/soft/setup.zip", archive);
        PressInstall();
        EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
        EXPECT_TRUE(AwaitFile(Download() + QStringLiteral("setup/ran.txt")));
        EXPECT_TRUE(Contents(Download() + QStringLiteral("setup/big.bin")) == big);
        EXPECT_EQ(Contents(Download() + QStringLiteral("setup/") + QString::fromLatin1(SetupName)),
                  MarkerScript());
    }
};

TEST_F(FullDiskTest, FilledDuringTheDownload)
{
    if (!SmallProgramFolder(40))
        GTEST_SKIP() << "mounting a small file system needs root";
    // 6 MiB and the margin fit in 40 MiB; the rest of the body comes a second after the first
    // mebibyte, when the disk is full.
    const QByteArray big = RandomBytes(6 << 20);
    const QByteArray archive = StoredZip({{SetupName, MarkerScript(), 0755}, {"big.bin", big}});
    ServeVersion("/soft/setup.zip", archive);
    ScriptServer::Reply slow = ScriptServer::Ok(archive, "application/zip");
    slow.pauseAfter = 1 << 20;
    slow.pauseMs = 1000;
    server.On("/soft/setup.zip", slow);
    // Once the partial file has been given its full length: the check is behind it.
    const QByteArray temporary = QFile::encodeName(Download() + QStringLiteral("setup.zip.tmp"));
    DiskFiller filler(Filler(), [&] { return SizeOf(temporary) == archive.size(); });

    PressInstall();
    ASSERT_TRUE(filler.Filled());
    EXPECT_EQ(notices, QStringList{DownloadFailed});
    EXPECT_TRUE(QuitRequested());
    // The system's reason is lost where a write was cut short rather than refused; the room
    // left says it.
    EXPECT_TRUE(Log().contains(QStringLiteral("download failed: Stream write error"))) << Log().toStdString();
    const qint64 freeAfterDownload = BytesFreeLogged(QStringLiteral("download folder: "));
    EXPECT_TRUE(freeAfterDownload >= 0 && freeAfterDownload < (1 << 20)) << Log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup.zip")));
    EXPECT_TRUE(QDir(Download() + QStringLiteral("setup")).isEmpty());

    filler.Remove();
    InstallsLaterWithRoom(archive, big);
}

TEST_F(FullDiskTest, FilledDuringTheUnpacking)
{
    if (!SmallProgramFolder(96))
        GTEST_SKIP() << "mounting a small file system needs root";
    // 24 MiB and the margin fit in 96 MiB for the download, and in what is left for the
    // unpacking; the disk fills as the first file is unpacked. The big file comes first: a
    // failure undoes the files after it, which would give back room the log should not see.
    // What of it was written before the disk filled stays until the run with room writes over
    // it, and depends on how fast the filler was: beside the archive and 24 MiB with the margin,
    // 96 MiB leaves room for all but the whole file.
    const QByteArray big = RandomBytes(24 << 20);
    const QByteArray archive = StoredZip({{"big.bin", big}, {SetupName, MarkerScript(), 0755}});
    ServeVersion("/soft/setup.zip", archive);
    const QByteArray firstFile = QFile::encodeName(Download() + QStringLiteral("setup/big.bin"));
    DiskFiller filler(Filler(), [&] { return SizeOf(firstFile) >= 0; });

    QString failure;
    try {
        PressInstall();
    } catch (const Failure &escaped) {
        failure = escaped.Message(); // shown in the "Error" box by the event loop
    }
    ASSERT_TRUE(filler.Filled());
    EXPECT_EQ(failure, QStringLiteral("Stream write error"));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    EXPECT_EQ(form->label1->text(), Unpacking);
    const qint64 freeAfterUnpacking =
        BytesFreeLogged(QStringLiteral("unpacking failed: Stream write error; "));
    EXPECT_TRUE(freeAfterUnpacking >= 0 && freeAfterUnpacking < (1 << 20)) << Log().toStdString();
    EXPECT_FALSE(Contents(Download() + QStringLiteral("setup/big.bin")) == big);
    EXPECT_FALSE(QFileInfo::exists(Download() + QStringLiteral("setup/ran.txt")));

    filler.Remove();
    InstallsLaterWithRoom(archive, big);
}

} // namespace
