#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// Writes GGA, HDT, RMC and the PFEC and PTPSR attitude sentences from the
/// values on its inputs, for equipment that expects a GNSS receiver.
class QUARN_EXPORT NmeaGenerator : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(NmeaGenerator)
public:
    NmeaGenerator();
    ~NmeaGenerator() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

signals:
    void output(QString phrase);
    void output(QByteArray phrase);

public slots:
    void inputLongitude(double value);
    void inputLatitude(double value);
    void inputHeight(double value);
    void inputHeading(double value);
    void inputPitch(double value);
    void inputRoll(double value);
    void inputFixQuality(int value);
    void inputBaselineFix(int value);

private:
    struct Value
    {
        double value = 0;
        bool received = false;
    };

    /// Takes one half of a position; true once both halves of a new position
    /// are in.
    bool takeCoordinate(Value& half, Value& otherHalf, double value);
    void sendGGA();
    void sendHDT();
    void sendPFEC();
    void sendPTPSR();
    void sendRMC();
    void send(const QString& phrase);

    // The last complete position, and halves of a new one still waiting for
    // their partner.
    Value m_latitude;
    Value m_longitude;
    Value m_pendingLatitude;
    Value m_pendingLongitude;
    Value m_height;
    Value m_heading;
    Value m_pitch;
    Value m_roll;
    int m_fixQuality = 0;
    bool m_fixQualityReceived = false;
    int m_baselineFix = 0;
    bool m_baselineFixReceived = false;
    bool m_gga = false;
    bool m_hdt = false;
    bool m_pfec = false;
    bool m_ptpsr = false;
    bool m_rmc = false;
};
