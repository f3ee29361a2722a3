#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

/// Moves the spectrum of a vector of complex samples by a fixed frequency;
/// the phase starts at 0 for the first sample of every vector.
class QUARN_EXPORT ShiftFrequency : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ShiftFrequency)
public:
    ShiftFrequency();
    ~ShiftFrequency() override;

    /// Fails for a sampling frequency of 0 or below, which would make every
    /// sample not a number.
    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(QStringList{categoryAlgorithms, categoryFilters}); }

public slots:
    /// Drops input while not initialised: the sampling frequency sets the
    /// phase step.
    void input(ComplexVec data);

signals:
    void output(ComplexVec value);

private:
    double m_samplingFrequency = 48000.0;
    double m_shift = 1000.0;
};
