#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Emits the value-weighted mean index of a vector.
class QUARN_EXPORT CenterOfGravity : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(CenterOfGravity)
public:
    CenterOfGravity();
    ~CenterOfGravity() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryArray, categoryAlgorithms}); }

public slots:
    /// Measures in every state; a vector whose samples sum to 0 (or an empty
    /// one) has no centre and emits nothing.
    void input(DoubleVec data);

signals:
    void output(double value);
};
