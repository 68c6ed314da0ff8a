#include "run_log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RunLog, HoldsLinesUntilItsFolderIsKnownAndAppendsRunAfterRun)
{
    QTemporaryDir folder;
    {
        RunLog log;
        log.Note(QStringLiteral("first run starts"));
        log.Open(folder.path());
        log.Note(QStringLiteral("两行\r\n文字"));
    }
    RunLog second;
    second.Open(folder.path());
    second.Note(QStringLiteral("second run"));

    const QList<QByteArray> lines = Contents(folder.filePath("installer.log")).split('\n');
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].endsWith("  first run starts"));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("  两行\\n文字").toUtf8()));
    EXPECT_TRUE(lines[2].endsWith("  second run"));
    EXPECT_EQ(lines[3], "");
    // A stamp such as "2026-12-10 04:30:01.123".
    EXPECT_EQ(lines[0].indexOf("  "), 23);
}

TEST(RunLog, KeepsTheNewestMegabyteInWholeLines)
{
    QTemporaryDir folder;
    RunLog log;
    log.Open(folder.path());
    const QString filler(200, u'x');
    for (int i = 0; i < 7000; ++i)
        log.Note(QStringLiteral("line %1 ").arg(i, 5, 10, QChar(u'0')) + filler);
    const QByteArray kept = Contents(log.Path());
    EXPECT_LE(kept.size(), RunLog::KeptBytes + RunLog::KeptBytes / 16);
    EXPECT_GE(kept.size(), RunLog::KeptBytes / 2);
    EXPECT_TRUE(kept.endsWith("line 06999 " + filler.toUtf8() + "\n"));
    EXPECT_EQ(kept.indexOf("line 00000"), -1);
    // Starts with a whole line: a stamp.
    EXPECT_TRUE(QChar(kept[0]).isDigit()) << kept.left(40).toStdString();
    EXPECT_EQ(kept.mid(4, 1), "-");
}

// Two writers with a lock each, as two programs have: every line stays whole, also lines far
// longer than a file buffer.
TEST(RunLog, LinesOfTwoWritersAtOnceNeverMix)
{
    QTemporaryDir folder;
    constexpr int Lines = 60; // under the size at which the log is cut back
    const auto write = [&folder](char letter) {
        RunLog log;
        log.Open(folder.path());
        for (int i = 0; i < Lines; ++i)
            log.Note(QString(i % 3 == 0 ? 20000 : 300, QChar::fromLatin1(letter)));
    };
    std::thread first(write, 'a');
    std::thread second(write, 'b');
    first.join();
    second.join();

    QList<QByteArray> lines = Contents(folder.filePath("installer.log")).split('\n');
    ASSERT_EQ(lines.takeLast(), "");
    // A writer that opens the log while the other is in the middle of a line sees it cut, as a
    // killed run leaves it, and starts on a line of its own: an empty line, no mix.
    lines.removeIf([](const QByteArray &line) { return line.isEmpty(); });
    ASSERT_EQ(lines.size(), 2 * Lines);
    const QRegularExpression whole(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  (a+|b+)$"));
    int longLines = 0;
    for (const QByteArray &line : lines) {
        ASSERT_TRUE(whole.match(QString::fromLatin1(line)).hasMatch()) << line.left(80).toStdString();
        const qsizetype length = line.size() - 25;
        ASSERT_TRUE(length == 20000 || length == 300) << length;
        longLines += length == 20000;
    }
    EXPECT_EQ(longLines, 2 * ((Lines + 2) / 3));
}

// A run killed in the middle of a line: the next run's lines start on their own, the cut one
// stays as it was.
TEST(RunLog, ARunAfterACutLineStartsOnALineOfItsOwn)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("installer.log");
    {
        QFile cut(path);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write("2026-12-10 04:30:01.123  whole\n2026-12-10 04:30:02.000  downloa");
    }
    RunLog log;
    log.Note(QStringLiteral("held before the folder is known"));
    log.Open(folder.path());
    log.Note(QStringLiteral("next"));

    const QList<QByteArray> lines = Contents(path).split('\n');
    ASSERT_EQ(lines.size(), 5) << Contents(path).toStdString();
    EXPECT_EQ(lines[1], "2026-12-10 04:30:02.000  downloa");
    EXPECT_TRUE(lines[2].endsWith("  held before the folder is known"));
    EXPECT_TRUE(lines[3].endsWith("  next"));
    EXPECT_EQ(lines[2].indexOf("  "), 23);

    // A log that ends with its line break gains no empty line.
    RunLog again;
    again.Open(folder.path());
    again.Note(QStringLiteral("third"));
    EXPECT_EQ(Contents(path).split('\n').size(), 6);
}

} // namespace
