#include "folder_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FolderLock::FolderLock(const QString &folder, const QString &)
{
    // The folder itself is locked: no file of ours is needed, and every path to it locks the
    // same thing. Not inherited, or the setup program started later would keep it held.
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
        handle_ = descriptor;
        state_ = State::Held;
        return;
    }
    if (errno == EWOULDBLOCK)
        state_ = State::Taken;
    ::close(descriptor);
}

FolderLock::~FolderLock()
{
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

void FolderLock::LetHolderComeForward() {}

QString FolderLock::Identity(const QString &folder)
{
    const QString canonical = QDir(folder).canonicalPath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}
