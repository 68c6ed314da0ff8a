#pragma once

#include "reply_head.h"

#include <optional>

// What a reply tells of serving its body in byte ranges (RFC 9110 14).

// The value a later request's If-Range names to get part of the same body: a strong entity
// tag, else Last-Modified; empty when there is neither (a weak tag cannot vouch for bytes).
QString StrongValidator(const ReplyHead &reply);
// StrongValidator, when the reply also offers byte ranges ("Accept-Ranges: bytes"); else empty.
QString RangeValidator(const ReplyHead &reply);

// "Content-Range: bytes first-last/length"; length is -1 for "*".
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 length = -1;
};
std::optional<ContentRange> ContentRangeOf(const ReplyHead &reply);
