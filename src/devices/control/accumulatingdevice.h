#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// A running total of its inputs, held within optional limits.
class QUARN_EXPORT AccumulatingDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(AccumulatingDevice)
public:
    AccumulatingDevice();
    ~AccumulatingDevice() override;

    bool initialise() override;

public slots:
    void input(double value);
    /// Sets the total within the limits, in any state; emits nothing.
    void setCurrentValue(double value);
    /// Sets the total to 0 without the limits, in any state; emits nothing.
    void reset();

signals:
    void output(double value);

private:
    void limitSum();

    bool m_hasMinimum = false;
    bool m_hasMaximum = false;
    double m_sum = 0;
    double m_minimum = 0;
    double m_maximum = 0;
};
