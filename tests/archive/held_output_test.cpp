// A file an earlier unpacking left, held open by another process the way a virus scanner
// holds a new file: the unpacking waits for it, about five seconds at most, and a close of the
// window ends the wait.
#include "cancellation.h"
#include "extraction_fixture.h"
#include "failure.h"
#include "held_file.h"
#include "zip_builder.h"
#include "zip_extract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <thread>

namespace {

class HeldOutputTest : public ExtractionTest {
protected:
    void SetUp() override
    {
        WriteArchive(BuildZip({CraftedEntry::Stored("setup.exe", "new")}));
        ASSERT_TRUE(QDir().mkpath(Destination()));
        QFile earlier(Earlier());
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("old");
    }
    void TearDown() override { LetGo(); }

    QString Earlier() const { return Destination() + QStringLiteral("/setup.exe"); }
    // Returns once the helper holds the earlier file; it lets go after ms.
    void Hold(int ms)
    {
        holder_.start(QStringLiteral(HOLD_FILE_PATH), {QDir::toNativeSeparators(Earlier()), QString::number(ms)});
        ASSERT_TRUE(holder_.waitForReadyRead(20000)) << holder_.errorString().toStdString();
        ASSERT_EQ(holder_.readAll().trimmed(), "held");
    }
    void LetGo()
    {
        holder_.kill();
        holder_.waitForFinished();
    }

private:
    QProcess holder_;
};

TEST_F(HeldOutputTest, WaitsForAHoldThatPassesAndReplacesTheFile)
{
    Hold(1000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Extract(), std::nullopt);
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_EQ(Extracted(), (FileTree{{"setup.exe", "new"}}));
}

TEST_F(HeldOutputTest, AHoldThatOutlastsTheWaitFailsAndLeavesTheFile)
{
    Hold(60000);
    QElapsedTimer clock;
    clock.start();
    const std::optional<QString> message = Extract();
    ASSERT_TRUE(message.has_value());
    EXPECT_TRUE(message->startsWith(QStringLiteral("Cannot create file"))) << message->toStdString();
    EXPECT_GE(clock.elapsed(), (HeldFileTries - 1) * HeldFileWaitMs);
    EXPECT_LT(clock.elapsed(), 30000);
    LetGo();
    EXPECT_EQ(Extracted(), (FileTree{{"setup.exe", "old"}}));
}

TEST_F(HeldOutputTest, ACloseEndsTheWait)
{
    Hold(60000);
    Cancellation cancel;
    std::thread closer([&cancel] {
        QThread::msleep(500);
        cancel.Cancel();
    });
    QElapsedTimer clock;
    clock.start();
    std::optional<FailureKind> failed;
    try {
        ExtractZipFile(Archive(), Destination(), 936, cancel);
    } catch (const Failure &failure) {
        failed = failure.Kind();
    }
    closer.join();
    EXPECT_EQ(failed, FailureKind::Abort);
    EXPECT_LT(clock.elapsed(), 2500);
}

} // namespace
