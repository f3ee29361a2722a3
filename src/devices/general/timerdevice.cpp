#include "devices/general/timerdevice.h"

#include "devices/general/scheduledtimer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <exception>
#include <limits>

namespace {

const QString periodKey = QStringLiteral("period");
const QString highPrecisionKey = QStringLiteral("highPrecision");
const QString catchKey = QStringLiteral("catch");

// A late normal-mode tick is followed by ticks this far apart until the
// schedule is met again.
constexpr qint64 minimumInterval = 4;
// High-precision mode sleeps in slices of this length (microseconds) between
// passes of event handling.
constexpr qint64 waitSlice = 10000;
constexpr int eventPassMs = 10;

} // namespace

TimerDevice::TimerDevice()
{
    Param* param = addParam(periodKey, QStringLiteral("500"), QStringList(), true);
    param->setDisplayName(tr("Period"));
    param->setDescription(tr("Timer interval in milliseconds"));
    param->setUnit(QStringLiteral("ms"));

    param = addParam(highPrecisionKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("High precision"));
    param->setDescription(tr("Enable high precision timing mode"));

    param = addParam(catchKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Catch exceptions"));
    param->setDescription(tr("Catch and log exceptions during timer execution"));
}

TimerDevice::~TimerDevice()
{
    m_runClock.reset();
    m_periodClock.reset();
    m_timer.reset();
}

bool TimerDevice::initialise()
{
    m_period = *getParam(periodKey);
    m_catchExceptions = *getParam(catchKey);
    m_highPrecision = *getParam(highPrecisionKey);
    m_stopped = false;
    setDescription(QString::number(m_period) + QStringLiteral(" ms"));

    if (!paramsOk())
        return false;
    // A negative interval would leave the timer idle while the device looked
    // healthy; a zero one in high-precision mode would spin the thread.
    if (m_period < 0)
        return error(tr("Parameter \"%1\" must not be negative, not %2").arg(tr("Period")).arg(m_period));
    if (m_period == 0 && m_highPrecision)
        return error(tr("Parameter \"%1\" must be at least 1 in high precision mode").arg(tr("Period")));

    // A child, so that it follows the device to another thread.
    m_timer = std::make_unique<ScheduledTimer>(this);
    m_timer->setInterval(m_period);
    connect(m_timer.get(), &ScheduledTimer::timeout, this, &TimerDevice::timerExpired, Qt::AutoConnection);
    m_timer->setSingleShot(true);

    m_tickCount = 0;
    m_periodClock = std::make_unique<QElapsedTimer>();
    m_runClock = std::make_unique<QElapsedTimer>();
    m_periodClock->start();
    m_runClock->start();
    return true;
}

void TimerDevice::postInitialisation()
{
    if (!m_timer)
        return;
    armTimer(m_period);
    // A second call restarts the schedule; the tick count has to start over
    // with the clock or the next interval would span all past periods.
    m_tickCount = 0;
    if (m_periodClock)
        m_periodClock->restart();
}

void TimerDevice::preShutdown()
{
    if (m_timer)
        m_timer->stop();
    m_stopped = true;
}

void TimerDevice::deinitialise()
{
    m_stopped = true;
    if (isInitialised() && m_timer)
        m_timer->stop();
    m_timer.reset();
    m_periodClock.reset();
    m_runClock.reset();
}

QStringList TimerDevice::grabMethods(const QString& name, QMetaMethod::MethodType type, bool includeBase) const
{
    QStringList methods = BaseDevice::grabMethods(name, type, includeBase);
    methods.removeAll(QStringLiteral("timerExpired()"));
    return methods;
}

void TimerDevice::reset()
{
    if (!isInitialised() || m_stopped || !m_timer || !m_periodClock || !m_runClock)
        return;
    m_periodClock->restart();
    m_tickCount = 0;
    armTimer(m_period);
    m_runClock->restart();
}

void TimerDevice::timerExpired()
{
    if (!m_catchExceptions) {
        processTimer();
        return;
    }
    try {
        processTimer();
    } catch (const std::exception& exception) {
        qCritical("%s", exception.what());
    } catch (...) {
        qCritical("%s", qUtf8Printable(objectName() + QStringLiteral(": unknown exception during a timer tick")));
    }
}

void TimerDevice::processTimer()
{
    if (!isInitialised() || m_stopped || !m_periodClock)
        return;
    if (m_highPrecision)
        processPreciseTick();
    else
        processNormalTick();
}

void TimerDevice::processNormalTick()
{
    const qint64 elapsed = m_periodClock->elapsed();
    emit output();
    emit outputTime(double(elapsed) / 1000.0);
    if (!m_periodClock || !m_timer)
        return;
    // Tick n is due n periods after the start, so a late tick does not shift
    // the ones after it.
    qint64 next = qint64(m_period) * (m_tickCount + 2) - elapsed;
    ++m_tickCount;
    if (next < minimumInterval)
        next = minimumInterval;
    armTimer(next);
}

void TimerDevice::processPreciseTick()
{
    if (m_inPreciseTick)
        return;
    m_inPreciseTick = true;
    const QPointer<TimerDevice> self(this);
    // Leaves the guard cleared however the tick ends, also by an exception
    // from a receiver.
    struct Guard
    {
        QPointer<TimerDevice> device;
        ~Guard()
        {
            if (device)
                device->m_inPreciseTick = false;
        }
    } guard{self};

    // In microseconds, 64 bits wide: a 32-bit product overflows for periods
    // above 2147 s and would fire at once.
    const qint64 periodUs = qint64(m_period) * 1000;
    auto remaining = [this, periodUs] { return periodUs - m_periodClock->nsecsElapsed() / 1000; };

    qint64 left = remaining();
    while (left > waitSlice) {
        QThread::yieldCurrentThread();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers,
                                        eventPassMs);
        // The pass may have run reset(), preShutdown(), deinitialise() or
        // even deleted the device.
        if (!self || m_stopped || !m_periodClock)
            return;
        left = remaining();
        if (left > waitSlice) {
            QThread::usleep(waitSlice);
            left = remaining();
        }
    }
    if (left > 0)
        QThread::usleep(static_cast<unsigned long>(double(left) * 0.95));

    if (!m_periodClock || !m_runClock || m_stopped)
        return;
    m_periodClock->restart();
    emit outputTime(double(m_runClock->elapsed()) / 1000.0);
    if (!self)
        return;
    emit output();
    if (self && m_periodClock && m_runClock)
        QMetaObject::invokeMethod(this, "timerExpired", Qt::QueuedConnection);
}

void TimerDevice::armTimer(qint64 msec)
{
    // The timer takes an int; a longer interval is cut to the longest one, and
    // the schedule arithmetic corrects the next tick.
    m_timer->start(int(qMin<qint64>(msec, std::numeric_limits<int>::max())));
}
