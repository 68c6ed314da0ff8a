/*
 * Loads package settings, either from a separate pack.db file or from data carried at the end of a
 * program's contents. Both ways read a payload whose length sits in a 4-byte trailer, decode it,
 * split it into fields and fill a PackageLoad whose Outcome records the result. LoadProgramPackage
 * prefers the separate file when one exists. Read and decode failures are thrown as Failure, while
 * a wrong count of fields or addresses is only recorded in Outcome.
 */
#include "package_reader.h"

#include "failure.h"
#include "package_codec.h"
#include "package_format.h"
#include "pe_layout.h"
#include "text.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <new>
#include <vector>

static Failure StreamReadError()
{
    return Failure(FailureKind::ReadError, "Stream read error");
}

// The payload in front of the trailer that ends at byte `size` of the file; empty when the
// trailer's N is below 1. An N that cannot fit in the file fails before anything is reserved,
// so a damaged trailer never asks for gigabytes.
static std::vector<char> ReadPayload(QFile &file, qint64 size)
{
    if (size < TrailerSize || !file.seek(size - TrailerSize))
        throw StreamReadError();
    char trailer[TrailerSize];
    if (file.read(trailer, TrailerSize) != TrailerSize)
        throw StreamReadError();
    // For a 100-byte file whose trailer reads 60, the payload is bytes 36 to 95.
    const qint32 length = qFromLittleEndian<qint32>(trailer);
    if (length < 1)
        return {};
    if (length > size - TrailerSize || !file.seek(size - TrailerSize - length))
        throw StreamReadError();
    std::vector<char> payload;
    try {
        // A failed allocation becomes an OutOfMemory failure instead of escaping as bad_alloc.
        payload.resize(size_t(length));
    } catch (const std::bad_alloc &) {
        throw Failure(FailureKind::OutOfMemory, "Out of memory");
    }
    if (file.read(payload.data(), length) != length)
        throw StreamReadError();
    return payload;
}

int ConnectionCount(const QString &field)
{
    bool isNumber = false;
    const int count = field.toInt(&isNumber);
    // Text such as "3" gives 3, while "0", "9" or "abc" give DefaultConnections.
    return isNumber && count >= 1 && count <= MaxConnections ? count : DefaultConnections;
}

QString PackagePath(const QString &programFolder)
{
    // No separator is inserted, so the folder has to end with one.
    return programFolder + QLatin1String(PackageFileName);
}

static void ReadPackage(QFile &file, qint64 end, PackageLoad &load)
{
    // Set first, so that Damaged and VersionMismatch loads carry it too.
    load.ServiceNumber = QString::fromUtf16(ServiceNumber);
    const std::vector<char> payload = ReadPayload(file, end);
    const QString text =
        DecodeAnsi(DecodePackageText(QByteArrayView(payload.data(), qsizetype(payload.size()))));
    const QStringList fields = SplitFields(text, FieldSeparator);
    // Any count other than FieldCount marks the package Damaged before a single field is read.
    if (fields.size() != FieldCount) {
        load.Outcome = PackageOutcome::Damaged;
        return;
    }
    PackageSettings &settings = load.Settings;
    settings.PackageId = fields[PackageIdField];
    settings.LauncherName = fields[LauncherNameField];
    settings.AddressTriple = fields[AddressTripleField];
    settings.VersionListAddress = fields[VersionListAddressField];
    settings.PublicKey = fields[PublicKeyField];
    settings.Connections = ConnectionCount(fields[ConnectionsField]);
    // Not used, but a package whose check field is not hex text is refused.
    DecodePackageText(EncodeAnsi(fields[CheckField]));
    file.close();

    const QStringList addresses = SplitFields(settings.AddressTriple, AddressSeparator);
    // A wrong count of addresses counts as a version mismatch rather than damage, and the fields
    // read above stay set.
    if (addresses.size() != AddressCount) {
        load.Outcome = PackageOutcome::VersionMismatch;
        return;
    }
    settings.BannerAddress = addresses[0];
    settings.AdAddress = addresses[1];
    settings.NoticeAddress = addresses[2];
    load.Outcome = PackageOutcome::Loaded;
}

PackageLoad LoadPackage(const QString &packagePath)
{
    PackageLoad load;
    // A missing file is not an error: the default-constructed load is returned.
    if (!QFileInfo(packagePath).isFile())
        return load;
    QFile file(packagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Failure(FailureKind::FOpenError,
                      QStringLiteral("Cannot open file \"%1\". %2").arg(packagePath, file.errorString()));
    }
    ReadPackage(file, file.size(), load);
    return load;
}

PackageLoad LoadCarriedPackage(const QString &programPath)
{
    PackageLoad load;
    QFile file(programPath);
    // A program that cannot be opened, or that carries no data, gives the default load without an
    // error.
    if (!file.open(QIODevice::ReadOnly))
        return load;
    const std::optional<PeLayout> layout = ReadPeLayout(file);
    // The trailer is looked for where the program's contents end, not at the end of the file.
    if (layout && layout->CarriesData())
        ReadPackage(file, layout->contentEnd, load);
    return load;
}

PackageLoad LoadProgramPackage(const QString &packagePath, const QString &programPath)
{
    return QFileInfo(packagePath).isFile() ? LoadPackage(packagePath) : LoadCarriedPackage(programPath);
}

QString PackageNotice(PackageOutcome outcome, const QString &packagePath)
{
    // Loaded gives the empty text; Missing adds the path to its notice.
    switch (outcome) {
    case PackageOutcome::Loaded:
        break;
    case PackageOutcome::Missing:
        return QStringLiteral("文件不存在：") + packagePath;
    case PackageOutcome::Damaged:
        return QStringLiteral("文件已经被破坏，无法打开");
    case PackageOutcome::VersionMismatch:
        return QStringLiteral("数据包和主程序版本不匹配");
    }
    return {};
}
