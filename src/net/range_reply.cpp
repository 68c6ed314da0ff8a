#include "range_reply.h"

#include "text.h"

QString StrongValidator(const ReplyHead &reply)
{
    const QString etag = reply.Header(u"ETag");
    if (!etag.isEmpty() && !etag.startsWith(QLatin1String("W/")))
        return etag;
    return reply.Header(u"Last-Modified");
}

QString RangeValidator(const ReplyHead &reply)
{
    if (FoldAsciiCase(reply.Header(u"Accept-Ranges")) != QLatin1String("bytes"))
        return {};
    return StrongValidator(reply);
}

namespace {

// The decimal number at the start of text, which it leaves after it; none without a digit or
// past what 64 bits hold.
std::optional<qint64> TakeNumber(QStringView &text)
{
    qsizetype digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9')
        ++digits;
    bool ok = false;
    const qint64 number = text.left(digits).toLongLong(&ok);
    if (digits == 0 || !ok)
        return std::nullopt;
    text = text.mid(digits);
    return number;
}

bool TakeChar(QStringView &text, char16_t c)
{
    if (text.isEmpty() || text.front() != c)
        return false;
    text = text.mid(1);
    return true;
}

} // namespace

// Parsed by hand, not with QRegularExpression: the engine's own threads read it, and on Windows
// the regular expressions' per-thread stack crashed as such a thread ended.
std::optional<ContentRange> ContentRangeOf(const ReplyHead &reply)
{
    const QString header = reply.Header(u"Content-Range");
    QStringView text(header);
    if (!text.startsWith(QLatin1String("bytes "), Qt::CaseInsensitive))
        return std::nullopt;
    text = text.mid(5);
    while (TakeChar(text, u' ')) {
    }
    ContentRange range;
    const std::optional<qint64> first = TakeNumber(text);
    if (!first || !TakeChar(text, u'-'))
        return std::nullopt;
    const std::optional<qint64> last = TakeNumber(text);
    if (!last || !TakeChar(text, u'/'))
        return std::nullopt;
    range.first = *first;
    range.last = *last;
    if (text != u"*") {
        const std::optional<qint64> length = TakeNumber(text);
        if (!length || !text.isEmpty())
            return std::nullopt;
        range.length = *length;
    }
    if (range.last < range.first || (range.length >= 0 && range.last >= range.length))
        return std::nullopt;
    return range;
}
