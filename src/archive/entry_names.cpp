/*
 * Turns an entry's name bytes into text, and that text into a place below the destination. A name
 * flagged UTF-8 must decode strictly; any other name decodes leniently, by code page 65001 or else
 * as GBK. CheckCodePage accepts only those two pages. ResolveEntryTarget refuses control and
 * reserved characters, rooted names and names that climb above the destination, then folds "." and
 * ".." into a list of folder levels.
 */
#include "entry_names.h"

#include "failure.h"
#include "text.h"

#include <QStringDecoder>

namespace {

constexpr int CodePageGbk = 936;
constexpr int CodePageUtf8 = 65001;

QString DecodeLenientUtf8(QByteArrayView bytes)
{
    // Stateless: each call starts fresh; a leading BOM is kept as a character, not dropped.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

bool HoldsInvalidCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c == u'"' || c == u'<' || c == u'>' || c == u'|')
            return true;
    }
    return false;
}

bool IsRooted(const QString &name)
{
    if (name.startsWith(u'/') || name.startsWith(u'\\'))
        return true;
    // A drive prefix such as "C:" needs an ASCII letter; a non-ASCII letter before a colon does
    // not make the name rooted.
    return name.size() >= 2 && name[1] == u':' && name[0].unicode() < 0x80 && name[0].isLetter();
}

} // namespace

QString DecodeUtf8Name(QByteArrayView bytes)
{
    std::optional<QString> name = DecodeUtf8Strict(bytes);
    if (!name)
        throw Failure(FailureKind::EncodingError,
                      "No mapping for the Unicode character exists in the target multi-byte code page");
    return *name;
}

void CheckCodePage(int codePage)
{
    if (codePage != CodePageGbk && codePage != CodePageUtf8)
        throw Failure(FailureKind::EncodingError, QString("Code page %1 is not supported").arg(codePage));
}

QString DecodeEntryName(const QByteArray &bytes, bool utf8, int codePage)
{
    if (utf8)
        return DecodeUtf8Name(bytes);
    // Any page other than 65001 decodes as GBK here; refusing other pages is left to
    // CheckCodePage.
    return codePage == CodePageUtf8 ? DecodeLenientUtf8(bytes) : DecodeGbk(bytes);
}

EntryTarget ResolveEntryTarget(const QString &destination, const QString &name, bool createSubdirs)
{
    if (HoldsInvalidCharacter(destination) || HoldsInvalidCharacter(name))
        throw Failure(FailureKind::ArgumentException, "Invalid characters in path");
    const auto illegal = [&name] {
        return Failure(FailureKind::ZipException, QString("Illegal path in archive: \"%1\"").arg(name));
    };
    if (IsRooted(name))
        throw illegal();

    EntryTarget target;
    QString unified = name;
    unified.replace(u'\\', u'/');
    // An empty name counts as a folder only when the destination itself ends in a separator.
    target.isFolder = unified.endsWith(u'/') ||
                      (unified.isEmpty() && (destination.endsWith(u'/') || destination.endsWith(u'\\')));
    const QStringList segments = unified.split(u'/', Qt::SkipEmptyParts);
    for (const QString &level : segments) {
        if (level == u"..") {
            // For "a/../../b", "a" is pushed and the first ".." pops it; the second finds no level
            // left and the name is refused.
            if (target.levels.isEmpty())
                throw illegal();
            target.levels.removeLast();
        } else if (level != u".") {
            target.levels.append(level);
        }
    }
    // Only the innermost level remains: "x/y/z.txt" keeps "z.txt", and "x/y/" keeps "y".
    if (!createSubdirs && !target.levels.isEmpty())
        target.levels = QStringList{target.levels.last()};
    // A name ending in "." or ".." ends at a folder, which no file can replace.
    const bool endsAtFolder = !segments.isEmpty() && (segments.last() == u"." || segments.last() == u"..");
    // For "a/b/..", the levels are [a] and stay a folder; "a" is not taken as a file name.
    if (!target.isFolder && !endsAtFolder && !target.levels.isEmpty())
        target.fileName = target.levels.takeLast();
    target.folder = target.levels.join(u'/');
    return target;
}
