/*
 * Builds complete NMEA sentences from plain numbers. The generate functions assemble a body out of
 * small formatters for time, coordinates and decimals, and constructPhrase() frames it with the
 * dollar sign, checksum and line end. A value that cannot be written leaves its field empty, but
 * the commas stay, so the positions of the later fields do not shift. Apart from the clock there
 * is no state between calls.
 */
#include "devices/navigation/nmeahelper.h"

#include <QDateTime>

#include <cmath>

namespace {

// Indexed by the fix number, 0 to 5; inserting a letter in the middle would renumber those after
// it.
const QString baselineLetters = QStringLiteral("NAD?RF");

// NaN and infinity have no NMEA spelling; their field stays empty.
QString fixed(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QString();
}

} // namespace

// XOR of the character codes, so "AB" gives 0x41 ^ 0x42 = 0x03. Characters above 0xFF do not fit
// in a byte and are left out. The text must exclude the dollar sign and the asterisk.
quint8 NmeaHelper::checksum(const QStringRef& text)
{
    quint8 sum = 0;
    for (const QChar c : text) {
        if (c.unicode() <= 0xFF)
            sum ^= static_cast<quint8>(c.unicode());
    }
    return sum;
}

// The checksum covers the body only and is padded to two upper-case hex digits, so 3 is written as
// "03".
QString NmeaHelper::constructPhrase(const QString& body)
{
    return QLatin1Char('$') + body + QLatin1Char('*')
        + QStringLiteral("%1").arg(checksum(body), 2, 16, QLatin1Char('0')).toUpper() + QStringLiteral("\r\n");
}

// The sign is dropped, since the caller writes a hemisphere letter. Values beyond limit, NaN and
// infinity give an empty text.
QString NmeaHelper::coordinateText(double value, int degreeDigits, double limit)
{
    const double magnitude = std::fabs(value);
    if (!std::isfinite(value) || magnitude > limit)
        return QString();
    // Rounding the whole minutes first keeps 59.999999 minutes from being
    // written as "60.00000" beside the old degree.
    constexpr qint64 unitsPerMinute = 100000;
    // Counts in units of 0.00001 minute. 55.5 degrees make 333000000 units, hence 55 degrees and
    // 3000000 units, written "5530.00000". The 59.999999 minutes from above round to 6000000
    // units, which carry over to "0100.00000" for a latitude.
    const qint64 units = std::llround(magnitude * 60.0 * unitsPerMinute);
    const qint64 degrees = units / (60 * unitsPerMinute);
    // The remainder is below 60 minutes by construction, so the minutes fit the two digits given
    // to them.
    const qint64 minuteUnits = units % (60 * unitsPerMinute);
    return QStringLiteral("%1%2.%3")
        .arg(degrees, degreeDigits, 10, QLatin1Char('0'))
        .arg(minuteUnits / unitsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(minuteUnits % unitsPerMinute, 5, 10, QLatin1Char('0'));
}

QString NmeaHelper::latitudeText(double lat)
{
    return coordinateText(lat, 2, 90.0);
}

QString NmeaHelper::longitudeText(double lon)
{
    return coordinateText(lon, 3, 180.0);
}

// Whole seconds only; the fraction is a fixed ".00".
QString NmeaHelper::timeText()
{
    // Sentences carry UTC whatever zone the host runs in.
    return QDateTime::currentDateTimeUtc().time().toString(QStringLiteral("HHmmss")) + QStringLiteral(".00");
}

// Satellite count and HDOP stay empty because no such values are passed in. The geoid separation
// is written as 0, so a reader that adds it to the height gets the same height back.
QString NmeaHelper::generateGGA(double lat, double lon, double height, int fix)
{
    const QString body = QStringLiteral("GPGGA,") + timeText() + QLatin1Char(',') + latitudeText(lat)
        + QLatin1Char(',') + (lat > 0 ? QLatin1Char('N') : QLatin1Char('S')) + QLatin1Char(',') + longitudeText(lon)
        + QLatin1Char(',') + (lon > 0 ? QLatin1Char('E') : QLatin1Char('W')) + QLatin1Char(',')
        + QString::number(fix) + QStringLiteral(",,,") + fixed(height, 1) + QStringLiteral(",M,0,M,,,");
    return constructPhrase(body);
}

// An invalid date asks for the current UTC one. A NaN speed or course leaves its field empty; the
// variation is written as a magnitude followed by its direction letter.
QString NmeaHelper::generateRMC(double lat, double lon, double speed, double course, QDate date, double magVar,
                                bool valid)
{
    if (!date.isValid())
        date = QDateTime::currentDateTimeUtc().date();
    const QString body = QStringLiteral("GPRMC,") + timeText() + QLatin1Char(',')
        + (valid ? QLatin1Char('A') : QLatin1Char('V')) + QLatin1Char(',') + latitudeText(lat) + QLatin1Char(',')
        + (lat > 0 ? QLatin1Char('N') : QLatin1Char('S')) + QLatin1Char(',') + longitudeText(lon) + QLatin1Char(',')
        + (lon > 0 ? QLatin1Char('E') : QLatin1Char('W')) + QLatin1Char(',')
        + (std::isnan(speed) ? QString() : fixed(speed, 1)) + QLatin1Char(',') + fixed(course, 1)
        + QLatin1Char(',') + date.toString(QStringLiteral("ddMMyy")) + QLatin1Char(',')
        + fixed(std::fabs(magVar), 1) + QLatin1Char(',') + (magVar > 0 ? QLatin1Char('E') : QLatin1Char('W'));
    return constructPhrase(body);
}

// A heading of exactly -1 means that none is known and leaves the field empty; other finite values
// are written with three decimals.
QString NmeaHelper::generatePTPSR(double heading, double pitch, int baselineFix)
{
    // The range test guards at(), which must not be called with an index outside the string; a fix
    // without a letter gives an empty field.
    const QString letter = baselineFix >= 0 && baselineFix < baselineLetters.size()
        ? QString(baselineLetters.at(baselineFix))
        : QString();
    const QString body = QStringLiteral("PTPSR,ATT,N,") + timeText() + QStringLiteral(",,")
        + (heading == -1.0 ? QString() : fixed(heading, 3)) + QLatin1Char(',') + fixed(pitch, 3) + QLatin1Char(',')
        + letter;
    return constructPhrase(body);
}
