#include "zip_extract.h"

#include "entry_names.h"
#include "failure.h"
#include "zip_extractor.h"
#include "zip_file.h"

#include <QDir>
#include <QFileInfo>

void ExtractZipFile(QFile &archive, const QString &path, int encoding, const Cancellation &cancel,
                    const ExtractOptions &options)
{
    CheckCodePage(encoding);
    TZipFile zip;
    zip.SetEncoding(encoding);
    zip.Open(archive, zmRead, cancel);
    ZipExtractor(zip, cancel, options).ExtractAll(path);
    zip.Close();
}

void ExtractZipFile(const QString &zipFileName, const QString &path, int encoding, const Cancellation &cancel,
                    const ExtractOptions &options)
{
    CheckCodePage(encoding);
    const QFileInfo info(zipFileName);
    const auto openError = [&info](const QString &reason) {
        return Failure(
            FailureKind::FOpenError,
            QString("Cannot open file \"%1\". %2").arg(QDir::cleanPath(info.absoluteFilePath()), reason));
    };
    // Opening a FIFO waits for a writer that may never come, and a device has no end to search
    // from: only a regular file (or a link to one) is an archive.
    if (info.exists() && !info.isFile())
        throw openError("Not a regular file");
    QFile archive(zipFileName);
    if (!archive.open(QIODevice::ReadOnly))
        throw openError(archive.errorString());
    ExtractZipFile(archive, path, encoding, cancel, options);
}

quint64 DeclaredUnpackedSize(QFile &archive, const Cancellation &cancel)
{
    TZipFile zip;
    zip.Open(archive, zmRead, cancel);
    quint64 total = 0;
    for (const TZipHeader &item : zip.Files())
        total += item.UncompressedSize;
    return total;
}
