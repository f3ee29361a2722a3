#pragma once

#include "quarn_export.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QTimer>

#include <functional>

/// Tells the log of refusals without letting a flood fill it: the first
/// refusal of each kind is for the caller to log in full; the others of that
/// kind are counted, and once per interval each count is logged as one line
/// (through the caller's `CountLine`, with the interval, or the time since
/// the last count when told before the interval's end). A kind with nothing
/// counted in an interval starts afresh. What is counted when the log goes
/// is logged then.
///
/// It lives in the thread that created it, and is used only there.
class QUARN_EXPORT RefusalLog
{
public:
    static constexpr int defaultIntervalMs = 5000;
    /// The line that tells `count` more refusals of `kind` within `withinMs`.
    using CountLine = std::function<QString(const QString& kind, int count, qint64 withinMs)>;

    explicit RefusalLog(CountLine countLine, int intervalMs = defaultIntervalMs);
    /// Counts in lines "KIND: N more within T ms".
    explicit RefusalLog(int intervalMs = defaultIntervalMs);
    ~RefusalLog();

    void setInterval(int milliseconds) { m_timer.setInterval(milliseconds); }

    /// Notes one refusal of the kind. True when it is the first of its kind
    /// since the kind last started afresh: the caller logs it.
    bool note(const QString& kind);
    /// The refusals of all kinds noted since each kind last started afresh.
    int inARow() const;
    /// Notes one refusal of the kind, and logs `text` as a warning when it is
    /// the first of its kind.
    void warn(const QString& kind, const QString& text);
    /// Logs what is counted and starts every kind afresh.
    void flush();

private:
    Q_DISABLE_COPY(RefusalLog)

    struct Kind
    {
        int untold = 0;
        int inARow = 0;
    };

    /// Logs each count of the interval that ended; forgets the quiet kinds.
    void tell(bool forgetAll);

    CountLine m_countLine;
    QHash<QString, Kind> m_kinds;
    QTimer m_timer;
    QElapsedTimer m_since;
};
