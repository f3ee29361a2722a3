#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Estimates the frequency of an oscillating signal from the mean distance
/// between its zero crossings.
class QUARN_EXPORT DetectFrequency : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(DetectFrequency)
public:
    DetectFrequency();
    ~DetectFrequency() override;

    /// Fails for a sampling frequency of 0 or below.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

public slots:
    /// Drops input while not initialised: the sampling frequency scales the
    /// result.
    void input(DoubleVec data);

signals:
    void output(double value);

private:
    double m_samplingFrequency = 48000.0;
};
