/*
 * Declares a device that takes raw bytes in read() and answers with one signal per decoded value.
 * The private parsers work on a sentence already split at its commas and share the filters, the
 * last altitude and the VTG flags. Position history and estimate form a second path beside them,
 * fed by GGA and published at the end of read(). The parameter members are copies that
 * initialise() refreshes.
 */
#pragma once

#include "bases/medianfilter.h"
#include "devices/navigation/nmeastreamreader.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QTime>

#include <deque>

/// Receiver of a GNSS or attitude sensor speaking NMEA 0183: cuts sentences
/// out of the byte stream, checks them and publishes their fields, with an
/// estimate of course and speed from the positions when no VTG comes.
class QUARN_EXPORT GpsDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(GpsDevice)
public:
    GpsDevice();
    ~GpsDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

signals:
    // The sentence as text, sent before any value decoded from it.
    void outputPhrase(QString phrase);
    // Smoothed position with the last accepted altitude; outputLatitude() and outputLongitude()
    // carry the unsmoothed values.
    void output(double lat, double lon, double alt, int fix);
    void outputHeading(double heading);
    void outputPitch(double pitch);
    void outputRoll(double roll);
    void outputYaw(double yaw);
    void outputBaselineHeading(double heading);
    void outputBaselinePitch(double pitch);
    // Comes from VTG, RMC or the estimate, and the signal does not tell which. The same holds for
    // the speed in knots.
    void outputCourseOverGround(double cog);
    void outputSpeedKnots(double speed);
    void outputSpeedKmh(double speed);
    void outputLatitude(double lat);
    void outputLongitude(double lon);
    void outputAltitude(double alt);
    // The value after a possible downgrade for an old correction, the same as in output().
    void outputFix(int fix);
    void outputBaselineFix(int fix);
    void outputLatitudeError(double error);
    void outputLongitudeError(double error);
    void outputAltitudeError(double error);
    void outputSatellitesCount(int count);
    void outputAuxiliarySatellitesCount(int count);
    void outputHorizontalAccuracy(double accuracy);
    void outputTime(QTime time);
    void outputCorrectionAge(double seconds);
    void outputHdop(double hdop);
    void outputGeoidSeparation(double sep);

public slots:
    void read(QByteArray data);

protected:
    /// Seconds on a clock that nobody can set; the position history is
    /// stamped with it.
    virtual double currentTimeSeconds() const;

private:
    // One smoothed position in degrees with its time in seconds from currentTimeSeconds().
    struct HistoryEntry
    {
        double lat;
        double lon;
        double time;
    };

    void parseMessage(const QString& message);
    void parseGGA(const QStringList& fields);
    void parseHDT(const QStringList& fields);
    void parsePNVGBLS(const QStringList& fields);
    void parsePNVGIMU(const QStringList& fields);
    void parseVTG(const QStringList& fields);
    void parseRMC(const QStringList& fields);
    void parseGBS(const QStringList& fields);
    void parseKSXT(const QStringList& fields);
    void parseGST(const QStringList& fields);
    void parseTime(const QString& field);
    void emitErrors(const QString& latField, const QString& lonField, const QString& altField);
    // Expects a finite heading; the shift is known to be finite after a successful initialise().
    double normalisedHeading(double heading) const;

    void addApproximationPoint(double lat, double lon);
    void removeOldData();
    // Returns false when there are fewer than two positions or no time between them.
    bool approximateVTG(double& course, double& speedKmh, double& speedKnots) const;
    void publishEstimate();

    NmeaStreamReader m_reader;
    MedianFilter m_latitudeFilter;
    MedianFilter m_longitudeFilter;
    // Ordered by time, oldest first, and trimmed both on adding a point and before each estimate.
    std::deque<HistoryEntry> m_history;
    // Kept across sentences, so a GGA without a usable altitude repeats the previous one in
    // output().
    double m_lastAltitude = 0;
    // Set by a VTG with a valid course, cleared by initialise().
    bool m_vtgCourseSeen = false;
    bool m_vtgSpeedSeen = false;
    // The initial values from here on match the defaults declared in the constructor.
    bool m_checkCrc = true;
    bool m_approximateVtg = true;
    int m_approximationTime = 5;
    double m_headingShift = 0;
    double m_correctionAgeTimeout = 300;
    bool m_useOrthometricAltitude = false;
};
