/*
 * Reads, writes and removes the text record kept beside a partial download: a signature line, then
 * "address", "validator" and "length" lines, one "done first end" line per interval, and a closing
 * "end" line. Reading refuses anything that does not parse back into ordered, non-empty,
 * non-overlapping intervals that lie within a positive length. Writing goes through QSaveFile, so
 * the earlier record is replaced in one step.
 */
#include "resume_record.h"

#include "failure.h"

#include <QFile>
#include <QSaveFile>

namespace {

// A record must begin with these bytes; a file without them, or one not ending in "end\n", is
// refused whole, so a record cut short reads as none.
const QByteArray Signature = "partial download 1\n";

} // namespace

qint64 ResumeRecord::DoneBytes() const
{
    qint64 bytes = 0;
    for (const auto &[first, end] : done)
        bytes += end - first;
    return bytes;
}

std::optional<ResumeRecord> ReadResumeRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 1 MiB is read; a longer record loses its "end" line here and is refused.
    const QByteArray text = file.read(1 << 20);
    if (!text.startsWith(Signature) || !text.endsWith("end\n"))
        return std::nullopt;
    ResumeRecord record;
    bool ok = true;
    // Splitting after the final newline leaves an empty last piece, which the empty-line test lets
    // through; any unknown name fails the read.
    for (const QByteArray &line : text.mid(Signature.size()).split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = space < 0 ? line : line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (name == "address")
            record.address = QString::fromUtf8(value);
        else if (name == "validator")
            record.validator = QString::fromUtf8(value);
        else if (name == "length")
            record.length = value.toLongLong(&ok);
        else if (name == "done") {
            const QList<QByteArray> bounds = value.split(' ');
            bool firstOk = false, endOk = false;
            const qint64 first = bounds.value(0).toLongLong(&firstOk),
                         end = bounds.value(1).toLongLong(&endOk);
            const qint64 before = record.done.isEmpty() ? 0 : record.done.last().second;
            // Each interval must be non-empty and start at or after the previous one's end: after
            // "done 0 100", "done 100 200" passes and "done 50 200" fails.
            ok = bounds.size() == 2 && firstOk && endOk && first >= before && end > first;
            record.done.append({first, end});
        } else if (name != "end" && !line.isEmpty())
            ok = false;
        if (!ok)
            return std::nullopt;
    }
    // Since the intervals are ordered, checking the last one's end bounds them all.
    const bool inside = record.done.isEmpty() || record.done.last().second <= record.length;
    if (record.address.isEmpty() || record.validator.isEmpty() || record.length <= 0 || !inside)
        return std::nullopt;
    return record;
}

void WriteResumeRecord(const QString &path, const ResumeRecord &record)
{
    QByteArray text = Signature;
    text += "address " + record.address.toUtf8() + "\nvalidator " + record.validator.toUtf8() + "\nlength " +
            QByteArray::number(record.length) + "\n";
    for (const auto &[first, end] : record.done)
        text += "done " + QByteArray::number(first) + " " + QByteArray::number(end) + "\n";
    text += "end\n";
    // Written aside, synced and then renamed over the record before it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Failure(FailureKind::WriteError,
                      QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
}

void RemoveResumeRecord(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

QString ResumeRecordPath(const QString &temporaryPath)
{
    return temporaryPath + QStringLiteral(".resume");
}

void DiscardPartialDownload(const QString &temporaryPath)
{
    QFile::remove(ResumeRecordPath(temporaryPath));
    QFile::remove(temporaryPath);
}
