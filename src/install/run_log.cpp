#include "run_log.h"

#include "log_append.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

void RunLog::Open(const QString &folder)
{
    const std::lock_guard<std::mutex> locked(lock_);
    path_ = QDir(folder).filePath(QLatin1String(FileName));
    QByteArray held = std::exchange(held_, {});
    // A run killed in the middle of a line leaves it cut; this run's lines start on their own.
    QFile earlier(path_);
    if (earlier.open(QIODevice::ReadOnly) && earlier.size() > 0 && earlier.seek(earlier.size() - 1) &&
        earlier.read(1) != "\n")
        held.prepend('\n');
    earlier.close();
    Append(held);
}

void RunLog::Note(const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String("\\n")).replace(u'\n', QLatin1String("\\n"));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const std::lock_guard<std::mutex> locked(lock_);
    Append((stamp + QStringLiteral("  ") + line + u'\n').toUtf8());
}

void RunLog::Append(const QByteArray &bytes)
{
    if (path_.isEmpty()) {
        held_ += bytes;
        return;
    }
    // Opened for each line, so that what was written is on disk whatever ends the program.
    const qint64 size = AppendWhole(path_, bytes);
    if (size < 0)
        return; // a log must never stop an install
    // Cut back only once it is well over, so the cost is spread over many lines.
    if (size > KeptBytes + KeptBytes / 16)
        KeepNewest();
}

void RunLog::KeepNewest()
{
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.seek(file.size() - KeptBytes);
    QByteArray kept = file.readAll();
    file.close();
    kept.remove(0, kept.indexOf('\n') + 1); // from the first whole line on
    QSaveFile save(path_);
    if (save.open(QIODevice::WriteOnly)) {
        save.write(kept);
        save.commit();
    }
}
