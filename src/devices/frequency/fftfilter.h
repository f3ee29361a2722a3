#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <complex>
#include <vector>

/// Keeps (band pass) or removes (band stop) a band of frequencies of a
/// vector of real samples and emits the analytic signal of the result: the
/// filtered samples as the real components, their Hilbert transform as the
/// imaginary ones.
class QUARN_EXPORT FFTFilter : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(FFTFilter)
public:
    FFTFilter();
    ~FFTFilter() override;

    /// Fails for a sampling frequency of 0 or below, which leaves the bins of
    /// the band undefined.
    bool initialise() override;

    /// Weights the spectrum in place: kept positive-frequency bins are
    /// doubled, the constant and the half-rate bin keep their value when
    /// kept, every other bin becomes 0.
    void applyFilter(std::vector<std::complex<double>>& spectrum) const;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilters); }

public slots:
    /// Drops input until an initialisation has read a valid band: without
    /// one the bins to keep are unknown.
    void input(DoubleVec input);

signals:
    void output(ComplexVec output);

private:
    bool isKept(long bin, long startBin, long endBin) const;

    bool m_bandRead = false;
    int m_samplingFrequency = 48000;
    int m_startFrequency = 900;
    int m_endFrequency = 1100;
    bool m_bandStop = false;
};
