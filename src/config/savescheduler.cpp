/*
 * Rate-limits calls of a write callback. Both requests either run the callback within the call or
 * set the pending flag and arm the one-shot timer, whose timeout flushes. Every path to the
 * callback goes through write().
 */
#include "config/savescheduler.h"

#include <utility>

SaveScheduler::SaveScheduler(std::function<void()> write, QObject* parent)
    : QObject(parent)
    , m_write(std::move(write))
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire a little early, which would let a second write
    // into the interval.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, &SaveScheduler::flush);
}

SaveScheduler::~SaveScheduler() = default;

void SaveScheduler::requestSoon()
{
    if (m_pending)
        return;
    const qint64 since = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : m_intervalMs;
    if (since >= m_intervalMs && !m_writtenThisTurn) {
        write();
        return;
    }
    m_pending = true;
    waitAtMost(qMax<qint64>(0, m_intervalMs - since));
}

void SaveScheduler::requestNow()
{
    if (!m_writtenThisTurn) {
        write();
        return;
    }
    m_pending = true;
    waitAtMost(0);
}

void SaveScheduler::flush()
{
    if (m_pending)
        write();
}

void SaveScheduler::cancel()
{
    m_pending = false;
    m_timer.stop();
}

void SaveScheduler::waitAtMost(qint64 ms)
{
    // A running wait that ends sooner is kept, so a new request can shorten the delay but not
    // lengthen it.
    if (m_timer.isActive() && m_timer.remainingTime() <= ms)
        return;
    m_timer.start(int(ms));
}

void SaveScheduler::write()
{
    // All state is reset before the callback runs, so a request made from inside it is recorded
    // afresh instead of being wiped afterwards.
    m_pending = false;
    m_timer.stop();
    m_sinceWrite.start();
    if (!m_writtenThisTurn) {
        m_writtenThisTurn = true;
        QTimer::singleShot(0, this, [this] { m_writtenThisTurn = false; });
    }
    m_write();
}
