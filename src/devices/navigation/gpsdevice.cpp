/*
 * Turns a byte stream of NMEA sentences into Qt signals that carry the fields one by one. read()
 * feeds the stream reader and echoes accepted sentences, then parseMessage() picks a decoder by
 * the ending of the sentence name. GGA drives the position path: its coordinates pass two median
 * filters and enter a time-stamped history, from which publishEstimate() derives course and speed
 * at the end of read(). A VTG with a valid course sets two flags that silence this estimate until
 * the next initialise(). Nothing is decoded until the device is initialised, because initialise()
 * loads the parameters and sizes the filters.
 */
#include "devices/navigation/gpsdevice.h"

#include "bases/sizelimits.h"

#include <QDebug>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

// The constructor declares the parameters under these keys and initialise() looks them up by the
// same constants, so a key is changed in one place only.
const QString checkCrcKey = QStringLiteral("checkCRC");
const QString medianFilterKey = QStringLiteral("medianFilter");
const QString approximateVtgKey = QStringLiteral("approximateVTG");
const QString approximationTimeKey = QStringLiteral("approximationTime");
const QString headingShiftKey = QStringLiteral("headingShift");
const QString correctionAgeTimeoutKey = QStringLiteral("correctionAgeTimeout");
const QString orthometricKey = QStringLiteral("useOrthometricAltitude");

// The position of a letter is the fix number that is published: "N" gives 0, "A" gives 1, "F"
// gives 5. NmeaHelper writes its letters in the same order, so reordering one table alone would
// change what a number means between the two.
const QString baselineFixLetters = QStringLiteral("NAD?RF");

// A sentence longer than this after its last complete sentence is noise.
constexpr int keptCharacters = 100;

// Metres, which makes the distance in approximateVTG() metres and the quotient with seconds m/s
// before the factor 3.6 is applied.
constexpr double earthRadius = 6371000.0;
constexpr double degreesToRadians = 0.017453292519943295;
constexpr double radiansToDegrees = 57.29577951308232;
constexpr double msToKmh = 3.6;
constexpr double kmhToKnots = 0.539957;

// A field read as a decimal number; text, infinities and NaN do not convert
// and leave 0, so a value that failed can never travel on by mistake.
bool toNumber(const QString& field, double& value)
{
    bool ok = false;
    value = field.toDouble(&ok);
    if (ok && std::isfinite(value))
        return true;
    value = 0;
    return false;
}

// Unlike toNumber() this needs no clearing on failure, since QString::toInt() itself returns 0
// then. The caller still has to test the result, because 0 is also a valid reading.
bool toInteger(const QString& field, int& value)
{
    bool ok = false;
    value = field.toInt(&ok);
    return ok;
}

// Without noquote() QDebug would put the text in quotation marks and escape special characters in
// it.
void debugLine(const QString& text)
{
    qDebug().noquote() << text;
}

// Degrees in the leading digits, minutes in the rest.
bool toCoordinate(const QString& field, int degreeDigits, double& value)
{
    // "5530.5" with two degree digits splits into 55 and 30.5 and gives 55 + 30.5 / 60 = 55.50833;
    // a longitude such as "03736.6" needs three digits and gives 37.61. An empty field fails at
    // the degrees. The sign is not known here; parseGGA() applies it from the hemisphere letter.
    int degrees = 0;
    double minutes = 0;
    // Both parts have to convert before value is written, so a failed field leaves the caller's
    // variable as it was.
    if (!toInteger(field.left(degreeDigits), degrees) || !toNumber(field.mid(degreeDigits), minutes))
        return false;
    value = degrees + minutes / 60.0;
    return true;
}

double monotonicSeconds()
{
    // Started by the first call and shared by all devices in the process. Only differences between
    // two readings have a meaning.
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed() * 1e-9;
}

} // namespace

// Declares the parameters with their default texts; the typed copies in the members are filled
// later by initialise().
GpsDevice::GpsDevice()
    : m_reader(QLatin1Char('$'), keptCharacters)
{
    struct Declaration
    {
        QString name;
        QString defaultValue;
        QString displayName;
        QString description;
        QString unit;
    };
    // Each row holds key, default, display name, description and unit in the order of the struct
    // above; an empty last entry means the parameter has no unit.
    const Declaration declarations[] = {
        {checkCrcKey, QStringLiteral("true"), tr("Check CRC"), tr("Enable NMEA message CRC verification"), {}},
        {medianFilterKey, QStringLiteral("0"), tr("Median filter"),
         tr("Size of median filter for latitude and longitude smoothing (0 to disable)"), {}},
        {approximateVtgKey, QStringLiteral("true"), tr("Approximate VTG"),
         tr("Calculate course over ground and speed from position changes if VTG message is not available"), {}},
        {approximationTimeKey, QStringLiteral("5"), tr("Approximation time"),
         tr("Time window in seconds for VTG approximation"), QStringLiteral("s")},
        {headingShiftKey, QStringLiteral("0"), tr("Heading shift"),
         tr("Angle offset in degrees to add to heading values"), QStringLiteral("°")},
        {correctionAgeTimeoutKey, QStringLiteral("300"), tr("Correction age timeout"),
         tr("Maximum age of RTK correction in seconds before downgrading fix quality"), QStringLiteral("s")},
        {orthometricKey, QStringLiteral("false"), tr("Use orthometric altitude"),
         tr("Use orthometric altitude (above sea level) instead of ellipsoidal altitude"), {}},
    };
    for (const Declaration& declaration : declarations) {
        Param* param = addParam(declaration.name, declaration.defaultValue, QStringList());
        param->setDisplayName(declaration.displayName);
        param->setDescription(declaration.description);
        param->setUnit(declaration.unit);
    }
}

GpsDevice::~GpsDevice() = default;

// Loads the parameters into members, so a changed parameter has no effect on decoding until this
// runs again. It returns false with a message when the median window or one of the two checked
// numbers cannot be used.
bool GpsDevice::initialise()
{
    // A new run must not carry on the altitude of the previous one, nor keep the estimate silent
    // because an earlier receiver sent VTG.
    m_lastAltitude = 0;
    m_vtgCourseSeen = false;
    m_vtgSpeedSeen = false;

    m_approximationTime = *getParam(approximationTimeKey);
    m_approximateVtg = *getParam(approximateVtgKey);
    m_headingShift = *getParam(headingShiftKey);
    m_correctionAgeTimeout = *getParam(correctionAgeTimeoutKey);
    m_useOrthometricAltitude = *getParam(orthometricKey);
    const int medianSize = *getParam(medianFilterKey);
    m_checkCrc = *getParam(checkCrcKey);
    m_reader.setCheckChecksum(m_checkCrc);

    // A window beyond the limit would reserve gigabytes for two filters.
    if (medianSize > maxElementCount) {
        // Both filters are emptied before the error is reported, so no window from an earlier run
        // stays behind.
        m_latitudeFilter.resize(0);
        m_longitudeFilter.resize(0);
        return error(tr("Parameter \"%1\" must be at most %2, not %3")
                         .arg(tr("Median filter"))
                         .arg(maxElementCount)
                         .arg(medianSize));
    }
    // A negative size counts as 0, which switches the smoothing off. The two filters must keep the
    // same length, since they smooth the two halves of one position; if either one gets no memory,
    // both go back to 0.
    if (!m_latitudeFilter.resize(std::max(medianSize, 0)) || !m_longitudeFilter.resize(std::max(medianSize, 0))) {
        m_latitudeFilter.resize(0);
        m_longitudeFilter.resize(0);
        return error(tr("Parameter \"%1\": no memory for a window of %2 samples")
                         .arg(tr("Median filter"))
                         .arg(medianSize));
    }

    // An infinite shift would turn every heading into NaN.
    if (!std::isfinite(m_headingShift))
        return error(tr("Parameter \"%1\" must be a finite number").arg(headingShiftKey));
    // Any comparison with NaN is false, so a NaN limit would silently switch off the downgrade in
    // parseGGA(). Infinity is accepted and means that no correction is ever too old.
    if (std::isnan(m_correctionAgeTimeout))
        return error(tr("Parameter \"%1\" must be a number").arg(correctionAgeTimeoutKey));
    return true;
}

double GpsDevice::currentTimeSeconds() const
{
    // The wall clock can be set by the graph itself; the estimate needs
    // intervals that only move forward.
    return monotonicSeconds();
}

// A call may bring part of a sentence or several of them. Sentences are handled in the order the
// reader returns them, and the estimate follows once per call, after all of them.
void GpsDevice::read(QByteArray data)
{
    if (!isInitialised())
        return;
    const QVector<NmeaStreamReader::Sentence> sentences = m_reader.feed(data);
    for (const NmeaStreamReader::Sentence& sentence : sentences) {
        if (sentence.outcome != NmeaStreamReader::Sentence::Accepted) {
            // A rejected sentence is only logged; it is neither echoed nor decoded, and the next
            // one is still handled.
            for (const QString& line : NmeaStreamReader::rejectionLines(objectName(), sentence))
                debugLine(line);
            continue;
        }
        // The echo comes before the decoded fields and carries the checksum as it was received,
        // not one computed anew.
        emit outputPhrase(sentence.hasChecksum ? sentence.text + QLatin1Char('*') + sentence.received
                                               : sentence.text);
        parseMessage(sentence.text);
    }
    // Runs after the loop so that a VTG in the same block has already set its flags, and runs even
    // when the block completed no sentence.
    if (m_approximateVtg)
        publishEstimate();
}

// Matching the end of the name makes the talker prefix irrelevant: "GPGGA" and "GNGGA" both reach
// parseGGA(). A name without a route is ignored without a message, though read() has already
// echoed it.
void GpsDevice::parseMessage(const QString& message)
{
    using Decoder = void (GpsDevice::*)(const QStringList&);
    struct Route
    {
        const char* suffix;
        Decoder decoder;
    };
    // No suffix here is the ending of another, so the order of the rows does not matter. Keep that
    // true when adding one, because the first match wins.
    static const Route routes[] = {
        {"GGA", &GpsDevice::parseGGA},   {"HDT", &GpsDevice::parseHDT}, {"PNVGBLS", &GpsDevice::parsePNVGBLS},
        {"PNVGIMU", &GpsDevice::parsePNVGIMU}, {"VTG", &GpsDevice::parseVTG}, {"RMC", &GpsDevice::parseRMC},
        {"GBS", &GpsDevice::parseGBS},   {"KSXT", &GpsDevice::parseKSXT}, {"GST", &GpsDevice::parseGST},
    };
    // split() returns at least one element even for an empty text, so first() below has something
    // to refer to. Field 0 is the name and data starts at index 1, which is how the decoders
    // count.
    const QStringList fields = message.split(QLatin1Char(','));
    for (const Route& route : routes) {
        if (fields.first().endsWith(QLatin1String(route.suffix))) {
            (this->*route.decoder)(fields);
            return;
        }
    }
}

// Reads hhmmss by position. A field that is too short yields an empty piece, which does not
// convert, so no time is sent.
void GpsDevice::parseTime(const QString& field)
{
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!toInteger(field.mid(0, 2), hours) || !toInteger(field.mid(2, 2), minutes)
        || !toInteger(field.mid(4, 2), seconds))
        return;
    // The fraction may have any number of digits; the first three are the
    // milliseconds.
    int milliseconds = 0;
    // Index 6 must be the point and at least one digit has to follow; otherwise the milliseconds
    // stay 0.
    if (field.size() > 7 && field.at(6) == QLatin1Char('.')) {
        // Padding on the right keeps the place value: "123519.5" gives "500" and so 500 ms, not 5
        // ms, while "123519.12345" gives "123".
        const QString digits = (field.mid(7, 3) + QStringLiteral("00")).left(3);
        int value = 0;
        if (toInteger(digits, value) && value >= 0)
            milliseconds = value;
    }
    emit outputTime(QTime(hours, minutes, seconds, milliseconds));
}

// Publishes what the sentence holds and feeds the position path. The time goes out even when the
// rest is unusable; without a readable fix and both coordinates nothing more is sent. Later fields
// are optional, and each is guarded by the field count and its own conversion.
void GpsDevice::parseGGA(const QStringList& fields)
{
    const int count = fields.size();
    if (count >= 2)
        parseTime(fields.at(1));
    if (count < 7)
        return;
    // A fix of 0 is not a reason to stop: the position is still published, together with that 0,
    // and the receiver of the signal has to look at it.
    int fix = 0;
    if (!toInteger(fields.at(6), fix))
        return;
    // A hemisphere that is missing or unknown leaves the sign unknown, and a
    // position with a guessed sign is worse than none.
    double lat = 0;
    double lon = 0;
    const QString& north = fields.at(3);
    const QString& east = fields.at(5);
    // The hemisphere letter is tested together with the number, and both coordinates are settled
    // before any signal leaves, so a bad longitude cannot leave a lone latitude behind.
    if (!toCoordinate(fields.at(2), 2, lat) || (north != QLatin1String("N") && north != QLatin1String("S")))
        return;
    if (!toCoordinate(fields.at(4), 3, lon) || (east != QLatin1String("E") && east != QLatin1String("W")))
        return;
    if (north == QLatin1String("S"))
        lat = -lat;
    if (east == QLatin1String("W"))
        lon = -lon;

    double number = 0;
    int satellites = 0;
    if (count >= 8 && toInteger(fields.at(7), satellites))
        emit outputSatellitesCount(satellites);
    if (count >= 9 && toNumber(fields.at(8), number))
        emit outputHdop(number);
    if (count >= 12) {
        // An altitude that is not a number is not sent and does not replace
        // the last one, which later sentences carry on. A receiver without a
        // geoid model leaves the separation empty: it is not sent, and the
        // altitude is then taken as it stands.
        double altitude = 0;
        double separation = 0;
        // toNumber() leaves 0 in separation when that field is empty, so the sum below equals the
        // plain altitude. With 120.5 and 14.2 the ellipsoidal result is 134.7; in orthometric mode
        // it stays 120.5.
        const bool hasAltitude = toNumber(fields.at(9), altitude);
        if (toNumber(fields.at(11), separation))
            emit outputGeoidSeparation(separation);
        const double reported = m_useOrthometricAltitude ? altitude : altitude + separation;
        if (hasAltitude && std::isfinite(reported)) {
            m_lastAltitude = reported;
            emit outputAltitude(reported);
        }
    }
    // This has to come before the fix is published, because it may lower it. With the default
    // limit of 300 s, an age of 400 turns fix 4 into 1 and leaves 0 at 0.
    if (count >= 14 && toNumber(fields.at(13), number)) {
        // An old correction can only lower the fix, never raise an invalid one.
        if (number > m_correctionAgeTimeout)
            fix = std::min(fix, 1);
        emit outputCorrectionAge(number);
    }
    // These two signals carry the coordinates as received; only the combined output() below
    // carries the smoothed ones.
    emit outputLatitude(lat);
    emit outputLongitude(lon);
    emit outputFix(fix);

    const double smoothedLon = m_longitudeFilter.append(lon);
    const double smoothedLat = m_latitudeFilter.append(lat);
    // Until an altitude has been accepted in this run, the altitude sent here is 0.
    emit output(smoothedLat, smoothedLon, m_lastAltitude, fix);
    // The history takes the filters' values rather than the raw ones, so a jump that the median
    // removes does not show up as speed.
    if (m_approximateVtg)
        addApproximationPoint(m_latitudeFilter.value(), m_longitudeFilter.value());
}

// Adds the configured shift and folds the sum back into one turn. With a shift of 20, 350 becomes
// 370 and then 10; with a shift of -30, 0 becomes 330.
double GpsDevice::normalisedHeading(double heading) const
{
    // The result lies in [0, 360]; a whole turn above zero stays 360.
    double value = heading + m_headingShift;
    if (value > 360.0) {
        // A sum of 720 leaves remainder 0 and is written as 360, in line with a sum of exactly
        // 360, which does not enter this branch.
        value = std::fmod(value, 360.0);
        if (value == 0.0)
            value = 360.0;
    } else if (value < 0.0) {
        value = std::fmod(value, 360.0);
        // fmod() keeps the sign of its first argument: -30 stays -30 and becomes 330, while -360
        // gives a negative zero, which is replaced by plain 0.
        value = value < 0.0 ? value + 360.0 : 0.0;
    }
    return value;
}

// The heading is checked against 0 to 360 as the sensor sent it, before the shift is added.
void GpsDevice::parseHDT(const QStringList& fields)
{
    if (fields.size() < 3)
        return;
    double heading = 0;
    if (toNumber(fields.at(1), heading) && fields.at(2).toLower() == QLatin1String("t") && heading >= 0.0
        && heading <= 360.0)
        emit outputHeading(normalisedHeading(heading));
    else
        debugLine(QStringLiteral("Error: NMEA-HDT: wrong heading"));
}

// Fix, heading and pitch are sent in this order, and the first one that fails ends the sentence;
// what was sent before it stands.
void GpsDevice::parsePNVGBLS(const QStringList& fields)
{
    if (fields.size() < 9)
        return;
    // indexOf() returns -1 for an unknown letter and 0 for "N". Both end the sentence below, so
    // neither a fix nor angles are published for them. The length test comes first because at(0)
    // needs a character.
    const int fix = fields.at(8).size() == 1 ? baselineFixLetters.indexOf(fields.at(8).at(0)) : -1;
    if (fix <= 0)
        return;
    emit outputBaselineFix(fix);
    double heading = 0;
    if (!toNumber(fields.at(6), heading) || heading < 0.0 || heading > 360.0) {
        debugLine(QStringLiteral("Error: NMEA-PNVGBLS: wrong heading"));
        return;
    }
    emit outputBaselineHeading(normalisedHeading(heading));
    double pitch = 0;
    if (!toNumber(fields.at(7), pitch) || pitch < -180.0 || pitch > 180.0) {
        debugLine(QStringLiteral("Error: NMEA-PNVGBLS: wrong pitch"));
        return;
    }
    emit outputBaselinePitch(pitch);
}

// Takes roll, pitch and yaw from fields 2 to 4. A sentence with fewer than eight fields is dropped
// whole.
void GpsDevice::parsePNVGIMU(const QStringList& fields)
{
    if (fields.size() < 8)
        return;
    using Output = void (GpsDevice::*)(double);
    struct Angle
    {
        int field;
        Output signal;
        const char* error;
    };
    // The rows are also the order of sending. If pitch is bad, roll has already gone out and yaw
    // is skipped.
    static const Angle angles[] = {
        {2, &GpsDevice::outputRoll, "Error: NMEA-PNVGIMU: wrong roll"},
        {3, &GpsDevice::outputPitch, "Error: NMEA-PNVGIMU: wrong pitch"},
        {4, &GpsDevice::outputYaw, "Error: NMEA-PNVGIMU: wrong yaw"},
    };
    for (const Angle& angle : angles) {
        double value = 0;
        if (!toNumber(fields.at(angle.field), value) || value < -180.0 || value > 180.0) {
            debugLine(QString::fromLatin1(angle.error));
            return;
        }
        emit(this->*angle.signal)(value);
    }
}

// The course decides whether the sentence counts: if it is missing or outside 0 to 360, neither
// flag is set and the estimate goes on.
void GpsDevice::parseVTG(const QStringList& fields)
{
    if (fields.size() < 9)
        return;
    double course = 0;
    if (!toNumber(fields.at(1), course) || course < 0.0 || course > 360.0) {
        debugLine(QStringLiteral("Error: NMEA-VTG: wrong COG"));
        return;
    }
    // From here on publishEstimate() leaves the course to the receiver until initialise() clears
    // the flag.
    m_vtgCourseSeen = true;
    emit outputCourseOverGround(course);
    double speed = 0;
    if (toNumber(fields.at(5), speed))
        emit outputSpeedKnots(speed);
    // The receiver reports speed itself, even when this one field is empty.
    m_vtgSpeedSeen = true;
    if (toNumber(fields.at(7), speed))
        emit outputSpeedKmh(speed);
}

// The time is sent whatever the status says. Speed and course from here do not set the VTG flags,
// so they do not stop the estimate.
void GpsDevice::parseRMC(const QStringList& fields)
{
    if (fields.size() >= 2)
        parseTime(fields.at(1));
    // Status "V" marks speed and course as invalid.
    if (fields.size() < 11 || fields.at(2) != QLatin1String("A"))
        return;
    double value = 0;
    if (toNumber(fields.at(7), value))
        emit outputSpeedKnots(value);
    if (toNumber(fields.at(8), value))
        emit outputCourseOverGround(value);
}

// Shared by GBS and GST, which hold the same three errors at different positions. The horizontal
// accuracy needs both plane errors: 3 and 4 give 5, while 3 and an empty field give no accuracy at
// all.
void GpsDevice::emitErrors(const QString& latField, const QString& lonField, const QString& altField)
{
    // An error that is not given must not read as a perfect 0 m.
    double latError = 0;
    double lonError = 0;
    double altError = 0;
    const bool hasLat = toNumber(latField, latError);
    const bool hasLon = toNumber(lonField, lonError);
    if (hasLat)
        emit outputLatitudeError(latError);
    if (hasLon)
        emit outputLongitudeError(lonError);
    // The squares of two large errors overflow where their hypotenuse does not.
    const double accuracy = std::hypot(latError, lonError);
    if (hasLat && hasLon && std::isfinite(accuracy))
        emit outputHorizontalAccuracy(accuracy);
    if (toNumber(altField, altError))
        emit outputAltitudeError(altError);
}

void GpsDevice::parseGBS(const QStringList& fields)
{
    if (fields.size() >= 5)
        emitErrors(fields.at(2), fields.at(3), fields.at(4));
}

void GpsDevice::parseGST(const QStringList& fields)
{
    if (fields.size() >= 9)
        emitErrors(fields.at(6), fields.at(7), fields.at(8));
}

// Only the two satellite counts are taken, each on its own, and only from a sentence with at least
// 21 fields.
void GpsDevice::parseKSXT(const QStringList& fields)
{
    if (fields.size() < 21)
        return;
    int count = 0;
    if (toInteger(fields.at(12), count))
        emit outputAuxiliarySatellitesCount(count);
    if (toInteger(fields.at(13), count))
        emit outputSatellitesCount(count);
}

// New entries go to the back, so on a clock that only moves forward the front is the oldest, as
// approximateVTG() expects.
void GpsDevice::addApproximationPoint(double lat, double lon)
{
    m_history.push_back({lat, lon, currentTimeSeconds()});
    removeOldData();
}

void GpsDevice::removeOldData()
{
    const double now = currentTimeSeconds();
    const double window = m_approximationTime;
    // An entry exactly as old as the window stays: with 5 s at time 12, one from 7.0 is kept and
    // one from 6.5 goes. A negative window empties the history and thereby stops the estimate.
    m_history.erase(std::remove_if(m_history.begin(), m_history.end(),
                                   [now, window](const HistoryEntry& entry) {
                                       return std::fabs(now - entry.time) > window;
                                   }),
                    m_history.end());
}

// Compares the oldest and newest position only; those between them have no influence. The three
// results are written together at the end, so they are untouched when it returns false.
bool GpsDevice::approximateVTG(double& course, double& speedKmh, double& speedKnots) const
{
    if (m_history.size() < 2)
        return false;
    const HistoryEntry& first = m_history.front();
    const HistoryEntry& last = m_history.back();
    const double elapsed = last.time - first.time;
    // Two positions from the same instant give no speed.
    if (!(elapsed > 0.0))
        return false;
    const double phi1 = first.lat * degreesToRadians;
    const double phi2 = last.lat * degreesToRadians;
    const double deltaPhi = phi2 - phi1;
    const double deltaLambda = (last.lon - first.lon) * degreesToRadians;
    // Haversine formula, which stays accurate for the very small angles between neighbouring
    // positions. A latitude change of 0.001 degrees is about 111.2 m; over 5 s that makes 22.2
    // m/s, 80.1 km/h and 43.2 knots.
    const double a = std::pow(std::sin(deltaPhi / 2), 2)
        + std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(deltaLambda / 2), 2);
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    const double distance = earthRadius * c;
    const double kmh = distance / elapsed * msToKmh;
    // atan2() gives -180 to 180, and adding 360 makes it positive. East is 90 + 360 = 450 and
    // folds to 90, west is 270, and due north comes out as 360 rather than 0.
    double bearing = std::atan2(std::sin(deltaLambda) * std::cos(phi2),
                                std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(deltaLambda))
            * radiansToDegrees
        + 360.0;
    if (bearing > 360.0)
        bearing = std::fmod(bearing, 360.0) == 0.0 ? 360.0 : std::fmod(bearing, 360.0);
    // Rounding or odd coordinates can yield NaN or infinity here; no estimate is better than one
    // of those.
    if (!std::isfinite(kmh) || !std::isfinite(bearing))
        return false;
    course = bearing;
    speedKmh = kmh;
    speedKnots = kmh * kmhToKnots;
    return true;
}

// Sends the estimate for whatever the receiver has not reported through VTG.
void GpsDevice::publishEstimate()
{
    // Positions that have grown too old must not keep an estimate alive.
    removeOldData();
    double course = -1.0;
    double speedKmh = -1.0;
    double speedKnots = -1.0;
    if (!approximateVTG(course, speedKmh, speedKnots))
        return;
    if (!m_vtgCourseSeen)
        emit outputCourseOverGround(course);
    if (!m_vtgSpeedSeen) {
        emit outputSpeedKmh(speedKmh);
        emit outputSpeedKnots(speedKnots);
    }
}
