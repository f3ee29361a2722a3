#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Emits the index and the value of the largest element of a vector.
class QUARN_EXPORT PeakDetector : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(PeakDetector)
public:
    PeakDetector();
    ~PeakDetector() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

public slots:
    /// Measures in every state; the first of several equal maxima counts,
    /// not-a-number elements do not, and a vector without a number emits
    /// nothing.
    void input(DoubleVec data);

signals:
    void position(double value);
    void amplitude(double value);
};
