#include "devices/control/accumulatingdevice.h"

#include <cmath>

namespace {

const QString minValueKey = QStringLiteral("minValue");
const QString maxValueKey = QStringLiteral("maxValue");
// Compared exactly: "No" is not the disabling word.
const QString noLimit = QStringLiteral("no");

} // namespace

AccumulatingDevice::AccumulatingDevice()
{
    Param* param = addParam(minValueKey, noLimit, QStringList(), true);
    param->setDisplayName(tr("Min value"));
    param->setDescription(tr("Minimum accumulated value limit. Set to 'no' to disable"));
    param = addParam(maxValueKey, noLimit, QStringList(), true);
    param->setDisplayName(tr("Max value"));
    param->setDescription(tr("Maximum accumulated value limit. Set to 'no' to disable"));
}

AccumulatingDevice::~AccumulatingDevice() = default;

bool AccumulatingDevice::initialise()
{
    m_hasMaximum = QString(*getParam(maxValueKey)) != noLimit;
    m_hasMinimum = QString(*getParam(minValueKey)) != noLimit;
    if (m_hasMaximum)
        m_maximum = *getParam(maxValueKey);
    if (m_hasMinimum)
        m_minimum = *getParam(minValueKey);
    reset();
    return true;
}

void AccumulatingDevice::limitSum()
{
    // The maximum first, so that a minimum above the maximum wins.
    if (m_hasMaximum && m_sum > m_maximum)
        m_sum = m_maximum;
    if (m_hasMinimum && m_sum < m_minimum)
        m_sum = m_minimum;
}

void AccumulatingDevice::input(double value)
{
    // A NaN or an infinity would replace the total for good (an infinity
    // and the opposite one make NaN); it is dropped instead.
    if (!isInitialised() || !std::isfinite(value))
        return;
    m_sum = m_sum + value;
    limitSum();
    emit output(m_sum);
}

void AccumulatingDevice::setCurrentValue(double value)
{
    if (!std::isfinite(value))
        return;
    m_sum = value;
    limitSum();
}

void AccumulatingDevice::reset()
{
    m_sum = 0;
}
