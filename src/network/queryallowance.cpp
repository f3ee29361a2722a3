#include "network/queryallowance.h"

#include <QElapsedTimer>

#include <utility>

QueryAllowance::Clock QueryAllowance::steadyClock()
{
    QElapsedTimer started;
    started.start();
    return [started] { return started.nsecsElapsed(); };
}

QueryAllowance::QueryAllowance(int perSecond, int burst, Clock clock)
    : m_perSecond(qMax(0, perSecond))
    , m_burst(qMax(1, burst))
    , m_left(capacity())
    , m_clock(clock ? std::move(clock) : steadyClock())
    , m_refilledAt(m_clock())
{
}

void QueryAllowance::refill()
{
    if (!isLimited())
        return;
    const qint64 now = m_clock();
    const qint64 elapsed = now - m_refilledAt;
    if (elapsed <= 0)
        return;
    m_refilledAt = now;
    // Past the time an empty allowance takes to fill, more time adds
    // nothing; bounded so, the product cannot overflow.
    const qint64 toFill = qint64(m_burst) * unit / m_perSecond + 1;
    m_left = qMin(capacity(), m_left + qMin(elapsed, toFill) * m_perSecond / m_rateWays);
}

bool QueryAllowance::hasRoom()
{
    if (!isLimited())
        return true;
    refill();
    return m_left >= unit;
}

void QueryAllowance::take()
{
    if (isLimited())
        m_left -= unit;
}

void QueryAllowance::divide(int rateWays, int burstWays)
{
    refill();
    m_rateWays = qMax(1, rateWays);
    m_burstWays = qMax(1, burstWays);
    m_left = qMin(m_left, capacity());
}
