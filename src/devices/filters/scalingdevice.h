#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Maps the range minIn..maxIn linearly onto minOut..maxOut and adds "shift";
/// nothing is clamped.
class QUARN_EXPORT ScalingDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ScalingDevice)
public:
    ScalingDevice();
    ~ScalingDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDataProcessing); }

signals:
    void output(double value);

public slots:
    void input(double value);

private:
    double m_maxIn = 1;
    double m_maxOut = 1;
    double m_minIn = 0;
    double m_minOut = 0;
    double m_gain = 1;
    double m_shift = 0;
};
