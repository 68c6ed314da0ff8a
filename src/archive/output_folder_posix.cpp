#include "output_folder.h"

#include "failure.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

void OutputFile::SetModifiedTime(const QDateTime &time)
{
    const qint64 milliseconds = time.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // the access time stays as the write left it
    times[1].tv_sec = time_t(milliseconds / 1000);
    times[1].tv_nsec = long(milliseconds % 1000) * 1000000;
    if (times[1].tv_nsec < 0) {
        times[1].tv_sec -= 1;
        times[1].tv_nsec += 1000000000;
    }
    futimens(handle_, times);
}

void OutputFile::SetUnixMode(uint mode)
{
    // The owner keeps the right to write, so that the same archive can be unpacked again over
    // a leftover folder, as an install run a second time does; only the DOS read-only
    // attribute makes a file that refuses to be replaced.
    fchmod(handle_, (mode & 0777) | S_IWUSR);
}

void OutputFile::SetDosAttributes(uint attributes)
{
    // Read-only is the one attribute with a meaning here: no write permission for anyone.
    struct stat status;
    if ((attributes & 0x01) && fstat(handle_, &status) == 0)
        fchmod(handle_, status.st_mode & 0555);
}

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a folder below Root in one call, refusing any link or climb on the way; -1 where the
// kernel cannot (the caller then walks level by level).
int OpenBeneath(int root, const QByteArray &relative)
{
#ifdef SYS_openat2
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return int(syscall(SYS_openat2, root, relative.constData(), &how, sizeof how));
#else
    Q_UNUSED(root);
    Q_UNUSED(relative);
    return -1;
#endif
}

} // namespace

// Every level is opened relative to the one above it without following symbolic links; the
// last folder opened stays open for the next entry.
class OutputFolder::OpenLevels {
public:
    OpenLevels(OutputFolder &owner, const QString &path) : owner_(owner), path_(path) {}
    ~OpenLevels()
    {
        if (cachedHandle_ >= 0 && cachedHandle_ != rootHandle_)
            close(cachedHandle_);
        if (rootHandle_ >= 0)
            close(rootHandle_);
    }

    // The opened innermost level (owned by this object), or -1 with errno set. Folder is
    // Levels joined with '/'.
    int Open(const QStringList &levels, const QString &folder);
    bool Known(const QString &folder) const { return made_.contains(folder); }

private:
    int OpenRoot();
    int WalkLevels(const QStringList &levels);
    void RememberMade(const QString &folder);

    OutputFolder &owner_;
    QString path_;
    int rootHandle_ = -1;
    QString cachedFolder_;
    int cachedHandle_ = -1;
    // Folders below the destination already made or opened in this extraction. Opening one
    // again takes a single call instead of one per level, so an archive of many entries in
    // deep folders costs time linear in its names. Dropped when it outgrows its budget.
    QSet<QString> made_;
    qsizetype madeChars_ = 0;
    static constexpr qsizetype MadeBudgetChars = 1 << 20;
};

int OutputFolder::OpenLevels::OpenRoot()
{
    if (rootHandle_ < 0) {
        QDir().mkpath(path_);
        rootHandle_ = open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return rootHandle_;
}

void OutputFolder::OpenLevels::RememberMade(const QString &folder)
{
    if (madeChars_ + folder.size() > MadeBudgetChars) {
        made_.clear();
        madeChars_ = 0;
    }
    if (!made_.contains(folder)) {
        made_.insert(folder);
        madeChars_ += folder.size();
    }
}

int OutputFolder::OpenLevels::Open(const QStringList &levels, const QString &folder)
{
    if (cachedHandle_ >= 0 && folder == cachedFolder_)
        return cachedHandle_;
    if (cachedHandle_ >= 0 && cachedHandle_ != rootHandle_)
        close(cachedHandle_);
    cachedHandle_ = -1;

    int handle = -1;
    if (!levels.isEmpty() && made_.contains(folder) && OpenRoot() >= 0)
        handle = OpenBeneath(rootHandle_, QFile::encodeName(folder));
    if (handle < 0)
        handle = WalkLevels(levels);
    if (handle >= 0) {
        cachedHandle_ = handle;
        cachedFolder_ = folder;
        if (!levels.isEmpty())
            RememberMade(folder);
    }
    return handle;
}

int OutputFolder::OpenLevels::WalkLevels(const QStringList &levels)
{
    int handle = OpenRoot();
    qsizetype made = 0;
    qsizetype firstMade = -1;
    for (const QString &level : levels) {
        if (handle < 0)
            return -1;
        const QByteArray name = QFile::encodeName(level);
        int next = openat(handle, name.constData(), FolderFlags);
        if (next < 0 && errno == ENOENT) {
            const bool madeNow = mkdirat(handle, name.constData(), 0777) == 0;
            if (madeNow && firstMade < 0)
                firstMade = made;
            if (madeNow || errno == EEXIST)
                next = openat(handle, name.constData(), FolderFlags);
        }
        const int error = errno;
        ++made;
        if (firstMade >= 0 && (next < 0 || made == levels.size())) {
            owner_.NoteMade(levels, firstMade, made, QString());
            firstMade = -1;
        }
        if (handle != rootHandle_)
            close(handle);
        errno = error;
        handle = next;
    }
    return handle;
}

OutputFolder::OutputFolder(const QString &fullPath, const Cancellation &cancel)
    : path_(fullPath), cancel_(cancel), open_(std::make_unique<OpenLevels>(*this, fullPath))
{
}

OutputFolder::~OutputFolder() = default;

void OutputFolder::MakeFolders(const EntryTarget &target)
{
    if (!target.levels.isEmpty() && open_->Known(target.folder))
        return;
    const QString path = FullPath(target);
    if (QFile::encodeName(path).size() >= PATH_MAX)
        throw Failure(FailureKind::FCreateError,
                      QString("Cannot create folder \"%1\". %2").arg(path, qt_error_string(ENAMETOOLONG)));
    open_->Open(target.levels, target.folder);
}

std::unique_ptr<OutputFile> OutputFolder::CreateFile(const EntryTarget &target)
{
    const QString path = FullPath(target);
    const auto refused = [&path](int error) {
        return Failure(FailureKind::FCreateError,
                       QString("Cannot create file \"%1\". %2").arg(path, qt_error_string(error)));
    };
    if (QFile::encodeName(path).size() >= PATH_MAX)
        throw refused(ENAMETOOLONG);
    // Non-blocking so that a pipe already standing at the path fails instead of hanging.
    constexpr int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Without a file name the path is the innermost folder itself, so creating fails.
    const QByteArray name = target.fileName.isEmpty() ? QByteArray(".") : QFile::encodeName(target.fileName);
    const int folder = open_->Open(target.levels, target.folder);
    // A file without write permission is read-only for every user, the superuser included.
    struct stat status;
    const bool existed = folder >= 0 && fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0)
        throw refused(EACCES);
    const int handle = folder < 0 ? -1 : openat(folder, name.constData(), flags, 0666);
    if (handle < 0)
        throw refused(errno);
    if (!existed)
        NoteMade(target.levels, 0, 0, target.fileName);
    return std::make_unique<OutputFile>(handle);
}

void OutputFolder::RemoveMadeFile(const QStringList &levels, const QString &fileName)
{
    const int folder = open_->Open(levels, levels.join(u'/'));
    if (folder >= 0)
        unlinkat(folder, QFile::encodeName(fileName).constData(), 0);
}

void OutputFolder::RemoveMadeFolder(const QStringList &parent, const QString &name)
{
    const int folder = open_->Open(parent, parent.join(u'/'));
    if (folder >= 0)
        unlinkat(folder, QFile::encodeName(name).constData(), AT_REMOVEDIR);
}
