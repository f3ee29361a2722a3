#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// One sine value per input time: amplitude × sin(2π × frequency × time) + offset.
class QUARN_EXPORT SinGenerator : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SinGenerator)
public:
    SinGenerator();
    ~SinGenerator() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDebug); }

signals:
    void output(double value);

public slots:
    /// The time in seconds.
    void update(double time);

private:
    double m_amplitude = 1;
    double m_offset = 0;
    double m_frequency = 1000;
};
