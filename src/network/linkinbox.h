#pragma once

#include "quarn_export.h"

#include <QMutex>
#include <QtGlobal>

/// What a link handed to its owner's thread and the owner has not applied
/// yet, in messages and bytes.
///
/// The owner's thread serves every link, timer and device of its manager
/// from one event queue. A peer that sends faster than that thread applies
/// would fill the queue, and whatever comes after its messages would wait
/// behind all of them. So the link reads on only while little of its peer's
/// waits unapplied: past a bound it stops reading, the peer's bytes wait in
/// the system's buffers, and TCP slows the peer down to the owner's pace;
/// once the owner has applied half, it wakes the link. The link counts in
/// its thread, the owner in its own, so every access is locked.
///
/// All links of the process are also bounded together: many peers, each
/// under its own bound, could otherwise queue a multiple of it. Past the
/// bound together, a link that has anything unapplied stops reading; it is
/// woken once its own share is applied, so no link waits on another's.
class QUARN_EXPORT LinkInbox
{
public:
    /// What all links together may leave unapplied: four links' worth of
    /// the usual bound of one.
    static constexpr int defaultMaxMessagesTogether = 4000;
    static constexpr qint64 defaultMaxBytesTogether = 16 * 1024 * 1024;

    LinkInbox(int maxMessages, qint64 maxBytes);
    ~LinkInbox();

    /// Sets the bound of all links together; for tests, before links run.
    static void setBoundsTogether(int maxMessages, qint64 maxBytes);
    /// What all links together have handed over and not seen applied.
    static int messagesTogether();

    /// From now on the owner applies what it is handed and says so; until
    /// then the link is never held, as no one would wake it.
    void startCounting();
    /// The link handed over a message of that many bytes.
    void handed(qint64 bytes);
    /// Whether the link may read on; false once more than a bound waits,
    /// its own or that of all links together, and from then on until the
    /// owner wakes it.
    bool mayRead();
    /// The owner applied a message of that many bytes; true when the link
    /// stopped reading and may read again now: the owner must wake it.
    bool applied(qint64 bytes);
    /// Whether anything the link handed over is not applied yet.
    bool hasUnapplied() const;

private:
    Q_DISABLE_COPY(LinkInbox)

    mutable QMutex m_mutex;
    const int m_maxMessages;
    const qint64 m_maxBytes;
    bool m_counting = false;
    int m_messages = 0;
    qint64 m_bytes = 0;
    bool m_held = false;
};
