/*
 * Extracts the archive's entries in central-directory order. Each name is resolved to a target,
 * and folders are made at once. Each file is created on the loop's thread before its copy is
 * submitted to the entry pool. A failure is handed to the pool with its entry's index. After
 * joining, ExtractAll removes what later entries made and rethrows.
 */
#include "zip_extractor.h"

#include "entry_pool.h"
#include "failure.h"
#include "output_folder.h"
#include "zip_file.h"

#include <QDir>

#include <algorithm>

ZipExtractor::ZipExtractor(TZipFile &zip, const Cancellation &cancel, const ExtractOptions &options)
    : zip_(zip), cancel_(cancel), options_(options)
{
}

void ZipExtractor::ExtractAll(const QString &path)
{
    zip_.RequireReadable();
    OutputFolder folder(QDir::cleanPath(QDir(path).absolutePath()), cancel_);
    EntryPool pool(zip_.Stream(), EntryPool::WorkersFor(options_.threads), cancel_, options_.written);
    const int count = int(zip_.Files().size());
    for (int index = 0; index < count; ++index) {
        const std::optional<int> firstUnwritten = pool.WaitToGo(index);
        // When WaitToGo gives no value, no further entry is started, yet Join, Undo and Rethrow
        // still run.
        if (!firstUnwritten)
            break;
        // For example, at index 5 with entry 3 the first unwritten, what 5 makes is noted under 5,
        // so a failure of entry 3 or 4 removes it. Notes under indexes below 3 are dropped first.
        folder.ForgetBefore(*firstUnwritten);
        // With nothing before it unwritten, no failure can undo what this entry makes.
        folder.BeginEntry(*firstUnwritten < index ? index : -1);
        try {
            cancel_.ThrowIfCancelled();
            Extract(index, folder, path, true, pool);
        } catch (...) {
            pool.Fail(index, std::current_exception());
        }
    }
    pool.Join();
    // What entries after the failure made is gone again, as if they had not been reached.
    if (pool.FailedIndex() >= 0)
        folder.Undo(pool.FailedIndex());
    pool.Rethrow();
}

void ZipExtractor::Extract(int index, const QString &path, bool createSubdirs)
{
    zip_.RequireReadable();
    OutputFolder folder(QDir::cleanPath(QDir(path).absolutePath()), cancel_);
    EntryPool pool(zip_.Stream(), 0, cancel_, options_.written);
    try {
        Extract(index, folder, path, createSubdirs, pool);
    } catch (...) {
        pool.Fail(index, std::current_exception());
    }
    pool.Rethrow();
}

void ZipExtractor::Extract(int index, OutputFolder &folder, const QString &path, bool createSubdirs,
                           EntryPool &pool)
{
    const LocalEntry local = zip_.Read(index);
    const TZipHeader &item = zip_.Files()[size_t(index)];
    // Only the low byte of the method selects a handler, and an unknown method fails as ListError.
    const auto method = methods_.find(TZipCompression(item.CompressionMethod & 0xFF));
    if (method == methods_.end())
        throw Failure(FailureKind::ListError, "Item not found");
    const QString name = zip_.Name(index);
    const EntryTarget target = TargetOf(name, path, createSubdirs);
    if (target.isFolder) {
        folder.MakeFolders(target);
        return;
    }
    EntryJob job{index,         &item,          local.header.ModifiedDateTime,
                 local.data,    name,           folder.FullPath(target),
                 method->first, method->second, nullptr};
    // When WaitForRoom returns false, the entry is skipped without its file being created.
    if (!pool.WaitForRoom(job.fullPath))
        return;
    job.output = folder.CreateFile(target);
    pool.Submit(std::move(job));
}

const EntryTarget &ZipExtractor::TargetOf(const QString &name, const QString &path, bool createSubdirs)
{
    const auto found = std::find_if(resolved_.begin(), resolved_.end(), [&](const auto &resolved) {
        return resolved && resolved->createSubdirs == createSubdirs && resolved->name == name &&
               resolved->path == path;
    });
    if (found != resolved_.end())
        return (*found)->target;
    // Resolved targets sit in a ring of resolved_.size() slots, matched on name, path and
    // createSubdirs. A new name overwrites the oldest slot, so a returned reference lasts only
    // until that many more new names are resolved.
    std::optional<ResolvedName> &slot = resolved_[nextResolved_];
    nextResolved_ = (nextResolved_ + 1) % resolved_.size();
    slot = ResolvedName{name, path, createSubdirs, ResolveEntryTarget(path, name, createSubdirs)};
    return slot->target;
}
