#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSet>

/// The nonces that the links of one host issued: those of its links that
/// still live, and the last `recentlyEnded` of those that ended.
///
/// A peer that hands a link a nonce of this host's own would get the link
/// to prove itself over a nonce that this host checks proofs against: the
/// link refuses it. The links of one server share it, each in its own
/// thread, so every access is locked.
class QUARN_EXPORT LinkNonces
{
public:
    static constexpr int nonceSize = 16;
    /// The live links are bounded by the server's caps; ended links'
    /// nonces are kept a while, for a proof that is still under way.
    static constexpr int recentlyEnded = 1024;

    /// A fresh random nonce, recorded as live.
    QByteArray issue();
    /// The link that issued it ended: it is kept among the recent ones.
    void retire(const QByteArray& nonce);
    /// True when this host issued the nonce, live or recently.
    bool contains(const QByteArray& nonce) const;

    /// A fresh random nonce, recorded nowhere.
    static QByteArray fresh();

private:
    mutable QMutex m_mutex;
    QSet<QByteArray> m_live;
    QList<QByteArray> m_ended;
    QSet<QByteArray> m_endedSet;
};
