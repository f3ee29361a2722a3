#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Emits the inverse transform, scaled by 1/N, of a vector of complex bins
/// padded with zeros to a power of two N.
class QUARN_EXPORT IFFTDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(IFFTDevice)
public:
    IFFTDevice();
    ~IFFTDevice() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryFilters, categoryDataProcessing}); }

public slots:
    /// Has no settings to wait for, so it transforms before initialisation too.
    void input(ComplexVec input);

signals:
    void output(ComplexVec output);
};
