#include "network/linkoutbox.h"

#include <QMutexLocker>

#include <utility>

namespace {

qint64 bytesOf(const LinkOutbox::Batch& batch)
{
    qint64 bytes = 0;
    for (const LinkOutbox::Request& request : batch)
        bytes += request.weight();
    return bytes;
}

} // namespace

LinkOutbox::LinkOutbox(qint64 wakeAbove)
    : m_wakeAbove(wakeAbove)
{
}

bool LinkOutbox::post(Batch&& batch)
{
    if (batch.empty())
        return false;
    const qint64 bytes = bytesOf(batch);
    QMutexLocker lock(&m_mutex);
    const bool wasEmpty = m_batches.empty();
    const bool passing = m_bytes <= m_wakeAbove && m_bytes + bytes > m_wakeAbove;
    m_batches.push_back(std::move(batch));
    m_bytes += bytes;
    return wasEmpty || passing;
}

void LinkOutbox::putBack(Batch&& batch)
{
    if (batch.empty())
        return;
    const qint64 bytes = bytesOf(batch);
    QMutexLocker lock(&m_mutex);
    m_batches.push_front(std::move(batch));
    m_bytes += bytes;
}

qint64 LinkOutbox::waitingBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

std::vector<LinkOutbox::Batch> LinkOutbox::take(std::size_t count, bool& more)
{
    QMutexLocker lock(&m_mutex);
    std::vector<Batch> taken;
    std::size_t requests = 0;
    while (!m_batches.empty() && requests < count) {
        requests += m_batches.front().size();
        m_bytes -= bytesOf(m_batches.front());
        taken.push_back(std::move(m_batches.front()));
        m_batches.pop_front();
    }
    more = !m_batches.empty();
    return taken;
}
