/*
 * Draws random nonces and remembers them from issue through retirement, ended ones in a list for
 * their age and in a set for lookup.
 */
#include "network/linknonces.h"

#include <QRandomGenerator>

QByteArray LinkNonces::fresh()
{
    QByteArray nonce(nonceSize, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), nonceSize / int(sizeof(quint32)));
    return nonce;
}

QByteArray LinkNonces::issue()
{
    const QByteArray nonce = fresh();
    QMutexLocker lock(&m_mutex);
    m_live.insert(nonce);
    return nonce;
}

void LinkNonces::retire(const QByteArray& nonce)
{
    QMutexLocker lock(&m_mutex);
    // Retiring twice must not append twice: the older copy's removal would drop the nonce from the
    // set too early.
    if (!m_live.remove(nonce))
        return;
    m_ended.append(nonce);
    m_endedSet.insert(nonce);
    if (m_ended.size() > recentlyEnded)
        m_endedSet.remove(m_ended.takeFirst());
}

bool LinkNonces::contains(const QByteArray& nonce) const
{
    QMutexLocker lock(&m_mutex);
    return m_live.contains(nonce) || m_endedSet.contains(nonce);
}
