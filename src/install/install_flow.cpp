#include "install_flow.h"

#include "archive_trust.h"
#include "cancellation.h"
#include "disk_space.h"
#include "download_progress.h"
#include "failure.h"
#include "held_file.h"
#include "install_view.h"
#include "package_settings.h"
#include "path_rules.h"
#include "progress_display.h"
#include "resume_record.h"
#include "resuming_download.h"
#include "run_log.h"
#include "service_replies.h"
#include "session_state.h"
#include "setup_launcher.h"
#include "text_fetcher.h"
#include "watched_work.h"
#include "zip_extract.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>

namespace {

const QString NoVersionChosen = QStringLiteral("请先选择要安装的软件版本");
const QString BadAddress = QStringLiteral("获取的下载地址不正确，请点击上方图片进入网站联系客服反馈处理");
const QString DownloadFailed =
    QStringLiteral("下载失败！可能网络不通或磁盘空间不够，请点击上方图片进入网站联系客服反馈处理");
const QString ArchiveMissing =
    QStringLiteral("下载成功，软件包找不到，请点击上方图片进入网站联系客服反馈处理");
const QString SetupMissing = QStringLiteral("没有找到安装启动程序，请点击上方图片进入网站联系客服反馈处理；");
const QString Unpacking = QStringLiteral("安装程序获取成功，正在解压，耗时根据您电脑性能，请等待一会哦....");
const QString SetupStarted = QStringLiteral("已经启动安装程序，如长时间没有反应，请加客服QQ ");

// A dropped connection, or an outage of a minute, costs the user a wait, not the install; a
// server that sends nothing for this long ends it.
constexpr int DownloadStallLimitMs = 120000;

// Deletes the partial downloads in the folder (and their records) but the one at keep.
void DiscardPartialDownloadsBut(const QString &folder, const QString &keep)
{
    const QString kept = QFileInfo(keep).fileName();
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files)) {
        if (name != kept)
            DiscardPartialDownload(QDir(folder).filePath(name));
    }
}

// A download that would not fit on the disk; its text is the notice.
class DiskShortage : public Failure {
public:
    explicit DiskShortage(const QString &notice) : Failure(FailureKind::DiskFull, notice) {}
};

class InstallRun {
public:
    InstallRun(InstallView &view, const PackageSettings &settings, SessionState &session, RunLog &log,
               const Cancellation &cancel)
        : view_(view), settings_(settings), session_(session), log_(log), cancel_(cancel),
          display_(view, session)
    {
    }

    // The one place a close of the window ends the run.
    void Run();

private:
    void Steps();
    // PumpEvents that many times; a close among them ends the run.
    void Pump(int times = 1);
    // False when the download failed: its notice is shown and the program ends.
    bool Download(QFile &temporary);
    // False when the archive is not the publisher's: it is gone then and the program ends.
    bool Verify(QFile &archive);
    // False when the disk has no room for it: nothing is written and the program ends.
    bool Unpack(QFile &archive, const QString &unpackFolder);
    void Discard();
    // Waits between tries of a file step that something holds, the window alive; a close ends
    // the run.
    void WaitForHeldFile(int ms);
    HeldFileWait HeldWait()
    {
        return [this](int ms) { WaitForHeldFile(ms); };
    }

    InstallView &view_;
    const PackageSettings &settings_;
    SessionState &session_;
    RunLog &log_;
    const Cancellation &cancel_;
    ProgressDisplay display_;
    const char *step_ = "lookup"; // what a close interrupts, for the run log
    QString temporaryPath_;
    QStringList mirrors_;              // further addresses of the archive, after session_.DownloadAddress
    bool keepPartial_ = false;         // a close now keeps a resumable partial download for the next run
    StreamedArchiveHash downloadHash_; // of the download, with a key to check it against
};

void InstallRun::Run()
{
    try {
        Steps();
    } catch (const Failure &failure) {
        if (failure.Kind() != FailureKind::Abort)
            throw;
        // The close asked for the end of the program already; the files are closed by now.
        log_.Note(QStringLiteral("%1 cancelled by closing the window").arg(QLatin1String(step_)));
        Discard();
    }
}

void InstallRun::Steps()
{
    const std::optional<VersionEntry> version = view_.ChosenVersion();
    if (!version) {
        view_.ShowNotice(NoVersionChosen);
        return;
    }
    log_.Note(QStringLiteral("install version %1 (%2)").arg(version->id, version->text));
    QString reply;
    RunWatched(view_, [&] {
        reply = FetchText(DownloadLookupQuery(settings_.VersionListAddress, settings_.PackageId, version->id),
                          CodePage::Gbk, cancel_, log_.Writer());
    });
    cancel_.ThrowIfCancelled(); // the lookup was cut short by the close
    const LookupVerdict verdict = JudgeLookupReply(reply);
    if (verdict.kind == LookupVerdict::ServiceError) {
        view_.ShowNotice(verdict.text);
        return;
    }
    if (verdict.kind == LookupVerdict::Refused) {
        view_.ShowNotice(BadAddress);
        return;
    }

    session_.DownloadAddress = verdict.text;
    mirrors_ = verdict.mirrors;
    view_.ShowProgressPanel();
    Pump();

    session_.ArchivePath = session_.DownloadFolder + LastPathSegment(session_.DownloadAddress);
    const QString unpackFolder = session_.DownloadFolder + BaseNameOf(FileNameOf(session_.ArchivePath));
    if (!QFileInfo(unpackFolder).isDir())
        QDir().mkdir(unpackFolder);
    Pump();

    temporaryPath_ = session_.ArchivePath + QStringLiteral(".tmp");
    // A partial download of this archive is gone on from; those of other archives are of no use.
    DiscardPartialDownloadsBut(session_.DownloadFolder, temporaryPath_);
    RemoveHeldFile(session_.ArchivePath, HeldWait());
    QFile temporary(temporaryPath_);
    if (!temporary.open(QIODevice::ReadWrite)) {
        throw Failure(FailureKind::FCreateError,
                      QStringLiteral("Cannot create file \"%1\". %2")
                          .arg(QFileInfo(temporaryPath_).absoluteFilePath(), temporary.errorString()));
    }
    step_ = "download";
    keepPartial_ = true;
    if (!Download(temporary)) {
        log_.Note(QStringLiteral("download folder: ") + FreeSpaceNote(session_.DownloadFolder));
        return;
    }
    keepPartial_ = false;
    temporary.close();
    Pump(2);

    // Never replaces; the test below decides.
    if (!RenameHeldFile(temporaryPath_, session_.ArchivePath, HeldWait()))
        log_.Note(QStringLiteral("the download could not be renamed to %1").arg(session_.ArchivePath));
    Pump();
    if (!QFileInfo(session_.ArchivePath).isFile()) {
        view_.FailAndQuit(ArchiveMissing);
        return;
    }
    // Checked and unpacked through one open file, so that nothing can be put in its place between.
    QFile archive(session_.ArchivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        throw Failure(
            FailureKind::FOpenError,
            QStringLiteral("Cannot open file \"%1\". %2")
                .arg(QDir::cleanPath(QFileInfo(archive).absoluteFilePath()), archive.errorString()));
    }
    step_ = "signature check";
    if (!Verify(archive))
        return;

    view_.SetStatusText(Unpacking);
    Pump();
    step_ = "unpacking";
    if (!Unpack(archive, unpackFolder))
        return;
    archive.close();
    Pump();

    const QString setupPath = SetupProgramPath(unpackFolder, settings_.LauncherName);
    if (!QFileInfo(setupPath).isFile()) {
        view_.FailAndQuit(SetupMissing);
        return;
    }
    step_ = "pause before the setup program";
    Pump(4);
    PauseWatched(view_, 1000, [this] { return cancel_.IsCancelled(); });
    cancel_.ThrowIfCancelled();
    Pump(5);
    log_.Note(QStringLiteral("starting the setup program %1").arg(setupPath));
    try {
        OpenSetupProgram(setupPath, HeldWait());
    } catch (const Failure &failure) {
        // Declined elevation or a program that cannot run: the closing text stays as it was.
        log_.Note(QStringLiteral("the setup program did not start: %1: %2")
                      .arg(FailureKindName(failure.Kind()), failure.Message()));
    }
    view_.PumpEvents();

    view_.SetStatusText(!session_.NoticeText.isEmpty() ? session_.NoticeText
                                                       : SetupStarted + session_.ServiceNumber);
    view_.PumpEvents();
}

void InstallRun::Pump(int times)
{
    for (int i = 0; i < times; ++i)
        view_.PumpEvents();
    cancel_.ThrowIfCancelled();
}

bool InstallRun::Download(QFile &temporary)
{
    QElapsedTimer clock;
    clock.start();
    DownloadProgress progress;
    try {
        ResumingDownload download;
        download.Retries = -1;
        download.StallLimitMs = DownloadStallLimitMs;
        download.Connections = settings_.Connections;
        download.RecordPath = ResumeRecordPath(temporaryPath_);
        download.Log = log_.Writer();
        download.OnWorkBegin = [&](HttpClient &, TWorkMode, qint64 total) {
            // Checked as soon as the length is known, before the first byte is written; the
            // file system is asked only then.
            if (total > 0) {
                const QString shortage = DiskSpaceShortage(total - temporary.size(), session_.DownloadFolder);
                if (!shortage.isEmpty())
                    throw DiskShortage(shortage);
            }
            progress.Begin(total);
        };
        download.OnWork = [&progress](HttpClient &, TWorkMode, qint64 done) { progress.Work(done); };
        download.OnRetry = [&progress](int retry, const QString &, int) { progress.Reconnect(retry); };
        ByteSink sink(temporary);
        // Hashed as it arrives, so that the signature check after it need not read it again.
        // The hashing ends with this block, before the file is renamed or removed.
        if (!settings_.PublicKey.isEmpty()) {
            downloadHash_.Follow(temporaryPath_);
            sink.OnWritten = [this](qint64 position, QByteArrayView bytes) {
                downloadHash_.AddWrite(position, bytes.size());
            };
        }
        const auto hashingEnds = qScopeGuard([this] { downloadHash_.Stop(); });
        RunWatched(
            view_, [&] { download.Get(QStringList{session_.DownloadAddress} + mirrors_, sink, cancel_); },
            [&] { progress.ShowOn(display_); });
    } catch (const std::exception &error) {
        cancel_.ThrowIfCancelled(); // whatever the transfer made of the close
        const auto *failure = dynamic_cast<const Failure *>(&error);
        log_.Note(QStringLiteral("download failed: ") +
                  (failure ? failure->Message() : QString::fromLocal8Bit(error.what())));
        if (const auto *shortage = dynamic_cast<const DiskShortage *>(&error)) {
            temporary.close();
            keepPartial_ = false;
            Discard(); // nothing of it was written
            view_.FailAndQuit(shortage->Message());
            return false;
        }
        // Shown while the partial file is still open; it stays on disk.
        view_.FailAndQuit(DownloadFailed);
        temporary.close();
        view_.PumpEvents();
        return false;
    }
    log_.Note(QStringLiteral("downloaded %1 bytes in %2 s")
                  .arg(temporary.size())
                  .arg(static_cast<double>(clock.elapsed()) / 1000.0, 0, 'f', 1));
    cancel_.ThrowIfCancelled(); // a close during the last progress shown
    return true;
}

bool InstallRun::Verify(QFile &archive)
{
    // Hashing a large archive takes seconds, so it runs beside the window like the unpacking.
    ArchiveVerdict verdict;
    RunWatched(view_, [&] {
        verdict = AcceptDownloadedArchive(archive, settings_.PublicKey, cancel_, &downloadHash_);
    });
    if (!settings_.PublicKey.isEmpty())
        log_.Note(QStringLiteral("signature: ") + ArchiveVerdictText(verdict));
    if (verdict.ok)
        return true;
    archive.close(); // a file held open cannot be deleted everywhere
    RemoveHeldFile(session_.ArchivePath, HeldWait());
    view_.FailAndQuit(QString::fromUtf16(TamperedArchiveNotice));
    return false;
}

bool InstallRun::Unpack(QFile &archive, const QString &unpackFolder)
{
    log_.Note(QStringLiteral("unpacking into %1").arg(unpackFolder));
    try {
        quint64 total = 0;
        RunWatched(view_, [&] { total = DeclaredUnpackedSize(archive, cancel_); });
        const QString shortage = DiskSpaceShortage(static_cast<qint64>(total), unpackFolder);
        if (!shortage.isEmpty()) {
            log_.Note(QStringLiteral("unpacking refused: ") + shortage);
            view_.FailAndQuit(shortage);
            return false;
        }
        view_.SetRateText({}); // the download's speed no longer applies
        std::atomic<quint64> written{0};
        ExtractOptions options;
        options.written = &written;
        RunWatched(
            view_, [&] { ExtractZipFile(archive, unpackFolder, 936, cancel_, options); },
            [&] { display_.onUnpacked(written.load(), total); });
    } catch (const Failure &failure) {
        if (failure.Kind() != FailureKind::Abort)
            log_.Note(QStringLiteral("unpacking failed: %1; %2")
                          .arg(failure.Message(), FreeSpaceNote(unpackFolder)));
        throw;
    }
    cancel_.ThrowIfCancelled();
    log_.Note(QStringLiteral("unpacked"));
    return true;
}

void InstallRun::WaitForHeldFile(int ms)
{
    PauseWatched(view_, ms, [this] { return cancel_.IsCancelled(); });
    cancel_.ThrowIfCancelled();
}

// Once the window is closed nothing waits any more: one try each.
void InstallRun::Discard()
{
    // A partial download is kept only with the record that lets the next run go on from it.
    const bool resumable = keepPartial_ && QFileInfo::exists(ResumeRecordPath(temporaryPath_));
    if (!temporaryPath_.isEmpty() && !resumable)
        DiscardPartialDownload(temporaryPath_);
    if (!session_.ArchivePath.isEmpty())
        QFile::remove(session_.ArchivePath); // the close came before the archive was in place
}

} // namespace

void RunInstall(InstallView &view, const PackageSettings &settings, SessionState &session, RunLog &log,
                const Cancellation &cancel)
{
    InstallRun(view, settings, session, log, cancel).Run();
}
