#include "network/linkinbox.h"

#include <QMutexLocker>

LinkInbox::LinkInbox(int maxMessages, qint64 maxBytes)
    : m_maxMessages(maxMessages)
    , m_maxBytes(maxBytes)
{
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
}

bool LinkInbox::mayRead()
{
    QMutexLocker lock(&m_mutex);
    if (!m_held && (m_messages > m_maxMessages || m_bytes > m_maxBytes))
        m_held = true;
    return !m_held;
}

bool LinkInbox::applied(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    if (!m_counting)
        return false;
    --m_messages;
    m_bytes -= bytes;
    // Woken at half the bounds, the link reads a while before it is held
    // again, and the owner still has half a bound to apply meanwhile.
    if (!m_held || m_messages > m_maxMessages / 2 || m_bytes > m_maxBytes / 2)
        return false;
    m_held = false;
    return true;
}
