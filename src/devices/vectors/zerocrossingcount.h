#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Emits the number of sign changes along a vector.
class QUARN_EXPORT ZeroCrossingCount : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ZeroCrossingCount)
public:
    ZeroCrossingCount();
    ~ZeroCrossingCount() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryAlgorithms); }

    /// Sign changes between the non-zero samples: a run of zeros between
    /// samples of opposite sign is one crossing, between samples of one
    /// sign none; a not-a-number sample ends the run it is in.
    static int countCrossings(const DoubleVec& data);

public slots:
    /// Counts in every state; emits the integer count, then the same as a
    /// double.
    void input(DoubleVec data);

signals:
    void output(double value);
    void output(int value);
};
