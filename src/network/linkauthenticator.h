#pragma once

#include "network/linknonces.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QString>

#include <memory>

/// What a link needs to prove its manager's name under a cell key, and to
/// check its peer's.
struct LinkAuthentication
{
    LinkAuthentication() = default;
    LinkAuthentication(QByteArray key, QString name, bool hasDialled = false, QString dialled = QString(),
                       std::shared_ptr<LinkNonces> hostNonces = nullptr)
        : cellKey(std::move(key))
        , ownName(std::move(name))
        , dialled(hasDialled)
        , dialledName(std::move(dialled))
        , nonces(std::move(hostNonces))
    {
    }

    /// Empty: the link neither asks for proof nor gives any.
    QByteArray cellKey;
    QString ownName;
    /// This side opened the connection.
    bool dialled = false;
    /// The manager this side dialled, when it knows which: a peer that names
    /// itself otherwise gets no proof.
    QString dialledName;
    /// The nonces of this host's links; without them only the link's own
    /// nonce is refused back.
    std::shared_ptr<LinkNonces> nonces;
};

/// The optional proof, under tag "A", that both ends of a link know the
/// cell key.
///
/// Each side sends "AN" with a fresh random nonce of 16 bytes followed by
/// its manager name. On the peer's "AN" it answers "AP" with its proof: an
/// HMAC-SHA256 under the key over the label "quarn link proof", a zero
/// byte, its role ("D" for the side that dialled, "A" for the side that
/// accepted), its own name and the peer's (each after its length in UTF-8
/// bytes, 4 bytes big-endian), its own nonce and the peer's. A proof thus
/// fits only one link, one direction and one pair of names: a stranger that
/// relays it to another link, or back, gets nothing. Proofs are compared in
/// constant time. A nonce this host issued is refused from a peer, and so
/// is a name other than the one this side dialled.
///
/// Both ends derive the link's session secret, which seals every frame
/// after the proofs, on the stream and on the side channel (see LinkSeal):
/// an HMAC-SHA256 under the key over the label "quarn link session", a zero
/// byte, the names of the side that dialled and of the side that accepted
/// (each after its length) and their nonces in that order. Only a holder of
/// the key computes it, so a stranger that relays a link cannot add to it,
/// but links are not encrypted: it reads what they carry.
class QUARN_EXPORT LinkAuthenticator
{
public:
    static constexpr int nonceSize = LinkNonces::nonceSize;
    static constexpr int proofSize = 32;

    enum class Outcome {
        Ignored,       ///< nothing to do
        Reply,         ///< send `reply` to the peer
        Authenticated, ///< the peer's proof verified
        Failed         ///< end the link; `error` tells why
    };

    explicit LinkAuthenticator(LinkAuthentication authentication);
    ~LinkAuthenticator();

    /// The "AN" message announcing this side's nonce and name.
    QByteArray nonceMessage() const;

    /// Handles one "A" message of the peer.
    Outcome handle(const QByteArray& message, QByteArray* reply, QString* error);

    /// True while the peer sent a nonce and its proof has not verified.
    bool isPending() const { return !m_peerNonce.isEmpty() && !m_authenticated; }
    bool isAuthenticated() const { return m_authenticated; }
    /// The name the peer proved; empty until it did.
    QString peerName() const { return m_authenticated ? m_peerName : QString(); }
    bool hasDialled() const { return m_authentication.dialled; }
    /// The link's session secret; empty until this side has the peer's
    /// nonce and name and made its own proof over them. Whether the peer
    /// holds the key shows only once its proof verified.
    QByteArray sessionSecret() const;

    /// Constant-time comparison of two byte strings.
    static bool equalInConstantTime(const QByteArray& a, const QByteArray& b);

private:
    Q_DISABLE_COPY(LinkAuthenticator)

    QByteArray proof(bool proverDialled, const QByteArray& prover, const QByteArray& verifier,
                     const QByteArray& proverNonce, const QByteArray& verifierNonce) const;
    /// Why the peer's nonce message gets no proof; empty when it does.
    QString refusalOf(const QByteArray& nonce, const QString& name) const;

    const LinkAuthentication m_authentication;
    const QByteArray m_ownName;
    const QByteArray m_ownNonce;
    QByteArray m_peerNonce;
    QString m_peerName;
    bool m_authenticated = false;
};
