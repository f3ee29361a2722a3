#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Send on change: passes a value on only when it has moved further from
/// the value passed last than the relative threshold of their mean.
class QUARN_EXPORT SmoothingDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SmoothingDevice)
public:
    SmoothingDevice();
    ~SmoothingDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilters); }

public slots:
    /// Works in any state once the device has been initialised once.
    void input(double value);

signals:
    void output(double value);

private:
    double m_threshold = 0;
    double m_lastEmitted = 0;
    bool m_hasLastEmitted = false;
    // Before the first initialisation the threshold has never been read.
    bool m_configured = false;
};
