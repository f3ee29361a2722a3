#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Emits the unscaled forward transform of a vector of real samples, padded
/// with zeros to a power of two.
class QUARN_EXPORT FFTDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(FFTDevice)
public:
    FFTDevice();
    ~FFTDevice() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryFilters, categoryDataProcessing}); }

public slots:
    /// Has no settings to wait for, so it transforms before initialisation too.
    void input(DoubleVec input);

signals:
    void output(ComplexVec output);
};
