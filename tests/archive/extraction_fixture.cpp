/*
 * Reads an extracted folder back as a FileTree, with each folder keyed with a trailing "/" and an
 * empty value and each file mapped to its contents; ModeOf reads a path's permission bits. The
 * fixture writes the crafted archive to Archive() and extracts it into Destination(), with the
 * thread count taken from ARCHIVE_TEST_THREADS. It returns a thrown Failure's message, or nullopt
 * on success.
 */
#include "extraction_fixture.h"

#include "failure.h"
#include "zip_extract.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <sys/stat.h>

FileTree ReadTree(const QString &Folder)
{
    FileTree Tree;
    const QDir Root(Folder);
    QDirIterator It(Folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString Path = It.next();
        const QFileInfo Info = It.fileInfo();
        const QString Relative = Root.relativeFilePath(Path);
        // A symbolic link to a folder is not entered as a folder; it is opened and read like a
        // file.
        if (Info.isDir() && !Info.isSymLink()) {
            Tree.insert(Relative + u'/', {});
        } else {
            QFile File(Path);
            EXPECT_TRUE(File.open(QIODevice::ReadOnly)) << Path.toStdString();
            Tree.insert(Relative, File.readAll());
        }
    }
    return Tree;
}

uint ModeOf(const QString &Path)
{
    struct stat Status;
    EXPECT_EQ(stat(QFile::encodeName(Path).constData(), &Status), 0) << Path.toStdString();
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    return Status.st_mode & 07777;
}

void ExtractionTest::WriteArchive(const QByteArray &Zip) const
{
    QFile File(Archive());
    ASSERT_TRUE(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(File.write(Zip), Zip.size());
}

int ExtractionThreads()
{
    // An unset or non-numeric variable gives 0.
    return qEnvironmentVariableIntValue("ARCHIVE_TEST_THREADS");
}

std::optional<QString> ExtractionTest::Extract(int Encoding) const
{
    try {
        ExtractOptions Options;
        Options.threads = ExtractionThreads();
        ExtractZipFile(Archive(), Destination(), Encoding, Cancellation::Never(), Options);
    } catch (const Failure &Error) {
        return Error.Message();
    }
    return std::nullopt;
}

std::optional<QString> ExtractionTest::Extract(const QByteArray &Zip) const
{
    WriteArchive(Zip);
    return Extract();
}
