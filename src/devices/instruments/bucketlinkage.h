#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// The bucket angle of a machine from its arm and linkage angles, through a
/// four-link linkage of one of three geometries, and the calibration of the
/// linkage angle's offset from a known bucket angle.
class QUARN_EXPORT BucketLinkage : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(BucketLinkage)
public:
    BucketLinkage();
    ~BucketLinkage() override;

    bool initialise() override;

    /// Emits the bucket angle once a fresh arm and a fresh linkage angle are in.
    Q_INVOKABLE void calculateBucketAngle();
    /// The shift for which the last arm and linkage angles give this bucket
    /// angle, in degrees; NaN when none does or no angles have arrived.
    Q_INVOKABLE double calibrate(double bucketDeg);

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringLiteral("weight")); }

public slots:
    void armAngle(double value);
    void linkageAngle(double value);
    void A(double v);
    void B(double v);
    void C(double v);
    void D(double v);
    /// In degrees.
    void E(double v);

signals:
    void output(double output);

private:
    /// The bucket angle in radians for an arm and a shifted linkage angle in
    /// degrees; NaN when the linkage cannot close.
    double bucketRadians(double armDeg, double linkageDeg) const;
    double closedFormShift(double bucketDeg) const;
    double solvedShift(double bucketDeg) const;

    double m_a = 0.5;
    double m_b = 0.69;
    double m_c = 0.64;
    double m_d = 0.5;
    double m_e = 0;
    double m_shift = 0;
    double m_arm = 0;
    double m_linkage = 0;
    bool m_armReceived = false;
    bool m_linkageReceived = false;
    bool m_armKnown = false;
    bool m_linkageKnown = false;
    int m_axisType = -1;
};
