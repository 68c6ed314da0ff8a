#include "held_file.h"

#include <QFile>

// No lock of another program stops these here: one try is all there is.

bool RenameHeldFile(const QString &from, const QString &to, const HeldFileWait &)
{
    return QFile::rename(from, to);
}

bool RemoveHeldFile(const QString &path, const HeldFileWait &)
{
    return QFile::remove(path);
}
