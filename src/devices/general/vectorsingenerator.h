#pragma once

#include "bases/sizelimits.h"
#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// A vector of sine samples computed at initialisation and emitted on request.
class QUARN_EXPORT VectorSinGenerator : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(VectorSinGenerator)
public:
    VectorSinGenerator();
    ~VectorSinGenerator() override;

    bool initialise() override;
    void postInitialisation() override;

    /// The most samples one vector may hold.
    static constexpr qint64 maximumSampleCount = maxElementCount;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryArray); }

signals:
    void output(DoubleVec output);

public slots:
    void update();

private:
    DoubleVec m_samples;
};
