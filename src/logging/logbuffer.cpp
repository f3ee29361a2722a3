/*
 * Keeps a mutex-guarded list of lines and hands readers copies that later entries leave unchanged.
 */
#include "logging/logbuffer.h"

#include <QMutexLocker>

LogBuffer::LogBuffer() = default;

QStringList LogBuffer::getBuffer(int from) const
{
    QMutexLocker locker(&m_mutex);
    if (from == 0)
        return m_lines;
    return m_lines.mid(from);
}

void LogBuffer::clear()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
}

void LogBuffer::newEntry(QString data)
{
    QMutexLocker locker(&m_mutex);
    m_lines.append(data);
    // Each call adds one line, so dropping one restores the limit.
    if (m_lines.size() > maxLines)
        m_lines.removeFirst();
}
