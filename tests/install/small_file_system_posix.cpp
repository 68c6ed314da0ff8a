#include "small_file_system.h"

#include <QFile>
#include <sched.h>
#include <sys/mount.h>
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
