/*
 * Reads the host clock for the update slots and writes it for the set slots. An update slot takes
 * one reading, emits its parts and ends in emitCommon(). A setter passes its number through
 * acceptField(), fills the other fields from a fresh reading and hands all three to
 * setSystemTime() or setSystemDate(). The custom format is a copy made by initialise(), so a
 * changed parameter takes effect at the next initialisation.
 */
#include "devices/general/datetime.h"

#include "bases/crossutils.h"

#include <cmath>
#include <limits>

namespace {

const QString customKey = QStringLiteral("customStr");

} // namespace

DateTime::DateTime()
{
    Param* param = addParam(customKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Custom format"));
    param->setDescription(tr("Custom date/time format string (Qt format). If empty, default formats are used"));
}

DateTime::~DateTime() = default;

bool DateTime::initialise()
{
    m_customFormat = static_cast<QString>(*getParam(customKey));
    return BaseDevice::initialise();
}

QDateTime DateTime::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

void DateTime::updateTime()
{
    // One reading feeds all the signals below. Separate readings around 10:59:59 could emit hour
    // 10 together with minute 0.
    const QDateTime now = currentDateTime();
    const QTime time = now.time();
    emit hour(time.hour());
    emit minutes(time.minute());
    emit seconds(time.second());
    emit timeStr(time.toString(QStringLiteral("hh:mm:ss")));
    emitCommon(now);
}

void DateTime::updateDate()
{
    const QDateTime now = currentDateTime();
    const QDate date = now.date();
    emit day(date.day());
    emit month(date.month());
    emit year(date.year());
    emit dateStr(date.toString(QStringLiteral("dd.MM.yyyy")));
    emitCommon(now);
}

// Runs after the separate fields of both update slots, so a time update emits the date as well.
// With no custom format set, customString stays silent.
void DateTime::emitCommon(const QDateTime& now)
{
    emit dateTimeStr(now.toString(QStringLiteral("yyyy.MM.dd_hh:mm:ss")));
    if (!m_customFormat.isEmpty())
        emit customString(now.toString(m_customFormat));
}

bool DateTime::acceptField(double value, int& field)
{
    // Only a running device may touch the host clock, and only with a value
    // the calendar arithmetic can take.
    if (!isInitialised())
        return false;
    // Cuts towards zero, so 59.9 becomes 59 and -0.5 becomes 0. The range must be tested while the
    // value is still a double, because converting an out-of-range double to int is undefined; NaN
    // would pass both comparisons and needs isfinite().
    const double whole = std::trunc(value);
    if (!std::isfinite(whole) || whole < double(std::numeric_limits<int>::min())
        || whole > double(std::numeric_limits<int>::max())) {
        qDebug("%s", qUtf8Printable(objectName() + QStringLiteral(": refused clock value ")
                                    + QString::number(value, 'g', 17)));
        return false;
    }
    // Only the int range has been tested: an hour of 25 is accepted here, and the result of the
    // system call decides.
    field = static_cast<int>(whole);
    return true;
}

void DateTime::setHours(double h)
{
    int field = 0;
    if (!acceptField(h, field))
        return;
    const QTime now = currentDateTime().time();
    setSystemTime(field, now.minute(), now.second());
}

void DateTime::setMinutes(double m)
{
    int field = 0;
    if (!acceptField(m, field))
        return;
    const QTime now = currentDateTime().time();
    setSystemTime(now.hour(), field, now.second());
}

void DateTime::setSeconds(double s)
{
    int field = 0;
    if (!acceptField(s, field))
        return;
    const QTime now = currentDateTime().time();
    setSystemTime(now.hour(), now.minute(), field);
}

void DateTime::setDay(double d)
{
    int field = 0;
    if (!acceptField(d, field))
        return;
    const QDate now = currentDateTime().date();
    setSystemDate(field, now.month(), now.year());
}

void DateTime::setMonth(double m)
{
    int field = 0;
    if (!acceptField(m, field))
        return;
    const QDate now = currentDateTime().date();
    // The current day goes along unchanged, so the order of setters matters. From 31 January to 15
    // February, calling setMonth(2) first requests 31 February, while setDay(15) first keeps both
    // requests valid dates.
    setSystemDate(now.day(), field, now.year());
}

void DateTime::setYear(double y)
{
    int field = 0;
    if (!acceptField(y, field))
        return;
    const QDate now = currentDateTime().date();
    setSystemDate(now.day(), now.month(), field);
}

void DateTime::setSystemTime(int hour, int minute, int second)
{
    if (CrossUtils::setSystemTime(hour, minute, second))
        return;
    qDebug("Error: cant't set system time");
    alert(tr("Can't set system time"));
}

// Takes the day first and the year last, whereas setSystemTime() starts with its largest unit;
// with three ints the compiler cannot notice a swap.
void DateTime::setSystemDate(int day, int month, int year)
{
    if (CrossUtils::setSystemDate(day, month, year))
        return;
    qDebug("Error: cant't set system date");
    alert(tr("Can't set system date"));
}
