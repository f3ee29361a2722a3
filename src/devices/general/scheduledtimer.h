#pragma once

#include "quarn_export.h"

#include <QObject>

#include <atomic>
#include <map>
#include <utility>

class TimerSchedule;

/// A timer with the part of QTimer's interface that devices use, whose
/// expiries are kept in one schedule per thread, ordered by time.
///
/// The framework keeps a thread's timers in one list that it searches from
/// the front for every timer it stops, and a single-shot timer that fired
/// has just been put back at the end of that list: with N timers in a
/// thread, every tick, stop and restart of one of them walked the others,
/// so that a thread of 100,000 timer devices could not keep up with their
/// ticks, and stopping them took time in N². Here each of these steps costs
/// the logarithm of N, and the thread holds one framework timer, set for
/// the earliest expiry.
///
/// A repeating timer is due again one interval after the time it was due,
/// as the framework's own timers are; one that fell behind by more than an
/// interval is due at once (at 20 ms and more, as the framework's default
/// timers do) or one interval from now (below 20 ms). Timers due at the same
/// moment fire in the order they were started. A timer started while the
/// schedule fires waits for the next pass, as the framework's do. As theirs,
/// it is started and stopped only in its own thread: a call from another is
/// refused with the framework's warning; moved to another thread (with its
/// parent, say), it goes on there. Deleted in another thread while its own
/// thread fires it, its deletion waits until that thread is done with it,
/// unless that thread's own deletion waits so for the deleting one.
class QUARN_EXPORT ScheduledTimer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScheduledTimer)
public:
    explicit ScheduledTimer(QObject* parent = nullptr);
    ~ScheduledTimer() override;

    /// On a running timer, starts it again from now with the new interval.
    void setInterval(int msec);
    int interval() const { return m_interval; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    bool isActive() const { return m_armed; }

    /// Starts it again from now, with the interval set, or with `msec` as
    /// the new interval.
    void start();
    void start(int msec);
    void stop();

signals:
    void timeout();

protected:
    bool event(QEvent* event) override;

private:
    friend class TimerSchedule;
    /// Due time, then the order in which the schedule's timers were started.
    using Key = std::pair<qint64, quint64>;
    using Entry = std::map<Key, ScheduledTimer*>::iterator;

    /// True, with the warning `what`, when called from a thread other than
    /// its own: only that thread may change its schedule.
    bool refusedFromOtherThread(const char* what) const;
    void arm(qint64 due);
    /// Called by the schedule, which no longer holds it, for the time it
    /// was due.
    void expire(qint64 due, qint64 now);

    int m_interval = 0;
    bool m_singleShot = false;
    /// In its schedule, at `m_entry`; changed under the schedule's lock.
    std::atomic<bool> m_armed{false};
    /// The schedule that holds it, armed or being fired; read by a deletion
    /// in another thread, so changed only under the schedule's lock.
    std::atomic<TimerSchedule*> m_schedule{nullptr};
    Entry m_entry;
    /// Moved to another thread while running: how long it had left, taken
    /// up there; negative when nothing is to be taken up.
    qint64 m_carriedOver = -1;
};
