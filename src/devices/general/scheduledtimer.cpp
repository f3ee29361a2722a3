#include "devices/general/scheduledtimer.h"

#include <QEvent>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <limits>

namespace {

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The framework's default timers catch up at once from this interval on,
// and one interval later below it.
constexpr int catchUpAtOnceFrom = 20;

} // namespace

/// The running timers of one thread, by the time they are due, and the one
/// framework timer that wakes the thread for the earliest.
class TimerSchedule : public QObject
{
public:
    TimerSchedule()
    {
        m_driver.setSingleShot(true);
        m_driver.setTimerType(Qt::PreciseTimer);
        connect(&m_driver, &QTimer::timeout, this, &TimerSchedule::fire);
    }

    ~TimerSchedule() override
    {
        // The thread ends before the timers that ran in it: they stop here.
        for (const auto& entry : m_due)
            entry.second->m_schedule = nullptr;
    }

    static TimerSchedule* ofThisThread()
    {
        // Each thread's schedule goes with the thread.
        static QThreadStorage<TimerSchedule*> schedules;
        if (!schedules.hasLocalData())
            schedules.setLocalData(new TimerSchedule);
        return schedules.localData();
    }

    ScheduledTimer::Entry add(qint64 due, ScheduledTimer* timer)
    {
        timer->m_started = ++m_started;
        ScheduledTimer::Entry entry;
        bool earliest = false;
        {
            const QMutexLocker lock(&m_lock);
            entry = m_due.emplace(due, timer);
            earliest = entry == m_due.begin();
        }
        if (earliest)
            wakeForEarliest();
        return entry;
    }

    /// A driver that wakes for a timer no longer here finds nothing due
    /// and sleeps again until the earliest one left. The only change a
    /// timer makes from another thread: its deletion there.
    void remove(ScheduledTimer::Entry entry)
    {
        const QMutexLocker lock(&m_lock);
        m_due.erase(entry);
    }

private:
    void fire()
    {
        const qint64 now = nowMs();
        const quint64 startedBefore = m_started;
        struct Due
        {
            QPointer<ScheduledTimer> timer;
            quint64 started;
        };
        QVector<Due> due;
        {
            const QMutexLocker lock(&m_lock);
            for (auto it = m_due.cbegin(); it != m_due.cend() && it->first <= now; ++it) {
                if (it->second->m_started <= startedBefore)
                    due.append(Due{it->second, it->second->m_started});
            }
        }
        // Set before any timer runs: a nested event loop in one of them
        // fires the others that come due meanwhile.
        wakeForEarliest();
        for (const Due& entry : qAsConst(due)) {
            ScheduledTimer* timer = entry.timer.data();
            // Stopped, started again, or gone by now.
            if (!timer || timer->m_schedule != this || timer->m_started != entry.started)
                continue;
            const qint64 dueAt = timer->m_entry->first;
            remove(timer->m_entry);
            timer->m_schedule = nullptr;
            timer->expire(dueAt, now);
        }
        wakeForEarliest();
    }

    void wakeForEarliest()
    {
        qint64 earliest = 0;
        {
            const QMutexLocker lock(&m_lock);
            if (m_due.empty()) {
                m_driver.stop();
                return;
            }
            earliest = m_due.cbegin()->first;
        }
        if (m_driver.isActive() && earliest == m_driverDue)
            return;
        m_driverDue = earliest;
        const qint64 wait = earliest - nowMs();
        m_driver.start(int(qBound<qint64>(0, wait, std::numeric_limits<int>::max())));
    }

    /// Guards `m_due` against a timer deleted in another thread.
    QMutex m_lock;
    std::multimap<qint64, ScheduledTimer*> m_due;
    QTimer m_driver;
    qint64 m_driverDue = 0;
    quint64 m_started = 0;
};

ScheduledTimer::ScheduledTimer(QObject* parent) : QObject(parent) {}

ScheduledTimer::~ScheduledTimer()
{
    // Deleted in another thread most often once its own thread has ended,
    // which took its schedule along.
    m_carriedOver = -1;
    if (!m_schedule)
        return;
    // Its entry must not outlive it: taken out under the schedule's lock,
    // which the pass that fires holds while it reads the entries.
    m_schedule->remove(m_entry);
    m_schedule = nullptr;
}

bool ScheduledTimer::refusedFromOtherThread(const char* what) const
{
    // The schedule belongs to the thread the timer lives in and is walked
    // there without a lock; as the framework's timers do, a call from any
    // other thread changes nothing.
    if (thread() == QThread::currentThread())
        return false;
    qWarning("%s", what);
    return true;
}

void ScheduledTimer::start()
{
    if (refusedFromOtherThread("QObject::startTimer: Timers cannot be started from another thread"))
        return;
    stop();
    // As the framework's timers refuse it.
    if (m_interval < 0) {
        qWarning("QObject::startTimer: Timers cannot have negative intervals");
        return;
    }
    arm(nowMs() + m_interval);
}

void ScheduledTimer::start(int msec)
{
    if (refusedFromOtherThread("QObject::startTimer: Timers cannot be started from another thread"))
        return;
    m_interval = msec;
    start();
}

void ScheduledTimer::stop()
{
    if (refusedFromOtherThread("QObject::killTimer: Timers cannot be stopped from another thread"))
        return;
    m_carriedOver = -1;
    if (!m_schedule)
        return;
    m_schedule->remove(m_entry);
    m_schedule = nullptr;
}

void ScheduledTimer::arm(qint64 due)
{
    TimerSchedule* schedule = TimerSchedule::ofThisThread();
    m_entry = schedule->add(due, this);
    m_schedule = schedule;
}

void ScheduledTimer::expire(qint64 due, qint64 now)
{
    if (!m_singleShot) {
        qint64 next = due + m_interval;
        if (next < now)
            next = m_interval >= catchUpAtOnceFrom ? now : now + m_interval;
        arm(next);
    }
    emit timeout();
}

bool ScheduledTimer::event(QEvent* event)
{
    // The schedule of the thread it leaves would wake it in that thread: it
    // goes on in its new thread's schedule with the time it had left.
    if (event->type() == QEvent::ThreadChange && m_schedule) {
        const qint64 left = qMax<qint64>(0, m_entry->first - nowMs());
        stop();
        m_carriedOver = left;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_carriedOver < 0)
                    return;
                const qint64 left = m_carriedOver;
                m_carriedOver = -1;
                arm(nowMs() + left);
            },
            Qt::QueuedConnection);
    }
    return QObject::event(event);
}
