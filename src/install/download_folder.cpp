#include "download_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// A folder that lets a file be created in it. Asked by trying: neither permission bits nor
// Windows' access lists tell it reliably, and a read-only share says so only on a write.
bool CanWriteIn(const QString &folder)
{
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return false;
    QTemporaryFile probe(folder + QStringLiteral("write-probe-XXXXXX"));
    return probe.open();
}

// The package's identifier as one folder name: characters no file system takes become "_",
// and leading and trailing dots and blanks go, so it can never climb out of the user's folder.
QString SafeFolderName(const QString &packageId)
{
    QString name = packageId;
    for (QChar &c : name) {
        if (c < u' ' || QStringView(u"\\/:*?\"<>|").contains(c))
            c = u'_';
    }
    while (!name.isEmpty() && (name.front() == u'.' || name.front() == u' '))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    return name.isEmpty() ? QStringLiteral("installer") : name;
}

} // namespace

QString PerUserDownloadFolder(const QString &packageId)
{
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%: kept on this machine, never roamed to others.
    const auto root = QStandardPaths::GenericDataLocation;
#else
    const auto root = QStandardPaths::GenericCacheLocation;
#endif
    const QString base = QStandardPaths::writableLocation(root);
    if (base.isEmpty())
        return {}; // no home folder: nothing of the user's own to fall back to
    return base + u'/' + SafeFolderName(packageId) + QStringLiteral("/download/");
}

DownloadFolder ChooseDownloadFolder(const QString &programFolder, const QString &packageId)
{
    const QString besideProgram = programFolder + QStringLiteral("download/");
    if (CanWriteIn(besideProgram))
        return {besideProgram, false};
    const QString perUser = PerUserDownloadFolder(packageId);
    if (!perUser.isEmpty() && CanWriteIn(perUser))
        return {perUser, true};
    return {besideProgram, false};
}
