#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Emits the width, in samples, of the first pulse of a vector above a
/// level, its edges placed between samples by linear interpolation.
class QUARN_EXPORT PulseWidth : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(PulseWidth)
public:
    PulseWidth();
    ~PulseWidth() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryArray, categoryAlgorithms}); }

public slots:
    /// Measures in every state, with the default level until an
    /// initialisation has read the parameter.
    void input(DoubleVec data);

signals:
    void output(double value);

private:
    double m_level = 0.707;
};
