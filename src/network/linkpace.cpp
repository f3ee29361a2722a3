#include "network/linkpace.h"

#include <limits>

void LinkPace::handed(qint64 bytes)
{
    m_handed += bytes;
}

void LinkPace::handedShared()
{
    m_sharedHandedUpTo = m_handed;
}

void LinkPace::look(qint64 nowMs, qint64 unsent, qint64 timeoutMs)
{
    m_timeoutMs = timeoutMs;
    const qint64 taken = m_handed - unsent;
    const bool tookMore = taken > m_taken;
    m_taken = taken;
    if (unsent <= 0) {
        m_looks.clear();
        return;
    }
    // Having taken all that waited at the last look, the peer waited for
    // this host meanwhile: a busy host is no slow peer.
    const bool caughtUp = m_looks.empty() || taken - m_looks.back().taken >= m_looks.back().unsent;
    if (caughtUp) {
        m_looks.clear();
        m_progressMs = nowMs;
    } else if (tookMore) {
        m_progressMs = nowMs;
    }
    m_looks.push_back(Look{nowMs, taken, unsent});
    while (m_looks.size() > 1 && m_looks[1].ms <= nowMs - timeoutMs)
        m_looks.pop_front();
}

qint64 LinkPace::idleMs() const
{
    return m_looks.empty() ? 0 : m_looks.back().ms - m_progressMs;
}

qint64 LinkPace::ownUnsent() const
{
    return m_handed - qMax(m_sharedHandedUpTo, m_taken);
}

bool LinkPace::isJudged() const
{
    return !m_looks.empty() && windowMs() >= m_timeoutMs;
}

qint64 LinkPace::takenInWindow() const
{
    return m_looks.empty() ? 0 : m_looks.back().taken - m_looks.front().taken;
}

qint64 LinkPace::windowMs() const
{
    return m_looks.empty() ? 0 : m_looks.back().ms - m_looks.front().ms;
}

qint64 LinkPace::lagMs(qint64 bytes) const
{
    // A few looks in a row say little of a pace: on loopback the system
    // takes a window's worth at a time.
    const qint64 taken = takenInWindow();
    if (bytes <= 0 || windowMs() < m_timeoutMs / 4 || (taken <= 0 && !isJudged()))
        return -1;
    if (taken <= 0)
        return std::numeric_limits<qint64>::max();
    const qint64 drainMs = bytes * windowMs() / taken;
    return drainMs > m_timeoutMs ? drainMs : -1;
}
