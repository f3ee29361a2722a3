#pragma once

#include "bases/constantdevicebase.h"
#include "quarn_export.h"

#include <random>

/// One random number, uniform or normal, each time the base fires.
class QUARN_EXPORT RandomDevice : public ConstantDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(RandomDevice)
public:
    RandomDevice();
    ~RandomDevice() override;

    bool initialise() override;
    void fireOutput() override;

    double getUniformRandomValue();
    double getNormalRandomValue();

    /// Restarts the device's sequence from a known seed.
    void seedEngine(quint32 seed);

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

    /// Whether the process-wide sequence that seeds the devices has been
    /// seeded from the clock.
    static bool isSeeded;

signals:
    void output(double value);

private:
    // A double in [0, 1) from two successive engine outputs.
    double canonical();

    double m_minimum = 0;
    double m_maximum = 100;
    double m_mean = 50;
    double m_deviation = 15;
    QString m_distribution;
    std::mt19937 m_engine;
};
