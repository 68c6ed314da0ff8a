#pragma once

#include "entry_names.h"

#include <QDateTime>
#include <QStringList>

#include <deque>
#include <memory>

class Cancellation;

// One created output file, written in large blocks; times and permissions are set through
// the open handle so they reach the file that was written, whatever happens to its path.
// Made on one thread and written on another, so it holds nothing tied to a thread.
class OutputFile {
public:
    // Takes over a C runtime descriptor opened for writing.
    explicit OutputFile(int handle) : handle_(handle) {}
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // False when the disk took fewer bytes than given.
    bool Write(const char *data, qint64 count);
    void SetModifiedTime(const QDateTime &time);
    // Replaces the permission bits (the low nine of Mode).
    void SetUnixMode(uint mode);
    // The attributes of an entry made on an MS-DOS-style host: the low byte of its external
    // attributes without the volume-label bit. They replace the file's own.
    void SetDosAttributes(uint attributes);

private:
    int handle_;
};

// The destination folder of one extraction. The destination itself is trusted and made with
// all its levels; no level below it is reached through a symbolic link or other reparse point,
// so no entry can land outside it through a link the folder already holds. On Windows a file
// that a virus scanner holds is waited for before it is replaced, as long as the cancel allows.
class OutputFolder {
public:
    OutputFolder(const QString &fullPath, const Cancellation &cancel);
    ~OutputFolder();
    OutputFolder(const OutputFolder &) = delete;
    OutputFolder &operator=(const OutputFolder &) = delete;

    QString FullPath(const EntryTarget &target) const;
    // Makes every missing level of a folder entry; a level that cannot be made is passed over.
    // A full path longer than the system allows fails with "Cannot create folder" (or the
    // system's own path failure).
    void MakeFolders(const EntryTarget &target);
    // Makes the levels and creates or truncates the file; fails with "Cannot create file".
    std::unique_ptr<OutputFile> CreateFile(const EntryTarget &target);

    // Entries run ahead of a failure when they are written in parallel. What this folder
    // newly made is noted with the entry that made it, so that Undo can remove what the
    // entries after a failure made (files it replaced keep what was written to them).
    // index -1: nothing is noted.
    void BeginEntry(int index) { entry_ = index; }
    // Notes before index are dropped: no failure can come before it any more.
    void ForgetBefore(int index);
    void Undo(int afterIndex);

private:
    // The system's handles of the levels opened so far (output_folder_*.cpp).
    class OpenLevels;

    // levels[first, end) were made, or, with a file name, that file in levels.
    struct MadeByEntry {
        int index;
        QStringList levels;
        qsizetype first;
        qsizetype end;
        QString fileName;
    };
    void NoteMade(const QStringList &levels, qsizetype first, qsizetype end, const QString &fileName);
    // Undo's removals, through the levels held open (output_folder_*.cpp).
    void RemoveMadeFile(const QStringList &levels, const QString &fileName);
    void RemoveMadeFolder(const QStringList &parent, const QString &name);

    QString path_;
    const Cancellation &cancel_;
    std::unique_ptr<OpenLevels> open_;
    int entry_ = -1;
    std::deque<MadeByEntry> newlyMade_;
};
