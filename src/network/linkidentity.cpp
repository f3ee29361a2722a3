/*
 * Keeps what a link has learned of its peer behind one mutex, each call taking the lock for
 * itself, so two getters called in a row may see a change in between.
 */
#include "network/linkidentity.h"

QString LinkIdentity::name() const
{
    QMutexLocker lock(&m_mutex);
    return m_name;
}

void LinkIdentity::setName(const QString& name)
{
    QMutexLocker lock(&m_mutex);
    m_name = name;
}

bool LinkIdentity::isAuthenticated() const
{
    QMutexLocker lock(&m_mutex);
    return m_authenticated;
}

QString LinkIdentity::authenticatedName() const
{
    QMutexLocker lock(&m_mutex);
    return m_authenticatedName;
}

void LinkIdentity::setAuthenticated(const QString& name)
{
    // Flag and name change under one lock, and nothing here clears the flag, so whoever reads it
    // as true and then asks for the name gets one that was set here.
    QMutexLocker lock(&m_mutex);
    m_authenticated = true;
    m_authenticatedName = name;
}

bool LinkIdentity::isHandshakeDone() const
{
    QMutexLocker lock(&m_mutex);
    return m_handshakeDone;
}

void LinkIdentity::setHandshakeDone()
{
    QMutexLocker lock(&m_mutex);
    m_handshakeDone = true;
}

bool LinkIdentity::hasEnded() const
{
    QMutexLocker lock(&m_mutex);
    return m_ended;
}

void LinkIdentity::setEnded()
{
    QMutexLocker lock(&m_mutex);
    m_ended = true;
}

bool LinkIdentity::isProvedOrGranted() const
{
    QMutexLocker lock(&m_mutex);
    return m_authenticated || m_granted;
}

void LinkIdentity::setGranted()
{
    QMutexLocker lock(&m_mutex);
    m_granted = true;
}
