#include "small_file_system.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Mounts made after it stay the test process's own.
bool PrivateMounts()
{
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace

bool MountSmallFileSystem(const QString &folder, int mebibytes)
{
    const QByteArray options = "size=" + QByteArray::number(mebibytes) + "m";
    return PrivateMounts() &&
           mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
}

bool MountReadOnly(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // A bind mount takes its read-only flag only when remounted.
    return PrivateMounts() && mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void UnmountSmallFileSystem(const QString &folder)
{
    umount(QFile::encodeName(folder).constData());
}

bool FillFileSystem(const QString &filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
    const int file = open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    // Reserved rather than written, so the disk is full the moment this returns. Taken in small
    // pieces: a piece that does not fit is given back whole, and a large one would leave others
    // a moment with room again. A piece that no longer fits is asked for in halves, until less
    // than a block is left.
    struct statvfs room {};
    if (fstatvfs(file, &room) != 0) {
        close(file);
        return false;
    }
    const qint64 block = static_cast<qint64>(room.f_frsize);
    qint64 piece = 64 * block;
    qint64 reserved = 0;
    while (piece >= block) {
        if (fallocate(file, 0, reserved, piece) == 0)
            reserved += piece;
        else if (errno == ENOSPC)
            piece /= 2;
        else
            break;
    }
    close(file);
    return reserved > 0 && piece < block;
}
