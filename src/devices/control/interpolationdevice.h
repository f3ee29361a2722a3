#pragma once

#include "devices/general/scheduledtimer.h"
#include "model/basedevice.h"
#include "quarn_export.h"

#include <QElapsedTimer>

#include <memory>

/// Turns a slow stream into a fast one: on its own timer it ramps linearly,
/// by measured elapsed time, from the previous input to the latest one and
/// ends each ramp on the latest input exactly.
class QUARN_EXPORT InterpolationDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(InterpolationDevice)
public:
    InterpolationDevice();
    ~InterpolationDevice() override;

    bool initialise() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryDataProcessing); }

public slots:
    void input(double value);
    void timerExpired();

signals:
    void output(double value);

private:
    std::unique_ptr<ScheduledTimer> m_timer;
    // Monotonic, so that a ramp does not jump when the time of day does.
    QElapsedTimer m_lastTime;
    qint32 m_inputPeriod = 0;
    qint32 m_outputPeriod = 0;
    qint32 m_stepCounter = 0;
    qint32 m_steps = 0;
    double m_previous = 0.0;
    double m_last = 0.0;
    double m_current = 0.0;
};
