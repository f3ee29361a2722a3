#pragma once

#include "quarn_export.h"

#include <QMutex>
#include <QString>

/// Who is at the other end of a link: the peer's manager name and whether it
/// proved knowledge of the cell key.
///
/// The link writes it in its own thread while the manager's thread reads it
/// (and sets the name), so every access is locked. It is shared, so that the
/// thread that carried a link can still answer for it after the link is gone.
class QUARN_EXPORT LinkIdentity
{
public:
    QString name() const;
    void setName(const QString& name);

    bool isAuthenticated() const;
    QString authenticatedName() const;
    void setAuthenticated(const QString& name);

    /// True once the peer finished the handshake: it sent a valid version
    /// and, under a cell key, proved its name or showed that it does not
    /// prove. Links that have not are counted apart, and capped.
    bool isHandshakeDone() const;
    void setHandshakeDone();

    /// True once the peer proved its name under the cell key or its manager
    /// granted it rights: a member of the cell, whose links from one
    /// address are not capped.
    bool isProvedOrGranted() const;
    void setGranted();

    /// True once the link ended, set before it reports its end: whoever
    /// starts to listen later still learns of it.
    bool hasEnded() const;
    void setEnded();

private:
    mutable QMutex m_mutex;
    QString m_name;
    QString m_authenticatedName;
    bool m_authenticated = false;
    bool m_handshakeDone = false;
    bool m_granted = false;
    bool m_ended = false;
};
