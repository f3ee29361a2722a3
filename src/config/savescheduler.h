#pragma once

#include "quarn_export.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

/// Decides when a file that changes often is written. A change after a
/// quiet interval is written at once; changes that follow within the
/// interval wait and are written together when it ends, so that a value
/// fed many times a second rewrites the file at most once per interval. A
/// write asked for outright is done at once, merged only with the writes
/// of the same turn of the event loop. What waits can be written at once,
/// as before a shutdown.
class QUARN_EXPORT SaveScheduler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SaveScheduler)
public:
    /// `write` does the writing; it runs in the scheduler's thread.
    explicit SaveScheduler(std::function<void()> write, QObject* parent = nullptr);
    ~SaveScheduler() override;

    /// A change to write: at once when nothing was written for an
    /// interval, otherwise when the interval since the last write ends.
    void requestSoon();
    /// A write asked for outright: at once, or, when one was already done
    /// in this turn of the event loop, as soon as the loop turns.
    void requestNow();
    /// Writes what waits, at once; nothing when nothing waits.
    void flush();
    /// Forgets what waits.
    void cancel();
    bool isPending() const { return m_pending; }
    void setIntervalMs(int ms) { m_intervalMs = ms; }
    int intervalMs() const { return m_intervalMs; }

private:
    void write();
    void waitAtMost(qint64 ms);

    std::function<void()> m_write;
    QTimer m_timer;
    QElapsedTimer m_sinceWrite;
    int m_intervalMs = 1000;
    bool m_pending = false;
    /// Set from a write until the event loop turns.
    bool m_writtenThisTurn = false;
};
