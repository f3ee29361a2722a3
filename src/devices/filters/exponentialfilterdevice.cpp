/*
 * Blends each new value with the previous output, using one weight that initialise() loads for
 * both input() slots. Scalars carry their state in m_previous from call to call. Vectors either
 * carry one state per channel in m_channels or, taken as runs of samples, are smoothed from
 * scratch on each call.
 */
#include "devices/filters/exponentialfilterdevice.h"

#include <cmath>

namespace {

const QString coefficientKey = QStringLiteral("oldCoeff");

} // namespace

ExponentialFilterDevice::ExponentialFilterDevice()
{
    Param* param = addParam(coefficientKey, QStringLiteral("0.9"), QStringList(), true);
    param->setDisplayName(tr("Old coefficient"));
    param->setDescription(
        tr("Weight coefficient for previous filtered value [0, 1). Higher values result in slower response"));
}

ExponentialFilterDevice::~ExponentialFilterDevice() = default;

bool ExponentialFilterDevice::initialise()
{
    if (!VectorProcessMethodBase::initialise())
        return false;
    const double coefficient = *getParam(coefficientKey);
    // Written so that NaN is refused too: it would turn every output into NaN.
    if (!(coefficient >= 0 && coefficient < 1))
        return error(tr("Coefficient must be in range [0, 1)"));
    // Stored only after the check, so a refused value leaves the earlier coefficient in place.
    m_coefficient = coefficient;
    setDescription(QStringLiteral("EXP(") + QString::number(m_coefficient, 'f', 3) + QStringLiteral(")"));
    return true;
}

void ExponentialFilterDevice::input(double value)
{
    if (!isInitialised())
        return;
    if (!std::isfinite(value)) {
        // A non-finite value must not reach m_previous, where the recursion would keep it; the
        // next finite value is output unchanged.
        m_started = false;
        emit output(value);
        return;
    }
    if (m_started) {
        // With a coefficient of 0.9, a previous output of 10 and an input of 20 this gives 2 + 9 =
        // 11.
        m_previous = value * (1 - m_coefficient) + m_previous * m_coefficient;
    } else {
        m_started = true;
        m_previous = value;
    }
    emit output(m_previous);
}

void ExponentialFilterDevice::input(DoubleVec value)
{
    if (!isInitialised())
        return;
    const double k = m_coefficient;

    if (processEntireVectors) {
        // A changed channel count makes the vector itself the new state, so it goes out
        // unsmoothed.
        if (value.size() != m_channels.size()) {
            m_channels = value;
        } else {
            for (int j = 0; j < value.size(); ++j) {
                const double x = value.at(j);
                double& channel = m_channels[j];
                // Each channel restarts on its own when its input or its last output is not
                // finite.
                channel = std::isfinite(x) && std::isfinite(channel) ? x * (1 - k) + channel * k : x;
            }
        }
        emit output(m_channels);
        return;
    }

    // These locals restart with every vector: at k = 0.5 the run 0, 4, 4 becomes 0, 2, 3.
    bool started = false;
    double previous = 0;
    for (double& element : value) {
        if (!std::isfinite(element)) {
            started = false;
            continue;
        }
        if (started)
            element = element * (1 - k) + previous * k;
        previous = element;
        started = true;
    }
    emit output(value);
}
