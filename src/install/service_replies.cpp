/*
 * Builds the version-list and download-lookup query addresses, and turns the service's text
 * replies into a kept notice, a version list or a lookup verdict.
 */
#include "service_replies.h"

#include "path_rules.h"
#include "text.h"

#include <QUrl>

QString QueryValue(const QString &value)
{
    // toPercentEncoding yields only ASCII, so reading it as Latin-1 leaves it unchanged.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString VersionListQuery(const QString &versionListAddress, const QString &packageId)
{
    return versionListAddress + QStringLiteral("?pid=") + QueryValue(packageId) +
           QStringLiteral("&act=list&fee=1");
}

QString DownloadLookupQuery(const QString &versionListAddress, const QString &packageId,
                            const QString &versionId)
{
    return versionListAddress + QStringLiteral("?pid=") + QueryValue(packageId) +
           QStringLiteral("&act=down&vid=") + QueryValue(versionId) + QStringLiteral("&fee=1");
}

QString KeptNotice(const QString &fetched)
{
    const QString notice = TrimControls(fetched);
    return notice.contains(QStringLiteral("请加客服")) ? notice : QString();
}

VersionList ParseVersionList(const QString &reply)
{
    VersionList list;
    // Example: "12`New`x|bad" gives the entry {"12", "New"} and the malformed entry {1, "bad"}.
    const QStringList entries = SplitFields(TrimControls(reply), u'|');
    for (int i = 0; i < entries.size(); ++i) {
        const QStringList fields = SplitFields(entries[i], u'`');
        if (fields.size() < 2)
            list.malformed.append({i, entries[i]});
        else
            list.entries.append({fields[0], fields[1]});
    }
    return list;
}

namespace {

bool IsHttpAddress(const QString &text)
{
    const QString scheme = FoldAsciiCase(text.left(8));
    return scheme.startsWith(QStringLiteral("http://")) || scheme == QStringLiteral("https://");
}

} // namespace

LookupVerdict JudgeLookupReply(const QString &reply)
{
    const QString whole = TrimControls(reply);
    // This is checked first and anywhere in the reply, in any case, so an address whose text holds
    // "error" is judged a service error too.
    if (FoldAsciiCase(whole).contains(QStringLiteral("error")))
        return {LookupVerdict::ServiceError, whole};
    QStringList lines;
    for (const QString &line : whole.split(u'\n'))
        lines << TrimControls(line);
    // When the first line is no address, the whole reply is judged and, if refused, carried as the
    // text.
    const QString text = IsHttpAddress(lines[0]) ? lines[0] : whole;
    if (!IsHttpAddress(text))
        return {LookupVerdict::Refused, text};
    // A quoted last segment may hold "/", as in "../../x.zip": the archive would then be
    // written, and deleted, outside the download folder.
    if (LastPathSegment(text).contains(u'/'))
        return {LookupVerdict::Refused, text};
    QStringList mirrors;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (IsHttpAddress(lines[i]))
            mirrors << lines[i];
    }
    return {LookupVerdict::Accepted, text, mirrors};
}
