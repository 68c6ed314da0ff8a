#include "output_folder.h"

#include <QDir>

#include <cerrno>
#include <unistd.h>

OutputFile::~OutputFile()
{
    close(handle_);
}

namespace {

// Output goes to the kernel in pieces under 64 KiB. A larger write makes the page cache take
// large folios from the buddy lists, whose pages are often cold (on a virtual machine, handed
// back to the host): filling them cost 5 to 8 times the system time of these pieces, which come
// from the per-CPU lists of recently freed pages.
constexpr qint64 WritePieceSize = 32 << 10;

} // namespace

bool OutputFile::Write(const char *data, qint64 count)
{
    while (count > 0) {
        const auto done = write(handle_, data, unsigned(qMin(count, WritePieceSize)));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        count -= done;
    }
    return true;
}

QString OutputFolder::FullPath(const EntryTarget &target) const
{
    QStringList parts = target.levels;
    if (!target.fileName.isEmpty())
        parts.append(target.fileName);
    if (parts.isEmpty())
        return QDir::toNativeSeparators(path_);
    const QString path = path_.endsWith(u'/') ? path_ + parts.join(u'/') : path_ + u'/' + parts.join(u'/');
    return QDir::toNativeSeparators(path);
}

void OutputFolder::NoteMade(const QStringList &levels, qsizetype first, qsizetype end,
                            const QString &fileName)
{
    if (entry_ >= 0)
        newlyMade_.push_back({entry_, levels, first, end, fileName});
}

void OutputFolder::ForgetBefore(int index)
{
    while (!newlyMade_.empty() && newlyMade_.front().index < index)
        newlyMade_.pop_front();
}

void OutputFolder::Undo(int afterIndex)
{
    entry_ = -1;
    // Latest first, so a folder is empty of what was made in it when its turn comes; a folder
    // that holds anything else stays.
    for (auto made = newlyMade_.rbegin(); made != newlyMade_.rend(); ++made) {
        if (made->index <= afterIndex)
            continue;
        if (!made->fileName.isEmpty())
            RemoveMadeFile(made->levels, made->fileName);
        for (qsizetype level = made->end - 1; level >= made->first; --level)
            RemoveMadeFolder(made->levels.mid(0, level), made->levels[level]);
    }
    newlyMade_.clear();
}
