/*
 * Classifies one name. A colon is checked first, so "a:NUL" counts as HoldsColon. An empty name, a
 * trailing dot or blank, a wildcard or a device name is Refused.
 */
#include "windows_names.h"

#include <QStringList>

namespace {

bool IsDeviceName(const QString &name)
{
    // The device is meant whatever extension follows and whatever blanks precede it.
    QString base = name.left(name.indexOf(u'.')).toUpper();
    while (base.endsWith(u' '))
        base.chop(1);
    static const QStringList devices{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (devices.contains(base))
        return true;
    if (base.size() != 4 || !(base.startsWith(u"COM") || base.startsWith(u"LPT")))
        return false;
    // Only four-character bases count, so "com1.txt" is refused and "COM10" passes. The last
    // character may be an ASCII digit or a superscript one, two or three.
    const QChar digit = base[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

} // namespace

WindowsName ClassifyWindowsName(const QString &name)
{
    if (name.contains(u':'))
        return WindowsName::HoldsColon;
    if (name.isEmpty() || name.endsWith(u'.') || name.endsWith(u' ') || name.contains(u'*') ||
        name.contains(u'?') || IsDeviceName(name))
        return WindowsName::Refused;
    return WindowsName::Usable;
}
