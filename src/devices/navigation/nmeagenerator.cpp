/*
 * Collects navigation values from separate inputs and writes NMEA sentences from them. An input
 * checks its value, stores it with a received mark and then calls the senders of the sentences
 * that depend on it. A sender stays silent unless its sentence is switched on and the values it
 * requires have arrived. Latitude and longitude take a detour through a pending pair, so that only
 * complete positions are used. NmeaHelper does the formatting, and send() emits the finished
 * phrase as text and as bytes.
 */
#include "devices/navigation/nmeagenerator.h"

#include "devices/navigation/nmeahelper.h"

#include <QDebug>

#include <cmath>
#include <limits>

namespace {

// These serve as parameter names, used both when declaring the switches and when reading them.
const QString ggaKey = QStringLiteral("GGA");
const QString hdtKey = QStringLiteral("HDT");
const QString pfecKey = QStringLiteral("PFEC");
const QString ptpsrKey = QStringLiteral("PTPSR");
const QString rmcKey = QStringLiteral("RMC");

// Performs no check of its own; the inputs have already refused NaN and infinity by the time a
// value gets here.
QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// A field written from NaN or infinity reads as "nan" or "inf", which no
// receiver of NMEA takes for a number; such a value is refused.
bool finiteOrRefused(const QString& device, const char* what, double value)
{
    if (std::isfinite(value))
        return true;
    qDebug().noquote() << device + QStringLiteral(": ") + QLatin1String(what) + QStringLiteral(" not finite ignored: ")
            + QString::number(value);
    return false;
}

} // namespace

NmeaGenerator::NmeaGenerator()
{
    // Every sentence is off by default, so a new device writes nothing until a parameter is set.
    for (const QString& key : {ggaKey, hdtKey, pfecKey, ptpsrKey, rmcKey})
        addParam(key, QStringLiteral("false"), QStringList());
}

NmeaGenerator::~NmeaGenerator() = default;

// Clears the marks of the values listed below, pending halves included, so that a position or
// attitude from an earlier run is not sent as a current one. The switches are read here, and a
// change to them takes effect with the next call.
bool NmeaGenerator::initialise()
{
    for (Value* value : {&m_longitude, &m_latitude, &m_pendingLatitude, &m_pendingLongitude, &m_height, &m_heading,
                         &m_pitch, &m_roll})
        value->received = false;
    m_gga = *getParam(ggaKey);
    m_hdt = *getParam(hdtKey);
    m_pfec = *getParam(pfecKey);
    m_ptpsr = *getParam(ptpsrKey);
    m_rmc = *getParam(rmcKey);
    return true;
}

// half and otherHalf refer to the two pending members, in the order that suits the caller.
// Latitude 10 alone returns false; longitude 20 then completes the pair and returns true. If
// latitude 11 arrives before the longitude, it replaces the 10.
bool NmeaGenerator::takeCoordinate(Value& half, Value& otherHalf, double value)
{
    half = {value, true};
    if (!otherHalf.received)
        return false;
    // Both halves of one position are in: only now does it replace the old
    // one, so no sentence mixes a new latitude with an old longitude.
    m_latitude = m_pendingLatitude;
    m_longitude = m_pendingLongitude;
    // Both marks are cleared so that the next position again needs two fresh halves; otherwise a
    // new latitude would pair with the longitude just used.
    m_pendingLatitude.received = false;
    m_pendingLongitude.received = false;
    return true;
}

// A refused value leaves the pending half as it was, so a latitude already waiting keeps waiting
// for the next good longitude.
void NmeaGenerator::inputLongitude(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 180.0) {
        qDebug().noquote() << objectName() + QStringLiteral(": longitude out of range ignored: ")
                + QString::number(value);
        return;
    }
    if (!takeCoordinate(m_pendingLongitude, m_pendingLatitude, value))
        return;
    // Whichever half arrives second triggers the sentences, so the order of the two inputs is free
    // and a position is sent once.
    sendGGA();
    sendRMC();
}

void NmeaGenerator::inputLatitude(double value)
{
    if (!std::isfinite(value) || std::fabs(value) > 90.0) {
        qDebug().noquote() << objectName() + QStringLiteral(": latitude out of range ignored: ")
                + QString::number(value);
        return;
    }
    if (!takeCoordinate(m_pendingLatitude, m_pendingLongitude, value))
        return;
    sendGGA();
    sendRMC();
}

// Each new height sends GGA again with the last complete position.
void NmeaGenerator::inputHeight(double value)
{
    if (!finiteOrRefused(objectName(), "height", value))
        return;
    m_height = {value, true};
    sendGGA();
}

void NmeaGenerator::inputHeading(double value)
{
    if (!finiteOrRefused(objectName(), "heading", value))
        return;
    m_heading = {value, true};
    sendHDT();
    sendPFEC();
    sendPTPSR();
    sendRMC();
}

void NmeaGenerator::inputPitch(double value)
{
    if (!finiteOrRefused(objectName(), "pitch", value))
        return;
    m_pitch = {value, true};
    sendPFEC();
    sendPTPSR();
}

void NmeaGenerator::inputRoll(double value)
{
    if (!finiteOrRefused(objectName(), "roll", value))
        return;
    m_roll = {value, true};
    sendPFEC();
    sendPTPSR();
}

// Any number is taken and written into GGA as it stands; the range is not checked here, unlike for
// the baseline fix.
void NmeaGenerator::inputFixQuality(int value)
{
    m_fixQuality = value;
    m_fixQualityReceived = true;
    sendGGA();
}

void NmeaGenerator::inputBaselineFix(int value)
{
    // The fix is written as one of six letters; anything else has none.
    if (value < 0 || value > 5) {
        qDebug().noquote() << objectName() + QStringLiteral(": baseline fix out of range ignored: ")
                + QString::number(value);
        return;
    }
    m_baselineFix = value;
    m_baselineFixReceived = true;
    sendPTPSR();
}

// The phrase already ends in CR and LF from constructPhrase(), so nothing is added here. The text
// form goes out before the bytes.
void NmeaGenerator::send(const QString& phrase)
{
    emit output(phrase);
    emit output(phrase.toLatin1());
}

// All four values must have arrived at least once; after that, a change of any of them repeats the
// sentence with the latest of the others.
void NmeaGenerator::sendGGA()
{
    if (m_gga && m_latitude.received && m_longitude.received && m_height.received && m_fixQualityReceived)
        send(NmeaHelper::generateGGA(m_latitude.value, m_longitude.value, m_height.value, m_fixQuality));
}

void NmeaGenerator::sendHDT()
{
    if (m_hdt && m_heading.received)
        send(NmeaHelper::constructPhrase(QStringLiteral("GPHDT,") + fixed(m_heading.value, 1) + QStringLiteral(",T")));
}

// Pitch and roll are required, the heading is not: its field stays empty until one has come.
void NmeaGenerator::sendPFEC()
{
    if (!m_pfec || !m_pitch.received || !m_roll.received)
        return;
    // A heading of exactly -1 stands for "none" and also leaves the field empty, the same
    // convention that generatePTPSR() follows.
    const QString heading = m_heading.received && m_heading.value != -1.0 ? fixed(m_heading.value, 1) : QString();
    send(NmeaHelper::constructPhrase(QStringLiteral("PFEC,GPatt,") + heading + QLatin1Char(',')
                                     + fixed(m_pitch.value, 2) + QLatin1Char(',') + fixed(m_roll.value, 2)
                                     + QLatin1Char('T')));
}

// Passes -1 for a heading that has not arrived, which the helper turns into an empty field. Pitch
// and baseline fix are required.
void NmeaGenerator::sendPTPSR()
{
    if (m_ptpsr && m_pitch.received && m_baselineFixReceived)
        send(NmeaHelper::generatePTPSR(m_heading.received ? m_heading.value : -1.0, m_pitch.value, m_baselineFix));
}

// The heading is written as the course. The invalid date makes the helper take the current UTC
// date, and the NaN speed becomes an empty field.
void NmeaGenerator::sendRMC()
{
    // No speed input exists, so the speed field stays empty.
    if (m_rmc && m_latitude.received && m_longitude.received && m_heading.received)
        send(NmeaHelper::generateRMC(m_latitude.value, m_longitude.value, std::numeric_limits<double>::quiet_NaN(),
                                     m_heading.value, QDate(), 0.0, true));
}
