#pragma once

#include "quarn_export.h"

#include <QtGlobal>

#include <functional>

/// How many queries may be served: at most `burst` at once, refilled at
/// `perSecond` from a fixed reference, to the nanosecond, so that queries
/// however close together lose no part of the refill. A rate of 0 sets no
/// limit. Used in one thread only.
class QUARN_EXPORT QueryAllowance
{
public:
    /// Nanoseconds since a fixed point, never going back; tests pass their
    /// own to drive the time.
    using Clock = std::function<qint64()>;
    /// A steady clock started now.
    static Clock steadyClock();

    explicit QueryAllowance(int perSecond = 0, int burst = 0, Clock clock = Clock());

    bool isLimited() const { return m_perSecond > 0; }
    int perSecond() const { return m_perSecond; }
    int burst() const { return m_burst; }

    /// Whether one more query may be served now.
    bool hasRoom();
    /// Counts a query served; only after `hasRoom()`.
    void take();

private:
    friend class SharedQueryAllowance;

    /// One query in the units the allowance counts in: a rate of one query
    /// a second adds one unit a nanosecond.
    static constexpr qint64 unit = 1000000000;

    /// Adds what the rate gave since the last refill, up to the burst.
    void refill();
    /// Holds the allowance to the rate divided `rateWays` ways and the burst
    /// `burstWays` ways, from now on; what it holds beyond the new burst is
    /// given up.
    void divide(int rateWays, int burstWays);
    qint64 capacity() const { return qint64(m_burst) * unit / m_burstWays; }

    int m_perSecond;
    int m_burst;
    int m_rateWays = 1;
    int m_burstWays = 1;
    qint64 m_left;
    Clock m_clock;
    qint64 m_refilledAt;
};
