#pragma once

#include "quarn_export.h"

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>

/// Where a link stands before its peer may act as a member of the cell, and
/// what each message of the peer may do there.
///
/// A link passes through four stages: it waits for the peer's version, then
/// (under a cell key) for its proof, then for it to say "ready", and is then
/// admitted. Until the proof, only the handshake's messages are read
/// (version, nonce, proof and keep-alives); anything else
/// ends the link. Until "ready", the peer may only introduce itself and
/// describe its devices, each description followed by that device's state,
/// as a manager's welcome does; any other notice ends the link, and nothing
/// it sends puts off the time by which it must be ready. The side channel is
/// opened once at most, only when the link uses one and, under a cell key,
/// only for a proved peer.
///
/// The link's thread asks about frames, the manager's thread about
/// responses; every access is locked.
class QUARN_EXPORT LinkAdmission
{
public:
    enum class Stage {
        Version,      ///< nothing valid from the peer yet
        Proof,        ///< under a cell key: its version came, its proof did not
        Introduction, ///< the handshake is done; the peer is not ready yet
        Admitted      ///< the peer said "ready"
    };

    /// What becomes of one message of the peer.
    struct Verdict
    {
        /// False: the link ends, for `reason`.
        bool taken = true;
        QString reason;
        static Verdict take() { return Verdict(); }
        static Verdict end(QString why) { return Verdict{false, std::move(why)}; }
    };

    explicit LinkAdmission(bool keyed);
    Q_DISABLE_COPY(LinkAdmission)

    bool isKeyed() const { return m_keyed; }
    Stage stage() const;
    /// True once the peer sent a valid version and, under a cell key,
    /// proved its name: until then its link counts as one in its handshake.
    bool isHandshakeDone() const;

    /// One frame's message, by its tag (and, for a response, its key),
    /// before it is handled. A compressed message is judged again once
    /// inflated.
    Verdict frame(const QByteArray& message) const;
    /// The peer sent a valid version.
    void versionTaken();
    /// The peer proved its name under the cell key.
    void proved();

    /// Whether the link may use a side channel at all; off until its owner
    /// says so.
    void allowSideChannel(bool allowed);
    /// A "U" message: true when it may open the side channel, which it then
    /// counts as opened; false for a peer not proved, a link that uses no
    /// side channel, or one opened already.
    bool opensSideChannel();

    /// One response of the peer, applied by the manager's thread, by its
    /// key; `device` is the device a description or a state names (its
    /// qualified name). Responses of keys a manager does not send are left
    /// to their reader.
    Verdict response(const QByteArray& key, const QString& device = QString());
    /// The peer said a valid version and its name.
    void introduced();
    /// The peer said "ready".
    void admitted();
    bool isAdmitted() const;

private:
    Verdict handshakeFrame(const QByteArray& message) const;

    const bool m_keyed;
    mutable QMutex m_mutex;
    Stage m_stage = Stage::Version;
    bool m_introduced = false;
    bool m_sideChannelAllowed = false;
    bool m_sideChannelOpened = false;
    /// The devices described before "ready", in lower case; a state names
    /// one of them.
    QSet<QString> m_described;
};
