#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QString>

/// The optional proof, under tag "A", that both ends of a link know the
/// cell key.
///
/// Each side sends "AN" with a fresh random nonce; on the peer's nonce it
/// answers "AP" with an HMAC-SHA256 under the key over the peer's nonce, its
/// own nonce and its own manager name, followed by that name. Proofs are
/// compared in constant time; a proof only fits the nonces of its own link,
/// so a recorded one is worthless on the next. The proof does not protect
/// the stream itself: links are not encrypted.
class QUARN_EXPORT LinkAuthenticator
{
public:
    static constexpr int nonceSize = 16;
    static constexpr int proofSize = 32;

    enum class Outcome {
        Ignored,       ///< nothing to do
        Reply,         ///< send `reply` to the peer
        Authenticated, ///< the peer's proof verified
        Failed         ///< end the link; `error` tells why
    };

    LinkAuthenticator(const QByteArray& cellKey, const QString& ownName);

    /// The "AN" message announcing this side's nonce.
    QByteArray nonceMessage() const;

    /// Handles one "A" message of the peer.
    Outcome handle(const QByteArray& message, QByteArray* reply, QString* error);

    /// True while the peer sent a nonce and its proof has not verified.
    bool isPending() const { return !m_peerNonce.isEmpty() && !m_authenticated; }
    bool isAuthenticated() const { return m_authenticated; }
    QString peerName() const { return m_peerName; }

    /// Constant-time comparison of two byte strings.
    static bool equalInConstantTime(const QByteArray& a, const QByteArray& b);

private:
    Q_DISABLE_COPY(LinkAuthenticator)

    QByteArray proof(const QByteArray& verifierNonce, const QByteArray& proverNonce, const QByteArray& name) const;

    const QByteArray m_key;
    const QByteArray m_ownName;
    QByteArray m_ownNonce;
    QByteArray m_peerNonce;
    QString m_peerName;
    bool m_authenticated = false;
};
