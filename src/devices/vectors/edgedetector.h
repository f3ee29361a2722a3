#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Emits the indices of the first upward and the first downward crossing of
/// a level in a vector, scanning from its start or from its end, optionally
/// after scaling the vector to a largest magnitude of 1.
class QUARN_EXPORT EdgeDetector : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(EdgeDetector)
public:
    EdgeDetector();
    ~EdgeDetector() override;

    /// Reads the scan order ignoring letter case, as the option check does.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

public slots:
    /// Scans only while the device is initialised.
    void input(DoubleVec data);

signals:
    void LowToHighIndex(int value);
    void HighToLowIndex(int value);

private:
    bool m_normalise = false;
    double m_level = 0.6;
    bool m_fromStart = true;
};
