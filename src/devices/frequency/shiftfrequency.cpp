/*
 * Multiplies sample i by a unit phasor that turns at the shift frequency, which moves the whole
 * spectrum without changing magnitudes.
 */
#include "devices/frequency/shiftfrequency.h"

#include <cmath>
#include <cstdint>

namespace {

const QString samplingKey = QStringLiteral("samplingFrequencyHz");
const QString shiftKey = QStringLiteral("frequencyShiftHz");

} // namespace

ShiftFrequency::ShiftFrequency()
{
    addParam(samplingKey, QStringLiteral("48000"), QStringList(), true);
    addParam(shiftKey, QStringLiteral("1000"), QStringList(), true);
}

ShiftFrequency::~ShiftFrequency() = default;

bool ShiftFrequency::initialise()
{
    const double sampling = *getParam(samplingKey);
    m_shift = *getParam(shiftKey);
    if (!paramsOk())
        return false;
    // Written as a negated comparison so that a NaN is refused as well.
    if (!(sampling > 0.0))
        return error(tr("Parameter \"%1\" must be above 0, not %2").arg(samplingKey).arg(sampling));
    m_samplingFrequency = sampling;
    return true;
}

void ShiftFrequency::input(ComplexVec data)
{
    if (!isInitialised())
        return;
    for (int i = 0; i < data.size(); ++i) {
        // The angle is negative and the product below uses -s, so the two signs cancel and a
        // positive shift moves frequencies up. With 1000 Hz at 48000 Hz the phase advances 7.5
        // degrees per sample, a full turn in 48.
        const double angle = double(std::uint32_t(i)) * -6.283185307179586 * m_shift / m_samplingFrequency;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        // sample * (c, -s), written out: the library's complex product
        // checks for infinities on every call.
        const double re = data.at(i).real();
        const double im = data.at(i).imag();
        data[i] = {re * c + im * s, im * c - re * s};
    }
    emit output(data);
}
