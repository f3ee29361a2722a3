#include "devices/control/interpolationdevice.h"

#include <cmath>
#include <utility>

namespace {

const QString inputPeriodKey = QStringLiteral("inputPeriod");
const QString outputPeriodKey = QStringLiteral("outputPeriod");

} // namespace

InterpolationDevice::InterpolationDevice()
{
    addParam(inputPeriodKey, QStringLiteral("100"), QStringList(), true);
    addParam(outputPeriodKey, QStringLiteral("33"), QStringList(), true);
}

InterpolationDevice::~InterpolationDevice() = default;

bool InterpolationDevice::initialise()
{
    const qint32 inputPeriod = *getParam(inputPeriodKey);
    const qint32 outputPeriod = *getParam(outputPeriodKey);
    if (!paramsOk())
        return false;
    // Without a positive period neither the step count nor the timer means
    // anything (a zero interval would spin the thread).
    for (const auto& [key, period] :
         {std::make_pair(inputPeriodKey, inputPeriod), std::make_pair(outputPeriodKey, outputPeriod)}) {
        if (period <= 0)
            return error(tr("Parameter \"%1\" must be greater than 0, not %2").arg(key).arg(period));
    }
    if (outputPeriod >= inputPeriod)
        return error(tr("Input period must be greater than output period"));

    m_inputPeriod = inputPeriod;
    m_outputPeriod = outputPeriod;

    m_timer = std::make_unique<ScheduledTimer>();
    connect(m_timer.get(), &ScheduledTimer::timeout, this, &InterpolationDevice::timerExpired);
    m_steps = static_cast<qint32>(std::ceil(double(m_inputPeriod) / double(m_outputPeriod)));
    // Nothing is emitted before the first input.
    m_stepCounter = m_steps;
    m_timer->start(m_outputPeriod);
    return true;
}

void InterpolationDevice::deinitialise()
{
    m_timer.reset();
}

void InterpolationDevice::input(double value)
{
    if (!isInitialised())
        return;
    // The new ramp starts at the previous input, wherever the old one got to.
    m_previous = m_last;
    m_last = value;
    m_current = m_previous;
    m_lastTime.start();
    m_stepCounter = 0;
}

void InterpolationDevice::timerExpired()
{
    if (m_stepCounter >= m_steps || !m_lastTime.isValid())
        return;
    const qint64 elapsed = m_lastTime.restart();
    ++m_stepCounter;
    m_current = (double(elapsed) / double(m_inputPeriod)) * (m_last - m_previous) + m_current;
    emit output(m_stepCounter >= m_steps ? m_last : m_current);
}
