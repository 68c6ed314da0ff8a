/*
 * Fills the install window when it first shows. Three fetches run on worker threads through
 * RunWatched while the window's thread pumps events. Their results are then applied on the
 * window's thread in a fixed order. The banner's failures are swallowed, while the version list's
 * failure is held back until the download folder is chosen and the log is opened. A failure of the
 * notice fetch comes out of RunWatched and ends the load before anything is applied. The busy
 * state is cleared on every exit, raised failures included.
 */
#include "opening_load.h"

#include "banner_picture.h"
#include "cancellation.h"
#include "download_folder.h"
#include "install_view.h"
#include "package_settings.h"
#include "run_log.h"
#include "service_replies.h"
#include "session_state.h"
#include "text_fetcher.h"
#include "watched_work.h"

#include <QDir>
#include <QScopeGuard>
#include <optional>

void LoadOpening(InstallView &view, const QString &programFolder, const PackageSettings &settings,
                 SessionState &session, RunLog &log, const Cancellation &cancel)
{
    view.SetBusy(true);
    const auto loaded = qScopeGuard([&view] { view.SetBusy(false); });
    const TransferLog transferLog = log.Writer();

    // The three requests go out at once, each on its own connection; what they yield is
    // applied afterwards in the order of the window's start, a failure of the list's at its place.
    std::optional<QImage> banner; // none: the banner stays as it was
    QString notice;
    QString list;
    std::exception_ptr listFailure;
    RunWatched(view,
               {[&, current = view.BannerPicture()] {
                    try {
                        banner = LoadBannerPicture(FetchBytes(settings.BannerAddress, cancel, transferLog),
                                                   current);
                    } catch (const std::exception &) {
                    }
                },
                [&] { notice = FetchText(settings.NoticeAddress, CodePage::Utf8, cancel, transferLog); },
                [&] {
                    try {
                        list = FetchText(VersionListQuery(settings.VersionListAddress, settings.PackageId),
                                         CodePage::Gbk, cancel, transferLog);
                    } catch (...) {
                        listFailure = std::current_exception();
                    }
                }});
    // After a cancel nothing is applied, not even what already arrived.
    if (cancel.IsCancelled())
        return;
    if (banner)
        view.SetBannerPicture(*banner);
    session.NoticeText = KeptNotice(notice);

    const DownloadFolder folder = ChooseDownloadFolder(programFolder, settings.PackageId);
    session.DownloadFolder = folder.path;
    // Opening writes out any lines held while no folder was known, before the folder note below.
    log.Open(session.DownloadFolder);
    if (folder.perUser)
        log.Note(QStringLiteral("the program's folder %1 is not writable: downloading into %2")
                     .arg(QDir::toNativeSeparators(programFolder), QDir::toNativeSeparators(folder.path)));

    if (listFailure)
        std::rethrow_exception(listFailure);
    const VersionList versions = ParseVersionList(list);
    view.SetVersions(versions.entries);
    log.Note(QStringLiteral("%1 versions listed").arg(versions.entries.size()));
}
