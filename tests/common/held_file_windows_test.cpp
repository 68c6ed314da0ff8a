// Renames and deletes of a file another process holds open without delete sharing, as a virus
// scanner does, for a while.
#include "held_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <windows.h>

namespace {

class HeldFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Writes "archive" into the source, which the rename tests later read back from the
        // target.
        ASSERT_TRUE(dir_.isValid());
        QFile file(Source());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("archive");
    }
    void TearDown() override
    {
        // Kills the helper in case it still holds the file, so that the temporary directory can be
        // removed.
        holder_.kill();
        holder_.waitForFinished();
    }

    QString Source() const { return dir_.filePath("setup.zip.tmp"); }
    QString Target() const { return dir_.filePath("setup.zip"); }
    QString Missing() const { return dir_.filePath("missing"); }

    // Returns once the helper holds the file; it lets go after ms.
    void Hold(const QString &path, int ms)
    {
        // HOLD_FILE_PATH is the helper's program path given by the build; it takes the native path
        // and the hold time in milliseconds.
        holder_.start(QStringLiteral(HOLD_FILE_PATH), {QDir::toNativeSeparators(path), QString::number(ms)});
        // Waits up to 20 seconds for the helper's first output, and fails with QProcess's error
        // text if none comes.
        ASSERT_TRUE(holder_.waitForReadyRead(20000)) << holder_.errorString().toStdString();
        // The helper prints "held" only once its handle is open, so the file is held from here on.
        ASSERT_EQ(holder_.readAll().trimmed(), "held");
    }

    // Sleeps, counting the waits.
    HeldFileWait Sleeper()
    {
        // Sleeps for real, so each wait lets time pass for the helper's hold to end.
        return [this](int ms) {
            ++waits;
            QThread::msleep(ms);
        };
    }

    int waits = 0;

private:
    QTemporaryDir dir_;
    QProcess holder_;
};

TEST_F(HeldFileTest, TheHoldIsReal)
{
    // A 20-second hold outlasts this test, so MoveFileExW meets the hold itself and not a race.
    Hold(Source(), 20000);
    EXPECT_FALSE(MoveFileExW(QDir::toNativeSeparators(Source()).toStdWString().c_str(),
                             QDir::toNativeSeparators(Target()).toStdWString().c_str(), 0));
    // The error of a move over a held file must map to Held, the one outcome that RetryWhileHeld
    // tries again.
    EXPECT_EQ(OutcomeOfWindowsError(GetLastError()), StepOutcome::Held);
}

TEST_F(HeldFileTest, ARenameWaitsForAHoldThatPasses)
{
    // A one-second hold: the first tries fail, and a later one succeeds once the helper lets go.
    Hold(Source(), 1000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(RenameHeldFile(Source(), Target(), Sleeper()));
    // At least 500 ms pass, so the rename waited for the hold rather than getting around it.
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_GT(waits, 0);
    EXPECT_FALSE(QFileInfo::exists(Source()));
    QFile target(Target());
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    // The target holds the source's content, so the file was moved and not copied empty.
    EXPECT_EQ(target.readAll(), "archive");
}

TEST_F(HeldFileTest, ADeleteWaitsForAHoldThatPasses)
{
    Hold(Source(), 1000);
    EXPECT_TRUE(RemoveHeldFile(Source(), Sleeper()));
    EXPECT_GT(waits, 0);
    EXPECT_FALSE(QFileInfo::exists(Source()));
}

TEST_F(HeldFileTest, AHoldThatOutlastsTheRetriesFails)
{
    // A 60-second hold outlasts every try.
    Hold(Source(), 60000);
    EXPECT_FALSE(RenameHeldFile(Source(), Target(), Sleeper()));
    // HeldFileTries tries with a wait between each two, so one wait fewer than tries.
    EXPECT_EQ(waits, HeldFileTries - 1);
    EXPECT_TRUE(QFileInfo::exists(Source()));
    // A failed rename leaves the source where it was and creates no target.
    EXPECT_FALSE(QFileInfo::exists(Target()));
}

// Failures that no wait mends are not retried.
TEST_F(HeldFileTest, OtherFailuresAreNotRetried)
{
    QFile existing(Target());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // An existing target and a missing file fail with no wait at all, since their errors do not
    // map to Held.
    EXPECT_FALSE(RenameHeldFile(Source(), Target(), Sleeper())); // never replaces
    EXPECT_FALSE(RemoveHeldFile(Missing(), Sleeper()));
    EXPECT_EQ(waits, 0);
}

} // namespace
