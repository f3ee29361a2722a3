#include "devices/general/scheduledtimer.h"

#include <QEvent>
#include <QMutex>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QWaitCondition>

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

namespace scheduledtimer_internal {

/// Called, when set, by a deletion in another thread as it starts to wait
/// for a pass to let go of its timer: lets a test see that it waits.
QUARN_EXPORT std::atomic<void (*)()> deletionWaits{nullptr};

} // namespace scheduledtimer_internal

/// The running timers of one thread, by the time they are due, and the one
/// framework timer that wakes the thread for the earliest.
///
/// Only its thread arms, stops and fires its timers. Another thread may only
/// delete one: the deletion takes the timer out under the lock and, while a
/// pass of this thread is firing that timer, waits until the pass lets go of
/// it. A deletion in this thread, from inside a pass, only tells the pass.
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
        // Under the lock of every schedule, so that a deletion in another
        // thread, which reads a timer's schedule under it, finds either this
        // one whole or none.
        QMutexLocker schedules(&s_schedulesLock);
        QMutexLocker lock(&m_lock);
        for (const auto& entry : m_due) {
            entry.second->m_armed = false;
            entry.second->m_schedule.store(nullptr);
        }
        m_due.clear();
        schedules.unlock();
        // A deletion that waited for a pass may not have taken its lock back.
        while (m_waiters > 0)
            m_letGo.wait(&m_lock);
        t_ofThisThread = nullptr;
    }

    static TimerSchedule* ofThisThread()
    {
        // Each thread's schedule goes with the thread.
        static QThreadStorage<TimerSchedule*> schedules;
        if (!t_ofThisThread) {
            t_ofThisThread = new TimerSchedule;
            schedules.setLocalData(t_ofThisThread);
        }
        return t_ofThisThread;
    }

    void add(qint64 due, ScheduledTimer* timer)
    {
        bool earliest = false;
        {
            const QMutexLocker lock(&m_lock);
            timer->m_entry = m_due.emplace(ScheduledTimer::Key{due, ++m_started}, timer).first;
            timer->m_armed = true;
            timer->m_schedule.store(this);
            earliest = timer->m_entry == m_due.begin();
        }
        if (earliest)
            wakeForEarliest();
    }

    /// A driver that wakes for a timer no longer here finds nothing due
    /// and sleeps again until the earliest one left.
    void remove(ScheduledTimer* timer)
    {
        const QMutexLocker lock(&m_lock);
        disarm(timer);
        letGoIfIdle(timer);
    }

    /// Its schedule forgets a timer being deleted, in whatever thread, or
    /// moved to another by its own.
    static void forget(ScheduledTimer* timer)
    {
        TimerSchedule* schedule = timer->m_schedule.load();
        if (!schedule)
            return;
        // Only this thread ends its own schedule: no other lock is needed.
        if (schedule == t_ofThisThread) {
            const QMutexLocker lock(&schedule->m_lock);
            schedule->disarm(timer);
            schedule->dropFromPasses(timer);
            timer->m_schedule.store(nullptr);
            return;
        }
        QMutexLocker schedules(&s_schedulesLock);
        schedule = timer->m_schedule.load();
        if (!schedule)
            return;
        // The thread whose pass fires the timer may itself be deleting, from
        // inside that pass, a timer a pass of this thread is firing: were
        // both to wait, neither would go on. This one then does not wait,
        // and the pass that fires the timer leaves it alone.
        TimerSchedule* const mine = t_ofThisThread;
        const bool eachWaitsForTheOther = mine && schedule->m_deletionWaitsFor == mine;
        QMutexLocker lock(&schedule->m_lock);
        if (!schedule->firing(timer) || eachWaitsForTheOther) {
            schedules.unlock();
            schedule->disarm(timer);
            schedule->dropFromPasses(timer);
            timer->m_schedule.store(nullptr);
            return;
        }
        if (mine)
            mine->m_deletionWaitsFor = schedule;
        schedules.unlock();
        ++schedule->m_waiters;
        if (auto observer = scheduledtimer_internal::deletionWaits.load())
            observer();
        while (schedule->firing(timer))
            schedule->m_letGo.wait(&schedule->m_lock);
        --schedule->m_waiters;
        schedule->m_letGo.wakeAll();
        // Only now: the pass that fired it may have armed it again.
        schedule->disarm(timer);
        timer->m_schedule.store(nullptr);
        lock.unlock();
        if (mine) {
            const QMutexLocker relock(&s_schedulesLock);
            mine->m_deletionWaitsFor = nullptr;
        }
    }

private:
    /// A timer taken out by a pass and being fired; null once deleted.
    struct Firing
    {
        ScheduledTimer* timer;
        Firing* outer;
    };

    /// Leaves the pass when the pass ends, also by an exception.
    class PassScope
    {
    public:
        PassScope(TimerSchedule* schedule, Firing* firing) : m_owner(schedule), m_firing(firing)
        {
            const QMutexLocker lock(&m_owner->m_lock);
            m_firing->outer = m_owner->m_firing;
            m_owner->m_firing = m_firing;
        }
        ~PassScope()
        {
            const QMutexLocker lock(&m_owner->m_lock);
            m_owner->letGo(m_firing);
            m_owner->m_firing = m_firing->outer;
        }
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;

    private:
        TimerSchedule* m_owner;
        Firing* m_firing;
    };

    void fire()
    {
        const qint64 now = nowMs();
        // Every timer started from here on is due at `now` or later and
        // comes after these in the order started: what this pass fires is a
        // front part of the schedule, taken one timer at a time, so that a
        // timer stopped, started again or deleted meanwhile is not there.
        const quint64 startedBefore = m_started;
        // Set before any timer runs: a nested event loop in one of them
        // fires the others that come due meanwhile.
        wakeForEarliest();
        Firing firing{nullptr, nullptr};
        const PassScope pass(this, &firing);
        for (;;) {
            qint64 dueAt = 0;
            {
                const QMutexLocker lock(&m_lock);
                letGo(&firing);
                const auto first = m_due.begin();
                if (first == m_due.end() || first->first.first > now || first->first.second > startedBefore)
                    break;
                firing.timer = first->second;
                dueAt = first->first.first;
                m_due.erase(first);
                firing.timer->m_armed = false;
            }
            // A deletion in another thread now waits for this call; one in
            // this thread clears `firing.timer`.
            firing.timer->expire(dueAt, now);
        }
        wakeForEarliest();
    }

    /// Its entry out, if it has one. Under the lock.
    void disarm(ScheduledTimer* timer)
    {
        if (!timer->m_armed)
            return;
        m_due.erase(timer->m_entry);
        timer->m_armed = false;
    }

    /// Under the lock.
    bool firing(const ScheduledTimer* timer) const
    {
        for (const Firing* f = m_firing; f; f = f->outer) {
            if (f->timer == timer)
                return true;
        }
        return false;
    }

    /// Under the lock: the timer is not fired by a pass any more.
    void dropFromPasses(const ScheduledTimer* timer)
    {
        for (Firing* f = m_firing; f; f = f->outer) {
            if (f->timer == timer)
                f->timer = nullptr;
        }
    }

    /// Under the lock: a timer neither armed nor fired here is no longer
    /// this schedule's.
    void letGoIfIdle(ScheduledTimer* timer)
    {
        if (timer->m_armed || firing(timer))
            return;
        timer->m_schedule.store(nullptr);
    }

    /// Under the lock: the pass is done with the timer it fired, if it is
    /// still there; a deletion waiting for it goes on.
    void letGo(Firing* firing)
    {
        ScheduledTimer* timer = firing->timer;
        if (!timer)
            return;
        firing->timer = nullptr;
        letGoIfIdle(timer);
        if (m_waiters > 0)
            m_letGo.wakeAll();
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
            earliest = m_due.cbegin()->first.first;
        }
        if (m_driver.isActive() && earliest == m_driverDue)
            return;
        m_driverDue = earliest;
        const qint64 wait = earliest - nowMs();
        m_driver.start(int(qBound<qint64>(0, wait, std::numeric_limits<int>::max())));
    }

    /// Held while a deletion in another thread finds its timer's schedule,
    /// and while a schedule ends: the schedule it finds stays whole.
    static inline QBasicMutex s_schedulesLock;
    static inline thread_local TimerSchedule* t_ofThisThread = nullptr;

    /// Guards `m_due`, the passes' timers and the timers' place in them
    /// against a timer deleted in another thread.
    QMutex m_lock;
    QWaitCondition m_letGo;
    std::map<ScheduledTimer::Key, ScheduledTimer*> m_due;
    /// The innermost pass running, and through it those it runs in.
    Firing* m_firing = nullptr;
    /// Deletions in other threads waiting for a pass.
    int m_waiters = 0;
    /// The schedule for whose pass a deletion in this schedule's thread
    /// waits, if one does; under `s_schedulesLock`.
    TimerSchedule* m_deletionWaitsFor = nullptr;
    QTimer m_driver;
    qint64 m_driverDue = 0;
    quint64 m_started = 0;
};

ScheduledTimer::ScheduledTimer(QObject* parent) : QObject(parent) {}

ScheduledTimer::~ScheduledTimer()
{
    m_carriedOver = -1;
    // Neither armed nor being fired anywhere: most often stopped, or its
    // thread has ended and taken its schedule along.
    if (!m_schedule.load())
        return;
    // Its entry must not outlive it, nor may a pass of another thread go on
    // firing it once it is gone.
    TimerSchedule::forget(this);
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

void ScheduledTimer::setInterval(int msec)
{
    m_interval = msec;
    // As the framework's timers do; a negative interval stops it with the
    // warning rather than firing it at every pass.
    if (m_armed)
        start();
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
    if (!m_armed)
        return;
    m_schedule.load()->remove(this);
}

void ScheduledTimer::arm(qint64 due)
{
    TimerSchedule::ofThisThread()->add(due, this);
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
    // goes on in its new thread's schedule with the time it had left. When
    // its own handler moves it, the pass running that handler lets go of it
    // too: the new thread may take it up, and another delete it, before the
    // handler returns.
    if (event->type() == QEvent::ThreadChange && m_schedule.load()) {
        const bool armed = m_armed;
        const qint64 left = armed ? qMax<qint64>(0, m_entry->first.first - nowMs()) : -1;
        TimerSchedule::forget(this);
        if (!armed)
            return QObject::event(event);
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
