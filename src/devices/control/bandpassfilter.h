#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// One fixed second-order recursive section,
/// y[n] = x[n] - x[n-2] - cos(2π·fpass/fd)·y[n-1] - y[n-2].
class QUARN_EXPORT BandPassFilter : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(BandPassFilter)
public:
    BandPassFilter();
    ~BandPassFilter() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilters); }

public slots:
    /// Works in any state once the device has been initialised once.
    void input(double value);

signals:
    void output(double value);

private:
    void clearHistory();

    double m_b0 = 1.0;
    double m_b1 = 0.0;
    double m_b2 = -1.0;
    double m_a1 = 0.0;
    double m_a2 = 1.0;
    double m_x1 = 0.0;
    double m_x2 = 0.0;
    double m_y1 = 0.0;
    double m_y2 = 0.0;
    // Before the first initialisation the coefficient has never been set.
    bool m_configured = false;
};
