#include "dos_time.h"

QDateTime DosDateTimeToLocal(quint32 dosDateTime)
{
    const quint32 date = dosDateTime >> 16;
    const quint32 time = dosDateTime & 0xFFFF;
    const int year = int(date >> 9) + 1980;
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return {};
    const QDate dayOf(year, month, day);
    const QTime timeOf(hour, minute, second);
    const QDateTime local(dayOf, timeOf, Qt::LocalTime);
    if (local.isValid())
        return local;
    // A time skipped by a change to daylight saving time: read with the offset of the day before.
    const int offset = QDateTime(dayOf.addDays(-1), timeOf, Qt::LocalTime).offsetFromUtc();
    return QDateTime(dayOf, timeOf, Qt::UTC).addSecs(-offset);
}
