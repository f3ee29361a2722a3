#pragma once

#include "quarn_export.h"

#include <QtGlobal>

#include <deque>

/// How a peer takes what its link hands it, and whether it lags.
///
/// The link counts the bytes it hands its socket and, now and then, looks
/// how many of them still wait in the socket and the system's send queue;
/// the rest the peer has taken. The peer is behind from a look that finds
/// bytes waiting until one that finds it took all that waited at the look
/// before: then it was waiting for this host at some moment, and what it
/// took says nothing of its pace. Its pace is what it took over the last
/// time-out while behind, pauses between reads included, so that a peer
/// busy with what it read, or one not scheduled for a while, is not taken
/// for slow. It is judged on that once it has been behind for the whole
/// time-out; from a quarter of it on, its pace so far is an estimate, and
/// one that took nothing yet is not known to lag. Times are the caller's,
/// in milliseconds of a monotonic clock.
class QUARN_EXPORT LinkPace
{
public:
    /// Counts bytes handed to the socket.
    void handed(qint64 bytes);
    /// Marks what was handed so far as ending with a message of a shared
    /// run (the welcome), whose bytes are the host's choice, not a lag.
    void handedShared();
    /// Looks at the peer at `nowMs`, when `unsent` of the bytes handed
    /// still wait in the socket and the system's queue; `timeoutMs` is the
    /// time-out it is judged over.
    void look(qint64 nowMs, qint64 unsent, qint64 timeoutMs);

    /// The bytes the peer has taken, as of the last look.
    qint64 taken() const { return m_taken; }
    /// Whether bytes waited for the peer at the last look.
    bool isBehind() const { return !m_looks.empty(); }
    /// Whether it has been behind for the whole time-out.
    bool isJudged() const;
    /// How long the peer has been behind and taken nothing, as of the last
    /// look.
    qint64 idleMs() const;
    /// Of the bytes that wait in the socket and the system's queue, those
    /// handed after the last message of a shared run.
    qint64 ownUnsent() const;
    /// What the peer took over the last time-out while behind, or since it
    /// fell behind when that is shorter, and that time (from the look at or
    /// before its start).
    qint64 takenInWindow() const;
    qint64 windowMs() const;
    /// How long the peer would need for `bytes` of the host's own messages
    /// at its pace over that window; -1 when it keeps up or is not known to
    /// lag: nothing of its own waits, it would take them within the
    /// time-out, it fell behind less than a quarter of the time-out ago, or
    /// it has taken nothing since it fell behind less than the time-out
    /// ago.
    qint64 lagMs(qint64 bytes) const;

private:
    struct Look
    {
        qint64 ms = 0;
        qint64 taken = 0;
        qint64 unsent = 0;
    };

    qint64 m_handed = 0;
    qint64 m_sharedHandedUpTo = 0;
    qint64 m_taken = 0;
    qint64 m_timeoutMs = 0;
    // While behind: when the peer last took something (or fell behind),
    // and the looks since the last one at or before the time-out ago.
    qint64 m_progressMs = 0;
    std::deque<Look> m_looks;
};
