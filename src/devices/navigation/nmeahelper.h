#pragma once

#include "quarn_export.h"

#include <QDate>
#include <QString>
#include <QStringRef>

/// Builds NMEA 0183 sentences: the checksum, the framing and the bodies
/// shared by the generator's position and attitude sentences.
class QUARN_EXPORT NmeaHelper
{
public:
    /// Exclusive-or of the character codes; codes above 255 take no part.
    static quint8 checksum(const QStringRef& text);
    static quint8 checksum(const QString& text) { return checksum(QStringRef(&text)); }

    /// "$" + body + "*" + two upper-case hex digits + CR LF.
    static QString constructPhrase(const QString& body);
    static QString generateGGA(double lat, double lon, double height, int fix);
    /// A speed that is not a number leaves the speed field empty; an invalid
    /// date is replaced by today's date in UTC.
    static QString generateRMC(double lat, double lon, double speed, double course, QDate date, double magVar,
                               bool valid);
    /// A heading of exactly -1 leaves its field empty; baselineFix indexes
    /// the letters "NAD?RF".
    static QString generatePTPSR(double heading, double pitch, int baselineFix);

    /// ddmm.mmmmm for latitudes, dddmm.mmmmm for longitudes, rounded on the
    /// whole minutes; empty for a value that is not a coordinate.
    static QString latitudeText(double lat);
    static QString longitudeText(double lon);
    /// The current UTC time of day as hhmmss.00.
    static QString timeText();

private:
    static QString coordinateText(double value, int degreeDigits, double limit);
};
