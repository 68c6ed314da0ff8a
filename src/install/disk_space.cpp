/*
 * Measures free space on the volume holding a folder, checks a needed size plus a margin against
 * it, and words a shortage notice or a log note; an unknown free space (-1) lets everything
 * through.
 */
#include "disk_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

constexpr qint64 Megabyte = 1 << 20;

} // namespace

qint64 FreeBytesAt(const QString &folder)
{
    QString existing = QFileInfo(folder).absoluteFilePath();
    // Climbs to the nearest existing folder above; when path() returns the same string, the root
    // is reached without one and the result is -1.
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return -1;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

bool HasRoomFor(qint64 needed, qint64 free)
{
    return free < 0 || needed <= free - DiskSpaceMargin;
}

QString DiskSpaceNotice(qint64 needed, qint64 free)
{
    const qint64 required = needed + DiskSpaceMargin;
    // E.g. 100 MB needed and 50.5 MB free shows 116 MB required (margin added, rounded up) and 50
    // MB available (rounded down).
    return QStringLiteral("磁盘空间不足：需要 %1 MB，可用 %2 MB，请清理磁盘后重试")
        .arg((required + Megabyte - 1) / Megabyte)
        .arg(qMax<qint64>(free, 0) / Megabyte);
}

QString DiskSpaceShortage(qint64 needed, const QString &folder)
{
    const qint64 free = FreeBytesAt(folder);
    return HasRoomFor(needed, free) ? QString() : DiskSpaceNotice(needed, free);
}

QString FreeSpaceNote(const QString &folder)
{
    const qint64 free = FreeBytesAt(folder);
    return free < 0 ? QStringLiteral("free space on its disk unknown")
                    : QStringLiteral("%1 bytes free on its disk").arg(free);
}
