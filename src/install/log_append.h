#pragma once

#include <QByteArray>
#include <QString>

// Adds the bytes at the end of the file in one step of the system's own, created if missing, so
// that what two writers add at once never mixes and every line is on disk whatever ends the
// program afterwards. Gives the file's size after, or -1 where it could not be written.
qint64 AppendWhole(const QString &path, const QByteArray &bytes);
