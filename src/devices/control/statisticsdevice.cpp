#include "devices/control/statisticsdevice.h"

#include <cmath>
#include <limits>

namespace {

const QString updateOnKey = QStringLiteral("update on");
const QString onInputChange = QStringLiteral("input change");
const QString onUpdateSignal = QStringLiteral("update signal");

} // namespace

StatisticsDevice::StatisticsDevice()
{
    addParam(updateOnKey, onInputChange, QStringList{onInputChange, onUpdateSignal}, true);
}

StatisticsDevice::~StatisticsDevice() = default;

bool StatisticsDevice::initialise()
{
    const QString mode = *getParam(updateOnKey);
    // Compared with case: an option in other letter case passes the option
    // check but selects emission on input.
    m_updateOnSignal = mode == onUpdateSignal;
    clear();
    return true;
}

void StatisticsDevice::clear()
{
    m_count = 0;
    m_mean = 0;
    m_squaredDeviationSum = 0;
}

void StatisticsDevice::input(double value)
{
    if (!isInitialised() || !std::isfinite(value))
        return;
    ++m_count;
    const long double sample = value;
    const long double delta = sample - m_mean;
    m_mean += delta / static_cast<long double>(m_count);
    m_squaredDeviationSum += delta * (sample - m_mean);
    if (!m_updateOnSignal)
        calcValues();
}

void StatisticsDevice::update()
{
    if (isInitialised() && m_updateOnSignal)
        calcValues();
}

void StatisticsDevice::calcValues()
{
    emit average(static_cast<double>(m_mean));
    // The count signal is 32 bits wide; a longer run saturates rather than
    // turning negative.
    emit count(static_cast<int>(qMin<qint64>(m_count, std::numeric_limits<int>::max())));
    double result = 0;
    if (m_count >= 2) {
        const double variance = static_cast<double>(m_squaredDeviationSum / static_cast<long double>(m_count - 1));
        result = std::sqrt(variance);
    }
    emit deviation(result);
}
