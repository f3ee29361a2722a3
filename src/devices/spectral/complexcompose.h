#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Turns real samples into complex ones with imaginary part 0.
class QUARN_EXPORT ComplexCompose : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ComplexCompose)
public:
    ComplexCompose();
    ~ComplexCompose() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

public slots:
    /// Composes whether or not the device is initialised.
    void input(DoubleVec input);

signals:
    void output(ComplexVec output);
};
