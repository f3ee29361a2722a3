#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Splits complex samples into their real and imaginary components, magnitude
/// and phase angle in degrees, emitted in that order.
class QUARN_EXPORT ComplexDecompose : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ComplexDecompose)
public:
    ComplexDecompose();
    ~ComplexDecompose() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

public slots:
    /// Has no settings to wait for, so it decomposes before initialisation too.
    void input(ComplexVec input);

signals:
    void real(DoubleVec output);
    void imaginary(DoubleVec output);
    void amplitude(DoubleVec output);
    void angleDeg(DoubleVec output);
};
