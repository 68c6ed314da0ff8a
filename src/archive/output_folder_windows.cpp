#include "output_folder.h"

#include "failure.h"
#include "held_file.h"
#include "sliced_wait.h"
#include "windows_names.h"

#include <QDir>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
// windows.h maps the name to CreateFileW, which would rename this class's method.
#undef CreateFile

#include <string>
#include <vector>

namespace {

// Checked here because the system would accept longer paths on some machines and not on others.
constexpr qsizetype FolderPathLimit = 248;
constexpr qsizetype FilePathLimit = 260;

HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

std::wstring Wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

Failure TooLong()
{
    return Failure(FailureKind::PathTooLongException, "The specified path is too long");
}

Failure NotSupported()
{
    return Failure(FailureKind::NotSupportedException, "The path format is not supported");
}

bool IsPlainDirectory(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

void OutputFile::SetModifiedTime(const QDateTime &time)
{
    // 100-nanosecond steps since 1601-01-01 UTC; the creation time takes the same value.
    constexpr qint64 MsFrom1601To1970 = 11644473600000;
    const quint64 ticks = quint64(time.toMSecsSinceEpoch() + MsFrom1601To1970) * 10000;
    FILETIME stamp{DWORD(ticks), DWORD(ticks >> 32)};
    SetFileTime(HandleOf(handle_), &stamp, nullptr, &stamp);
}

void OutputFile::SetUnixMode(uint)
{
    // Windows has no permission bits to take them; the file keeps what creating it gave.
}

void OutputFile::SetDosAttributes(uint attributes)
{
    FILE_BASIC_INFO info{};
    // Zero would leave the attributes unchanged rather than clear them.
    info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(HandleOf(handle_), FileBasicInfo, &info, sizeof info);
}

// The levels of the last path opened, each held open without delete sharing, so that none of
// them can be renamed, removed or replaced by a link while a file below them is created.
class OutputFolder::OpenLevels {
public:
    OpenLevels(OutputFolder &owner, const QString &path)
        : owner_(owner), path_(QDir::toNativeSeparators(path))
    {
        // A drive's root ends with its separator already.
        base_ = path_.endsWith(u'\\') ? path_.chopped(1) : path_;
    }
    ~OpenLevels() { CloseFrom(0); }

    // Opens the destination and the levels below it, making the missing ones. False with the
    // system's error set when a level cannot be made, is no plain folder, or is a name Windows
    // would take for something else.
    bool Open(const QStringList &levels);

private:
    void CloseFrom(size_t count);

    OutputFolder &owner_;
    QString path_;
    QString base_;                // the destination without a trailing separator
    QStringList levels_;          // the levels held, below the destination
    std::vector<HANDLE> handles_; // the destination, then one per level
};

void OutputFolder::OpenLevels::CloseFrom(size_t count)
{
    while (handles_.size() > count) {
        CloseHandle(handles_.back());
        handles_.pop_back();
    }
    while (levels_.size() > qsizetype(count > 0 ? count - 1 : 0))
        levels_.removeLast();
}

bool OutputFolder::OpenLevels::Open(const QStringList &levels)
{
    // Keep the destination and the levels the last path shares with this one.
    size_t kept = handles_.empty() ? 0 : 1;
    while (kept > 0 && qsizetype(kept) <= levels_.size() && qsizetype(kept) <= levels.size() &&
           levels_[kept - 1] == levels[kept - 1])
        ++kept;
    CloseFrom(kept);

    QString path = base_;
    for (qsizetype at = 0; at < qsizetype(kept) - 1; ++at)
        path += u'\\' + levels[at];
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    if (handles_.empty()) {
        // The destination itself is trusted, links and all.
        QDir().mkpath(path_);
        const HANDLE root = CreateFileW(Wide(path_).c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (root == INVALID_HANDLE_VALUE)
            return false;
        handles_.push_back(root);
    }
    // The levels made here, from FirstMade on, are noted once the walk ends.
    qsizetype firstMade = -1;
    qsizetype at = qsizetype(handles_.size()) - 1;
    const auto ended = [&](bool opened) {
        if (firstMade >= 0)
            owner_.NoteMade(levels, firstMade, opened ? at : at + 1, QString());
        return opened;
    };
    for (; at < levels.size(); ++at) {
        const QString &level = levels[at];
        if (ClassifyWindowsName(level) != WindowsName::Usable) {
            SetLastError(ERROR_INVALID_NAME);
            return ended(false);
        }
        path += u'\\' + level;
        if (CreateDirectoryW(Wide(path).c_str(), nullptr) && firstMade < 0)
            firstMade = at;
        const HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, share, nullptr,
                                          OPEN_EXISTING, flags, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return ended(false);
        if (!IsPlainDirectory(handle)) {
            CloseHandle(handle);
            SetLastError(ERROR_DIRECTORY);
            return ended(false);
        }
        handles_.push_back(handle);
        levels_.append(level);
    }
    return ended(true);
}

OutputFolder::OutputFolder(const QString &fullPath, const Cancellation &cancel)
    : path_(fullPath), cancel_(cancel), open_(std::make_unique<OpenLevels>(*this, fullPath))
{
}

OutputFolder::~OutputFolder() = default;

namespace {

// The checks every path of a folder part passes before anything is made for it.
void CheckFolderPath(const QString &path, const QStringList &levels)
{
    if (path.size() >= FolderPathLimit)
        throw TooLong();
    for (const QString &level : levels) {
        if (ClassifyWindowsName(level) == WindowsName::HoldsColon)
            throw NotSupported();
    }
}

} // namespace

void OutputFolder::MakeFolders(const EntryTarget &target)
{
    CheckFolderPath(FullPath(target), target.levels);
    open_->Open(target.levels);
}

std::unique_ptr<OutputFile> OutputFolder::CreateFile(const EntryTarget &target)
{
    const QString path = FullPath(target);
    const auto refused = [&path](DWORD error) {
        return Failure(FailureKind::FCreateError,
                       QString("Cannot create file \"%1\". %2").arg(path, qt_error_string(int(error))));
    };
    CheckFolderPath(FullPath({target.levels, {}, true, target.folder}), target.levels);
    const WindowsName name = ClassifyWindowsName(target.fileName);
    if (name == WindowsName::HoldsColon)
        throw NotSupported();
    if (path.size() >= FilePathLimit)
        throw TooLong();
    if (!open_->Open(target.levels))
        throw refused(GetLastError());
    // Without a file name the path is the innermost folder itself, which no file replaces.
    if (target.fileName.isEmpty())
        throw refused(ERROR_ACCESS_DENIED);
    if (name != WindowsName::Usable)
        throw refused(ERROR_INVALID_NAME);

    // Opened, not created, so that a link standing at the path is found rather than followed;
    // a read-only file refuses the write access and so fails here. A file an earlier run
    // unpacked may be held by a virus scanner, which refuses sharing for a while.
    const std::wstring wide = Wide(path);
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    RetryWhileHeld(
        [&] {
            handle = CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            error = GetLastError();
            return handle != INVALID_HANDLE_VALUE ? StepOutcome::Done : OutcomeOfWindowsOpenError(error);
        },
        [this](int ms) { SleepInSlices(QDeadlineTimer(ms), cancel_); });
    if (handle == INVALID_HANDLE_VALUE)
        throw refused(error);
    if (error != ERROR_ALREADY_EXISTS)
        NoteMade(target.levels, 0, 0, target.fileName);
    // Checked as well, not only left to the open, because an administrator's open may pass.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY))) {
        CloseHandle(handle);
        throw refused(ERROR_ACCESS_DENIED);
    }
    if (!SetEndOfFile(handle)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        throw refused(error);
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (descriptor < 0) {
        CloseHandle(handle);
        throw refused(ERROR_TOO_MANY_OPEN_FILES);
    }
    _setmode(descriptor, _O_BINARY);
    return std::make_unique<OutputFile>(descriptor);
}

void OutputFolder::RemoveMadeFile(const QStringList &levels, const QString &fileName)
{
    // The levels held open cannot be replaced by a link while the name below them goes.
    if (open_->Open(levels))
        DeleteFileW(Wide(FullPath({levels, fileName, false, levels.join(u'/')})).c_str());
}

void OutputFolder::RemoveMadeFolder(const QStringList &parent, const QString &name)
{
    if (open_->Open(parent))
        RemoveDirectoryW(Wide(FullPath({parent + QStringList{name}, {}, true, {}})).c_str());
}
