#include "network/linkinbox.h"

#include <QMutexLocker>

#include <atomic>

namespace {

/// The count of every link of the process. Each link adds and takes away
/// only its own share, under its own lock; the sums need no lock of their
/// own.
struct Together
{
    std::atomic<int> messages{0};
    std::atomic<qint64> bytes{0};
    std::atomic<int> maxMessages{LinkInbox::defaultMaxMessagesTogether};
    std::atomic<qint64> maxBytes{LinkInbox::defaultMaxBytesTogether};

    bool isOver() const { return messages.load() > maxMessages.load() || bytes.load() > maxBytes.load(); }
    bool isUnderHalf() const
    {
        return messages.load() <= maxMessages.load() / 2 && bytes.load() <= maxBytes.load() / 2;
    }
    void add(int count, qint64 size)
    {
        messages += count;
        bytes += size;
    }
};

Together& together()
{
    static Together counts;
    return counts;
}

} // namespace

LinkInbox::LinkInbox(int maxMessages, qint64 maxBytes)
    : m_maxMessages(maxMessages)
    , m_maxBytes(maxBytes)
{
}

LinkInbox::~LinkInbox()
{
    // Messages of an ended link that were never applied (its owner went
    // first) leave the count of all links with it.
    together().add(-m_messages, -m_bytes);
}

void LinkInbox::setBoundsTogether(int maxMessages, qint64 maxBytes)
{
    together().maxMessages = maxMessages;
    together().maxBytes = maxBytes;
}

int LinkInbox::messagesTogether()
{
    return together().messages.load();
}

void LinkInbox::startCounting()
{
    QMutexLocker lock(&m_mutex);
    m_counting = true;
}

void LinkInbox::handed(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    if (!m_counting)
        return;
    ++m_messages;
    m_bytes += bytes;
    together().add(1, bytes);
}

bool LinkInbox::mayRead()
{
    QMutexLocker lock(&m_mutex);
    // Past the bound together, only a link with nothing unapplied reads on:
    // it adds at most one message before it is held too.
    if (!m_held
        && (m_messages > m_maxMessages || m_bytes > m_maxBytes || (m_messages > 0 && together().isOver())))
        m_held = true;
    return !m_held;
}

bool LinkInbox::applied(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    if (!m_counting || m_messages == 0)
        return false;
    --m_messages;
    m_bytes -= bytes;
    together().add(-1, -bytes);
    // Woken at half the bounds, the link reads a while before it is held
    // again, and the owner still has half a bound to apply meanwhile. A
    // link whose messages are all applied reads on whatever the others
    // hold: it is not the one that fills the queue, and nobody else would
    // wake it.
    if (!m_held)
        return false;
    const bool ownHalf = m_messages <= m_maxMessages / 2 && m_bytes <= m_maxBytes / 2;
    if (m_messages > 0 && !(ownHalf && together().isUnderHalf()))
        return false;
    m_held = false;
    return true;
}

bool LinkInbox::hasUnapplied() const
{
    QMutexLocker lock(&m_mutex);
    return m_messages > 0;
}
