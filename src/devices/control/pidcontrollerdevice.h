#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// A discrete PID controller: input() stores the control error, and every
/// update() with a time value computes one output over the interval since
/// the previous update, in the caller's time base.
class QUARN_EXPORT PidControllerDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(PidControllerDevice)
public:
    PidControllerDevice();
    ~PidControllerDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

public slots:
    /// Stores the error in any state; emits nothing.
    void input(double errorValue);
    void update(double time);

signals:
    void output(double output);

private:
    double m_error = 0.0;
    double m_previousError = 0.0;
    double m_integral = 0.0;
    double m_lastTime = 0.0;
    double m_kp = 1.0;
    double m_ki = 0.0;
    double m_kd = 0.0;
    bool m_firstUpdate = false;
};
