// A download closed in the middle goes on from its record in the next run, and starts over
// whenever the record cannot vouch for the bytes on disk.
#include "pattern_body.h"
#include "qt_print.h"
#include "range_server.h"
#include "resuming_download.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Both bodies have the same length but different contents, so a resume that kept bytes of the old
// body would show in the comparison.
const QByteArray Body = Pattern(400003, 'a');
const QByteArray Other = Pattern(400003, 'z');

class Resume : public testing::Test {
protected:
    // The partial file and its record sit in the fixture's temporary directory; the record's path
    // is derived from the file's path by ResumeRecordPath.
    QString FilePath() const { return dir_.filePath("setup.zip.tmp"); }
    QString RecordPath() const { return ResumeRecordPath(FilePath()); }

    // The Log lambda captures log by reference, so the list must outlive the returned download.
    ResumingDownload Download(int connections, QStringList &log) const
    {
        ResumingDownload download;
        download.Connections = connections;
        // The 64 KiB threshold is below Body's 400003 bytes, so ranges are used; three retries
        // with a 20 ms wait are allowed.
        download.SplitThreshold = 64 * 1024;
        download.Retries = 3;
        download.RetryWaitsMs = {20};
        download.RecordPath = RecordPath();
        // The record is written every 20 ms, so one exists well before the run is closed.
        download.RecordEveryMs = 20;
        download.Log = [&log](const QString &line) { log << line; };
        return download;
    }

    // A first run, closed once more than half of the body is in and a record stands.
    void RunClosedHalfway(RangeServer &server, int connections)
    {
        QStringList log;
        ResumingDownload download = Download(connections, log);
        Cancellation close;
        // Cancels only once more than half of the body is in and the record file exists, so the
        // next run has something to resume from.
        download.OnWork = [&](HttpClient &, TWorkMode, qint64 done) {
            if (done > Body.size() / 2 && QFile::exists(RecordPath()))
                close.Cancel();
        };
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ByteSink sink(file);
        try {
            // Get must end with a Failure of kind Abort; a normal return is itself a failure of
            // the test.
            download.Get(server.Url(), sink, close);
            FAIL() << "not cancelled";
        } catch (const Failure &failure) {
            EXPECT_EQ(failure.Kind(), FailureKind::Abort) << failure.Message().toStdString();
        }
    }

    // The second run; what the file holds then.
    QByteArray RunAgain(const QString &address, int connections, QStringList &log, QString *error = nullptr,
                        const std::function<void(ResumingDownload &)> &adjust = {})
    {
        ResumingDownload download = Download(connections, log);
        if (adjust)
            adjust(download);
        // ReadWrite without Truncate keeps the first run's bytes in place for the resume.
        QFile file(FilePath());
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        ByteSink sink(file);
        try {
            download.Get(address, sink, Cancellation::Never());
        } catch (const Failure &failure) {
            // The error is optional; with nullptr the message is dropped and only the file
            // contents are checked.
            if (error)
                *error = failure.Message();
        }
        file.seek(0);
        return file.readAll();
    }

    QTemporaryDir dir_;
};

bool Logged(const QStringList &log, const QString &part)
{
    return std::any_of(log.begin(), log.end(), [&](const QString &line) { return line.contains(part); });
}

TEST_F(Resume, GoesOnFromTheRecordOfAClosedRun)
{
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        // Both passes of the loop share the fixture's directory, so the previous pass's file is
        // removed first.
        QFile::remove(FilePath());
        RangeServer server(Body, "\"v1\"");
        // Small pieces with a pause after each slow the body down, so the cancel lands in the
        // middle of the download.
        server.PieceSize = 4096;
        server.PauseMs = 5;
        RunClosedHalfway(server, connections);
        const std::optional<ResumeRecord> record = ReadResumeRecord(RecordPath());
        ASSERT_TRUE(record);
        EXPECT_EQ(record->address, server.Url());
        EXPECT_EQ(record->validator, QStringLiteral("\"v1\""));
        EXPECT_EQ(record->length, Body.size());
        // Every byte the record counts is on disk, and it counts some.
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray partial = file.readAll();
        ASSERT_GT(record->DoneBytes(), 0);
        // done holds half-open [first, end) intervals, and each one must match Body at the same
        // offsets.
        for (const auto &[first, end] : record->done)
            EXPECT_TRUE(partial.mid(first, end - first) == Body.mid(first, end - first))
                << first << "-" << end;

        // Requests before this index belong to the first run.
        const size_t firstRunRequests = server.Requests().size();
        QStringList log;
        EXPECT_TRUE(RunAgain(server.Url(), connections, log) == Body);
        EXPECT_TRUE(Logged(log, QStringLiteral("going on from the record"))) << log.join(u'\n').toStdString();
        // The second run asked only for what the record lacked, each time naming the validator.
        const std::vector<RangeServer::Request> requests = server.Requests();
        ASSERT_GT(requests.size(), firstRunRequests);
        for (size_t i = firstRunRequests; i < requests.size(); ++i) {
            EXPECT_TRUE(requests[i].ranged);
            EXPECT_TRUE(requests[i].head.contains("If-Range: \"v1\"\r\n"));
            // A new request may start at an interval's end but never inside one.
            for (const auto &[first, end] : record->done)
                EXPECT_FALSE(requests[i].first >= first && requests[i].first < end)
                    << "asked again for byte " << requests[i].first;
        }
        EXPECT_FALSE(QFile::exists(RecordPath())) << "a finished download leaves no record";
    }
}

// Pieces pay for a round trip, and a resumed body has none measured: it goes in the ranges its
// gaps and connections give, however small the pieces might be.
TEST_F(Resume, AResumedBodyIsNotCutIntoPieces)
{
    RangeServer server(Body, "\"v1\"");
    server.PieceSize = 4096;
    server.PauseMs = 5;
    RunClosedHalfway(server, 4);
    const std::optional<ResumeRecord> record = ReadResumeRecord(RecordPath());
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->done.isEmpty());
    // The record's intervals lie apart: a gap between each two, and one before and after unless
    // they reach the body's ends.
    const qsizetype gaps = record->done.size() - 1 + (record->done.first().first > 0) +
                           (record->done.last().second < Body.size());
    const size_t firstRunRequests = server.Requests().size();
    QStringList log;
    // MinimumPiece 4096 and 1 byte per ms would cut a fresh body into many pieces; a resumed body
    // must not be cut that way.
    const QByteArray file = RunAgain(server.Url(), 4, log, nullptr, [](ResumingDownload &download) {
        download.MinimumPiece = 4096;
        download.FrontReadBytesPerMs = 1;
    });
    // The request bound allows each gap one request plus about one range per each of the 4
    // connections.
    EXPECT_TRUE(file == Body);
    // Cut into about 4 ranges, each gap at least one: never more than a gap and a range each.
    EXPECT_LE(server.Requests().size() - firstRunRequests, size_t(gaps + 4)) << log.join(u'\n').toStdString();
}

TEST_F(Resume, StartsOverWhenTheRecordCannotVouchForTheFile)
{
    const struct {
        const char *name;
        // change runs between the two runs while the server is still up.
        std::function<void(RangeServer &)> change; // between the runs
        QString address;                           // of the second run; empty: the same
        QByteArray final;
    } cases[] = {
        {"another address", {}, QStringLiteral("/other/setup.zip"), Body},
        {"a changed validator", [](RangeServer &server) { server.Replace(Other, "\"v2\""); }, {}, Other},
        {"another length, the same validator",
         [](RangeServer &server) { server.Replace(Body.left(Body.size() - 1000), "\"v1\""); },
         {},
         Body.left(Body.size() - 1000)},
        {"a corrupt record",
         [this](RangeServer &) {
             // Writes "\n#" over the middle of the record, breaking its format.
             QFile record(RecordPath());
             ASSERT_TRUE(record.open(QIODevice::ReadWrite));
             record.seek(record.size() / 2);
             record.write("\n#");
         },
         {},
         Body},
        {"a file shorter than the record says",
         [this](RangeServer &) { QFile::resize(FilePath(), 1000); },
         {},
         Body},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(FilePath());
        RangeServer server(Body, "\"v1\"");
        server.PieceSize = 4096;
        server.PauseMs = 5;
        RunClosedHalfway(server, 4);
        ASSERT_TRUE(QFile::exists(RecordPath()));
        if (c.change)
            c.change(server);
        QStringList log;
        QString error;
        // A different path on the same server counts as another address.
        const QString address = c.address.isEmpty() ? server.Url() : server.Url(c.address);
        EXPECT_TRUE(RunAgain(address, 4, log, &error) == c.final);
        EXPECT_EQ(error, QString());
        // Every case ends in a full restart, and the finished download leaves no record behind.
        EXPECT_TRUE(Logged(log, QStringLiteral("starting over: "))) << log.join(u'\n').toStdString();
        EXPECT_FALSE(QFile::exists(RecordPath()));
    }
}

TEST(ResumeRecord, ReadsWhatWasWrittenAndNothingElse)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("r");
    const ResumeRecord written{
        QStringLiteral("http://h/设置.zip"), QStringLiteral("\"e\""), 1000, {{0, 10}, {20, 1000}}};
    WriteResumeRecord(path, written);
    const std::optional<ResumeRecord> read = ReadResumeRecord(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->address, written.address);
    EXPECT_EQ(read->validator, written.validator);
    EXPECT_EQ(read->length, 1000);
    EXPECT_EQ(read->done, written.done);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    // Each spoiled text alters one part of a valid record. "overlapping" moves the second
    // interval's start to 5, inside [0,10); "past the end" extends it to 1001, beyond the length
    // of 1000.
    const std::pair<const char *, QByteArray> spoiled[] = {
        {"cut short", good.left(good.size() - 4)},
        {"overlapping", QByteArray(good).replace("done 20 1000", "done 5 1000")},
        {"past the end", QByteArray(good).replace("done 20 1000", "done 20 1001")},
        {"not a number", QByteArray(good).replace("length 1000", "length 1x00")},
        {"an unknown line", QByteArray(good).replace("end\n", "more\nend\n")},
        {"no validator", QByteArray(good).replace("validator \"e\"", "validator ")},
    };
    for (const auto &[name, text] : spoiled) {
        SCOPED_TRACE(name);
        // Confirms that the replace found its target, so that each case truly differs from the
        // good record.
        ASSERT_NE(text, good);
        QFile spoilt(path);
        // Truncate so that no tail of the good record remains after the spoiled text.
        ASSERT_TRUE(spoilt.open(QIODevice::WriteOnly | QIODevice::Truncate));
        spoilt.write(text);
        spoilt.close();
        EXPECT_FALSE(ReadResumeRecord(path));
    }
}

} // namespace
