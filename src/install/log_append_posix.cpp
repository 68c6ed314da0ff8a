#include "log_append.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

qint64 AppendWhole(const QString &path, const QByteArray &bytes)
{
    // O_APPEND: the move to the end and the write are one step for a regular file.
    const int file = open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return -1;
    const bool written = write(file, bytes.constData(), size_t(bytes.size())) == bytes.size();
    struct stat status {};
    const bool measured = fstat(file, &status) == 0;
    close(file);
    return written && measured ? qint64(status.st_size) : -1;
}
