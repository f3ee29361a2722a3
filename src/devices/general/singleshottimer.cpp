/*
 * Runs one countdown on a ScheduledTimer that initialise() creates and deinitialise() destroys.
 * Its timeout reaches timerExpired(), which passes it on as output(). The countdown begins with
 * restart(), called from outside or, if the start parameter is set, by postInitialisation().
 */
#include "devices/general/singleshottimer.h"

namespace {

const QString timeKey = QStringLiteral("time");
const QString startKey = QStringLiteral("startOnInitialization");

} // namespace

SingleShotTimer::SingleShotTimer()
{
    addParam(timeKey, QStringLiteral("5000"), QStringList(), true);
    addParam(startKey, QStringLiteral("false"), QStringList(), true);
}

SingleShotTimer::~SingleShotTimer() = default;

bool SingleShotTimer::initialise()
{
    m_delay = *getParam(timeKey);
    m_startOnInitialisation = *getParam(startKey);
    setDescription(QStringLiteral("Single ") + QString::number(m_delay) + QStringLiteral(" ms"));
    if (!paramsOk())
        return false;
    // A timer cannot run a negative interval; the device would look healthy
    // and never fire.
    if (m_delay < 0)
        return error(tr("Parameter \"%1\" must not be negative, not %2").arg(timeKey).arg(m_delay));

    // A child, so that it follows the device to another thread.
    m_timer = std::make_unique<ScheduledTimer>(this);
    m_timer->setInterval(m_delay);
    connect(m_timer.get(), &ScheduledTimer::timeout, this, &SingleShotTimer::timerExpired, Qt::AutoConnection);
    m_timer->setSingleShot(true);
    return true;
}

void SingleShotTimer::postInitialisation()
{
    if (m_startOnInitialisation)
        restart();
}

void SingleShotTimer::restart()
{
    // Without a timer the call is ignored. start() drops a pending expiry first: with a delay of
    // 5000, calls at 0 and 1000 ms give one output, at about 6000 ms.
    if (isInitialised() && m_timer)
        m_timer->start(m_delay);
}

void SingleShotTimer::timerExpired()
{
    emit output();
}

// Ends the countdown but keeps the timer object, which goes in deinitialise().
void SingleShotTimer::preShutdown()
{
    if (m_timer)
        m_timer->stop();
}

void SingleShotTimer::deinitialise()
{
    if (isInitialised() && m_timer)
        m_timer->stop();
    m_timer.reset();
}

QStringList SingleShotTimer::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    // This text must match the slot's signature: after a rename or a new argument, the slot would
    // appear in the list again.
    methods.removeAll(QStringLiteral("timerExpired()"));
    return methods;
}
