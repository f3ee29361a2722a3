#pragma once

#include "quarn_export.h"

#include <QHash>
#include <QString>
#include <QTimer>

/// Warnings about what strangers send, at most one line per kind and
/// interval: the first of a kind is told at once and in full, those that
/// follow within the interval as one count when it ends. A flood of
/// announcements or dials thus costs the log a line or two per interval
/// whatever its rate. Used in the thread that created it.
class QUARN_EXPORT NoticeThrottle
{
public:
    explicit NoticeThrottle(int intervalMs);

    void setInterval(int milliseconds) { m_timer.setInterval(milliseconds); }

    /// `kind` names what is counted in the line that ends the interval;
    /// `text` is the notice told in full.
    void warn(const QString& kind, const QString& text);

private:
    Q_DISABLE_COPY(NoticeThrottle)

    void endInterval();

    QTimer m_timer;
    /// The kinds told in the current interval, each with the notices of
    /// that kind not told since.
    QHash<QString, int> m_untold;
};
