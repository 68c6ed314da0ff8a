/*
 * FailureKindName indexes its table by the kind's value, and the static_assert ties the table's
 * length to the enumeration; a kind inserted anywhere but last would shift every later name.
 */
#include "failure.h"

#include <array>

QString FailureKindName(FailureKind kind)
{
    // In the order of the enumeration.
    // clang-format off
    static constexpr std::array names{
        "EAbort", "EArgumentException", "EConvertError", "EDiskFull", "EEncodingError", "EFCreateError",
        "EFOpenError", "EIdException", "EIdHTTPProtocolException", "EInvalidGraphic", "EInvalidOperation",
        "EListError", "ENotSupportedException", "EOSError", "EOutOfMemory", "EPathTooLongException",
        "EReadError", "ESignatureError", "EStreamError", "EWriteError", "EZDecompressionError", "EZipException",
    };
    // clang-format on
    static_assert(names.size() == size_t(FailureKind::ZipException) + 1);
    return QString::fromLatin1(names[size_t(kind)]);
}

// The UTF-8 copy is made once, so what() returns a pointer that lives as long as the failure.
Failure::Failure(FailureKind kind, QString message)
    : kind_(kind), message_(std::move(message)), utf8_(message_.toUtf8()),
      place_(reinterpret_cast<quintptr>(__builtin_return_address(0)))
{
}
