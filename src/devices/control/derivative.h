#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QElapsedTimer>

#include <memory>

/// The rate of change of its input per second, timed by a monotonic clock
/// between calculations, on every input or on update().
class QUARN_EXPORT Derivative : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Derivative)
public:
    Derivative();
    ~Derivative() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryMaths); }

public slots:
    /// Stores the value in any state; calculates when initialised and not
    /// waiting for update().
    void input(double value);
    void update();

signals:
    void output(double value);

private:
    void calcOutput();

    bool m_hasInput = false;
    double m_currentValue = 0;
    bool m_hasPrevious = false;
    double m_previousValue = 0;
    std::unique_ptr<QElapsedTimer> m_clock;
    bool m_updateOnSignal = false;
};
