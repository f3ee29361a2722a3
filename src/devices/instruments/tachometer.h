#pragma once

#include "model/basedevice.h"
#include "model/devicecategories.h"
#include "quarn_export.h"

#include <QtGlobal>

#include <functional>

/// Turns a running pulse count into pulses per output period, timed by a
/// monotonic clock between successive counts.
class QUARN_EXPORT TachometerDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(TachometerDevice)
public:
    /// Milliseconds on a monotonic clock; only differences matter.
    using Clock = std::function<qint64()>;

    TachometerDevice();
    ~TachometerDevice() override;

    bool initialise() override;

    /// Replaces the clock, so that a caller can set the interval between inputs.
    void setClock(Clock clock);

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySensors); }

public slots:
    /// The total count so far.
    void input(double value);

signals:
    void output(double value);

private:
    void startMeasurement(double count);

    Clock m_clock;
    int m_outputPeriod = 60000;
    bool m_hasLast = false;
    double m_lastCount = 0;
    qint64 m_lastTime = 0;
};
