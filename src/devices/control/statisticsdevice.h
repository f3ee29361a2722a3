#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Mean, count and sample standard deviation of every finite input since
/// the last clear, on every input or on update().
class QUARN_EXPORT StatisticsDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(StatisticsDevice)
public:
    StatisticsDevice();
    ~StatisticsDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

public slots:
    void input(double value);
    void update();
    /// Forgets every sample, in any state; emits nothing.
    void clear();

signals:
    void average(double value);
    void deviation(double value);
    void count(int value);

private:
    void calcValues();

    bool m_updateOnSignal = false;
    // Running figures in extended precision instead of the samples
    // themselves: memory and the cost of an emission stay flat however long
    // the device runs, and Welford's update avoids the cancellation of a
    // plain sum of squares.
    qint64 m_count = 0;
    long double m_mean = 0;
    long double m_squaredDeviationSum = 0;
};
