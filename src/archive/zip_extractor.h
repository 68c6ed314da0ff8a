#pragma once

#include "entry_names.h"
#include "zip_extract.h"
#include "zip_streams.h"

#include <QString>

#include <array>
#include <map>
#include <optional>

class EntryPool;
class OutputFolder;
class TZipFile;

// Unpacks an open TZipFile into a folder. Entries are taken in directory order on the calling
// thread, which decodes their names, makes their folders and creates their files; an
// EntryPool's workers write their data. The failure reported is the first in directory order,
// and what entries after it made is removed again.
class ZipExtractor {
public:
    ZipExtractor(TZipFile &zip, const Cancellation &cancel, const ExtractOptions &options = {});

    void ExtractAll(const QString &path);
    // Entry index alone, on the calling thread; createSubdirs false keeps only its name's last
    // level.
    void Extract(int index, const QString &path, bool createSubdirs = true);

private:
    // A name as last resolved against a destination.
    struct ResolvedName {
        QString name;
        QString path;
        bool createSubdirs = false;
        EntryTarget target;
    };

    // Makes entry index's folders, or creates its file and hands its data to the pool.
    void Extract(int index, OutputFolder &folder, const QString &path, bool createSubdirs, EntryPool &pool);
    // Many entries may share one local header and so one name, which may be long: the last few
    // names are resolved once each.
    const EntryTarget &TargetOf(const QString &name, const QString &path, bool createSubdirs);

    TZipFile &zip_;
    const Cancellation &cancel_;
    const ExtractOptions options_;
    // The compression methods this extractor unpacks, by the low byte of an entry's method field.
    const std::map<TZipCompression, TStreamConstructor> methods_{{0, TStoredStream::Make},
                                                                 {8, DeflatedStream::Make}};
    std::array<std::optional<ResolvedName>, 4> resolved_;
    size_t nextResolved_ = 0;
};
