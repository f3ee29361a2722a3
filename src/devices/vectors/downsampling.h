#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Shortens a vector by an integer ratio: each block of "ratio" samples
/// becomes its mean; samples that do not fill a last block are dropped.
class QUARN_EXPORT DownSampling : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(DownSampling)
public:
    DownSampling();
    ~DownSampling() override;

    /// Fails for a ratio below 1.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

public slots:
    /// Reduces only while the device is initialised.
    void input(DoubleVec input);

signals:
    void output(DoubleVec output);

private:
    int m_ratio = 10;
};
