/*
 * Filters in the frequency domain: input() pads the samples to a power of two, transforms them
 * forward, lets applyFilter() weight the bins and transforms back. initialise() reads the band and
 * sets m_bandRead, without which input() drops its data. Clearing the negative frequencies is what
 * makes the emitted vector complex. Its length is that of the padded transform, so 1000 samples
 * come out as 1024 values.
 */
#include "devices/frequency/fftfilter.h"

#include "devices/frequency/simplefft.h"

#include <QDebug>

#include <cmath>

namespace {

const QString samplingKey = QStringLiteral("samplingFrequencyHz");
const QString startKey = QStringLiteral("startFrequencyHz");
const QString endKey = QStringLiteral("endFrequencyHz");
const QString filterTypeKey = QStringLiteral("filterType");
const QString bandPass = QStringLiteral("band pass");
const QString bandStop = QStringLiteral("band stop");

} // namespace

FFTFilter::FFTFilter()
{
    addParam(samplingKey, QStringLiteral("48000"), QStringList(), true);
    addParam(startKey, QStringLiteral("900"), QStringList(), true);
    addParam(endKey, QStringLiteral("1100"), QStringList(), true);
    addParam(filterTypeKey, bandPass, QStringList{bandPass, bandStop}, true);
}

FFTFilter::~FFTFilter() = default;

bool FFTFilter::initialise()
{
    const int sampling = *getParam(samplingKey);
    m_startFrequency = *getParam(startKey);
    m_endFrequency = *getParam(endKey);
    const QString type = *getParam(filterTypeKey);
    m_bandStop = (type == bandStop);
    setDescription(QStringLiteral("FFT Filter(%1-%2 Hz)").arg(m_startFrequency).arg(m_endFrequency));
    if (!paramsOk()) {
        // The band members are already overwritten here, so a failed initialisation must also
        // withdraw an earlier success; otherwise input() would combine the new band with the old
        // sampling frequency.
        m_bandRead = false;
        return false;
    }
    if (sampling <= 0) {
        m_bandRead = false;
        return error(tr("Parameter \"%1\" must be above 0, not %2").arg(samplingKey).arg(sampling));
    }
    m_samplingFrequency = sampling;
    m_bandRead = true;
    return true;
}

bool FFTFilter::isKept(long bin, long startBin, long endBin) const
{
    // Both ends belong to the band. With startBin above endBin no bin is inside: a band pass then
    // keeps none and a band stop keeps all it is asked about.
    const bool inBand = startBin <= bin && bin <= endBin;
    return m_bandStop ? !inBand : inBand;
}

void FFTFilter::applyFilter(std::vector<std::complex<double>>& spectrum) const
{
    const std::size_t count = spectrum.size();
    if (count == 0)
        return;
    const double bins = double(count);
    // Bin i stands for i * sampling / count Hz. With the default parameters and 1024 points, 900
    // Hz falls on 19.2 and 1100 Hz on 23.47, so bins 19 to 23 form the band.
    const long startBin = std::lround(double(m_startFrequency) * bins / m_samplingFrequency);
    const long endBin = std::lround(double(m_endFrequency) * bins / m_samplingFrequency);
    // A single bin stands for every frequency up to the sampling rate, so no
    // band holds it.
    if (count == 1) {
        spectrum[0] = {0.0, 0.0};
        return;
    }
    const std::size_t half = count / 2;

    // The weights of the analytic signal: the constant bin and the half-rate
    // bin belong to both halves of the spectrum and so keep their value; the
    // positive frequencies between them take the share of their negative
    // twins, which are cleared.
    for (std::size_t i = 0; i < count; ++i) {
        // Stays 0 for the bins above half. A cosine of amplitude 1 is split into 0.5 for each
        // twin, so the factor 2 restores its amplitude in the real part.
        double weight = 0.0;
        if (i == 0 || i == half)
            weight = isKept(long(i), startBin, endBin) ? 1.0 : 0.0;
        else if (i < half)
            weight = isKept(long(i), startBin, endBin) ? 2.0 : 0.0;
        spectrum[i] = {spectrum[i].real() * weight, spectrum[i].imag() * weight};
    }
}

void FFTFilter::input(DoubleVec input)
{
    if (!m_bandRead)
        return;
    const std::uint64_t length = simple_fft::transformLength(std::uint64_t(input.size()));
    if (length > simple_fft::maxTransformLength) {
        qDebug().noquote() << objectName() + QStringLiteral(": cant't do FFT of %1 samples, the longest transform is %2 points")
                                                 .arg(input.size())
                                                 .arg(simple_fft::maxTransformLength);
        return;
    }
    std::vector<std::complex<double>> data(length);
    for (int i = 0; i < input.size(); ++i)
        data[std::size_t(i)] = {input.at(i), 0.0};

    const char* error = nullptr;
    // An empty input arrives here with length 0, which transform() refuses, so nothing is emitted
    // for it.
    if (!simple_fft::transform(data, unsigned(length), simple_fft::impl::FFT_FORWARD, error)) {
        qDebug().noquote() << objectName() + QStringLiteral(": cant't do FFT");
        return;
    }
    applyFilter(data);
    if (!simple_fft::transform(data, unsigned(length), simple_fft::impl::FFT_BACKWARD, error)) {
        qDebug().noquote() << objectName() + QStringLiteral(": cant't do inverse FFT");
        return;
    }
    emit output(ComplexVec(data.cbegin(), data.cend()));
}
