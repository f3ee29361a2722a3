#pragma once

#include "quarn_export.h"

#include <QElapsedTimer>

/// How many queries may be served: at most `burst` at once, refilled at
/// `perSecond` since they were last counted. A rate of 0 sets no limit.
/// Used in one thread only.
class QUARN_EXPORT QueryAllowance
{
public:
    explicit QueryAllowance(int perSecond = 0, int burst = 0);

    bool isLimited() const { return m_perSecond > 0; }
    int perSecond() const { return m_perSecond; }
    int burst() const { return m_burst; }

    /// Whether one more query may be served now.
    bool hasRoom();
    /// Counts a query served; only after `hasRoom()`.
    void take();

private:
    int m_perSecond;
    int m_burst;
    double m_left;
    QElapsedTimer m_counted;
};
