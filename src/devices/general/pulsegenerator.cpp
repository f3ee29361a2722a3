#include "devices/general/pulsegenerator.h"

namespace {

const QString triggerKey = QStringLiteral("trigger");
const QString widthKey = QStringLiteral("pulse width (ms)");
const QString risingEdge = QStringLiteral("rising edge");

} // namespace

PulseGenerator::PulseGenerator()
{
    addParam(triggerKey, risingEdge, QStringList{risingEdge, QStringLiteral("falling edge")}, true);
    addParam(widthKey, QStringLiteral("500"), QStringList(), true);
}

PulseGenerator::~PulseGenerator() = default;

bool PulseGenerator::initialise()
{
    // Case-sensitive on purpose: any other spelling selects falling edges.
    m_risingEdge = static_cast<QString>(*getParam(triggerKey)) == risingEdge;
    m_width = *getParam(widthKey);
    setDescription(QStringLiteral("PULSE(") + QString::number(m_width) + QLatin1Char(')'));
    // The inputs start pulses only while there is a timer to end them, so a
    // timer is made only for a width it can run: a timer cannot run a
    // negative interval, and pulses would never end.
    m_timer.reset();
    if (!paramsOk())
        return false;
    if (m_width < 0)
        return error(tr("Parameter \"%1\" must not be negative, not %2").arg(widthKey).arg(m_width));
    // A child, so that it follows the device to another thread.
    m_timer = std::make_unique<ScheduledTimer>(this);
    m_timer->setSingleShot(true);
    connect(m_timer.get(), &ScheduledTimer::timeout, this, &PulseGenerator::timerExpired, Qt::AutoConnection);
    return true;
}

void PulseGenerator::preShutdown()
{
    if (m_timer)
        m_timer->stop();
}

// The timer goes here, in the device's own thread: a multithreaded manager
// moves its devices back to its own thread to delete them, and a timer left
// in the worker thread would be stopped and destroyed from there.
void PulseGenerator::deinitialise()
{
    m_timer.reset();
}

void PulseGenerator::input(bool value)
{
    // Without a timer no pulse could end.
    if (!m_timer)
        return;
    if (!m_hasValue) {
        m_lastValue = value;
        m_hasValue = true;
        return;
    }
    if (value == m_lastValue)
        return;
    m_lastValue = value;
    if (value == m_risingEdge) {
        m_timer->start(m_width);
        emit output(value);
    }
}

void PulseGenerator::input()
{
    if (m_timer)
        m_timer->start(m_width);
}

void PulseGenerator::timerExpired()
{
    // Without a timer no pulse is running that could end.
    if (!m_timer)
        return;
    emit output(!m_risingEdge);
    emit output();
}
