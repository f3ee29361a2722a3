#pragma once

#include "bases/vectorprocessmethodbase.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// First-order recursive smoothing, y = x·(1 − k) + y_prev·k with k from
/// "oldCoeff"; a NaN or infinite input is passed on and restarts the filter.
class QUARN_EXPORT ExponentialFilterDevice : public VectorProcessMethodBase
{
    Q_OBJECT
    Q_DISABLE_COPY(ExponentialFilterDevice)
public:
    ExponentialFilterDevice();
    ~ExponentialFilterDevice() override;

    /// Takes the new coefficient; the filter state carries on.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilters); }

signals:
    void output(double value);
    void output(DoubleVec value);

public slots:
    void input(double value);
    void input(DoubleVec value);

private:
    double m_coefficient = 0;
    bool m_started = false;
    double m_previous = 0;
    // The last output of "by vector" mode, one element per channel.
    DoubleVec m_channels;
};
