#include "range_reply.h"

#include "text.h"

#include <QRegularExpression>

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

std::optional<ContentRange> ContentRangeOf(const ReplyHead &reply)
{
    static const QRegularExpression form(QStringLiteral("^bytes +([0-9]+)-([0-9]+)/([0-9]+|\\*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(reply.Header(u"Content-Range"));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    ContentRange range;
    range.first = match.captured(1).toLongLong(&ok);
    range.last = ok ? match.captured(2).toLongLong(&ok) : 0;
    if (ok && match.captured(3) != u"*")
        range.length = match.captured(3).toLongLong(&ok);
    if (!ok || range.last < range.first || (range.length >= 0 && range.last >= range.length))
        return std::nullopt;
    return range;
}
