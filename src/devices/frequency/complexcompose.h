#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Turns real samples into complex ones whose imaginary component is 0.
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
    /// Has no settings to wait for, so it composes before initialisation too.
    void input(DoubleVec input);

signals:
    void output(ComplexVec output);
};
