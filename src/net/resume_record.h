#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <utility>

// What a download leaves beside its partial file so that a later run can go on from it: the
// address, the validator that the next requests name in If-Range, the body's length and the
// byte ranges of it that are on disk. A record counts only bytes flushed to disk before it
// was written, and replaces the one before it in one step, so a power cut leaves either.
struct ResumeRecord {
    QString address;
    QString validator;
    qint64 length = 0;
    QList<std::pair<qint64, qint64>> done; // [first, end) of the body, in order, apart

    qint64 DoneBytes() const;
};

// Nothing when the file is missing or is no record written by WriteResumeRecord.
std::optional<ResumeRecord> ReadResumeRecord(const QString &path);
// Raises a Failure of the write kinds when the record cannot be written.
void WriteResumeRecord(const QString &path, const ResumeRecord &record);

// Removes the record at path, if any (an empty path names none).
void RemoveResumeRecord(const QString &path);

// Where the record of the partial download at temporaryPath lies.
QString ResumeRecordPath(const QString &temporaryPath);
// Deletes the partial download at temporaryPath and its record.
void DiscardPartialDownload(const QString &temporaryPath);
