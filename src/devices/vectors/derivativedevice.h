#pragma once

#include "bases/vectorprocessmethodbase.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Differences vectors: element by element along the index ("by element"),
/// or against a stored reference vector ("by vector"); optionally as angles
/// in degrees folded into -90..90.
class QUARN_EXPORT DerivativeDevice : public VectorProcessMethodBase
{
    Q_OBJECT
    Q_DISABLE_COPY(DerivativeDevice)
public:
    DerivativeDevice();
    ~DerivativeDevice() override;

    /// Keeps the reference vector.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryArray, categoryDataProcessing}); }

public slots:
    /// Differences only while the device is initialised. In "by vector"
    /// mode a vector of another length than the reference becomes the
    /// reference and nothing is emitted.
    void input(DoubleVec input);

signals:
    void output(DoubleVec output);

private:
    double fold(double difference) const;

    bool m_angleInput = false;
    DoubleVec m_reference;
};
