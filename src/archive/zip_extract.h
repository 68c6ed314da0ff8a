#pragma once

#include "cancellation.h"

#include <QFile>
#include <QString>

#include <atomic>

struct ExtractOptions {
    int threads = 0;                         // 0: one per core, at most 8; 1: all on the caller's thread
    std::atomic<quint64> *written = nullptr; // bytes written so far, read by a progress display
};

// Unpacks every entry of the ZIP archive into the folder path (made when missing), decoding
// names without the UTF-8 flag with code page encoding (936 = GBK, 65001 = UTF-8). The archive
// is read only through the file as the caller opened it, the workers through handles on that
// very file, never through its name. The first failure ends the work and is thrown as a
// Failure; what was extracted before it stays. Entries' data is written on options.threads
// threads; the failure is the one a run in directory order meets first. A cancel is looked at
// at each entry and copy block, and while a file that another program holds is waited for, and
// ends the work with ThrowCancelled's failure.
void ExtractZipFile(QFile &archive, const QString &path, int encoding, const Cancellation &cancel,
                    const ExtractOptions &options = {});

// Opens zipFileName itself, failing with "Cannot open file" when it cannot.
void ExtractZipFile(const QString &zipFileName, const QString &path, int encoding,
                    const Cancellation &cancel = Cancellation::Never(), const ExtractOptions &options = {});

// The sum of the sizes the archive's central directory gives its entries: the most that
// unpacking it can write, since no entry may write more than its size. Fails as opening for
// extraction fails (overlapping entries included), so a refused archive is found before space
// is looked for.
quint64 DeclaredUnpackedSize(QFile &archive, const Cancellation &cancel);
