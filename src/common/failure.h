#pragma once

#include <QString>
#include <exception>

// What went wrong, as the top-level "Application Error" box names it (FailureKindName keeps
// the names in this order, ZipException last). Callers tell kinds apart only for a
// cancellation (Abort) and in tests.
// Abort: the user closed the window, and the step ends without a word. SignatureError: an
// archive or key that is not the publisher's, or a malformed one. OSError: a system call
// refused, with the system's error number and text.
// clang-format off
enum class FailureKind {
    Abort, ArgumentException, ConvertError, DiskFull, EncodingError, FCreateError, FOpenError, IdException,
    IdHTTPProtocolException, InvalidGraphic, InvalidOperation, ListError, NotSupportedException, OSError,
    OutOfMemory, PathTooLongException, ReadError, SignatureError, StreamError, WriteError, ZDecompressionError,
    ZipException,
};
// clang-format on

// "EAbort", "EZipException", …
QString FailureKindName(FailureKind kind);

// The program's one failure type: a raised error carrying the message the user is shown.
class Failure : public std::exception {
public:
    Failure(FailureKind kind, QString message);

    FailureKind Kind() const { return kind_; }
    const QString &Message() const { return message_; }
    // Where the failure was raised, for the top-level box: the return address of the code
    // that constructed it.
    quintptr Place() const { return place_; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    FailureKind kind_;
    QString message_;
    QByteArray utf8_;
    quintptr place_;
};
