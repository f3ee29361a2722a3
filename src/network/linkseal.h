#pragma once

#include "quarn_export.h"

#include <QByteArray>

/// The seal of the datagrams of one link under a cell key: it shows that a
/// datagram comes from the linked peer, on this link, in this direction,
/// and was not taken before.
///
/// A sealed datagram is the frame, an 8-byte big-endian counter, and the
/// first 16 bytes of an HMAC-SHA256 under the link's session secret over
/// the sender's role ("D" for the side that dialled, "A" for the side that
/// accepted), the counter and the frame. Each side numbers its datagrams
/// from 1; a receiver takes a counter only above the highest it took, so a
/// datagram sent again, or overtaken by a later one, is refused: the side
/// channel may lose datagrams anyway.
class QUARN_EXPORT LinkSeal
{
public:
    static constexpr int counterSize = 8;
    static constexpr int macSize = 16;
    static constexpr int trailerSize = counterSize + macSize;

    enum class Outcome { Opened, Forged, Replayed };

    /// `dialled`: this side opened the connection.
    LinkSeal(const QByteArray& sessionSecret, bool dialled);

    /// The datagram carrying the frame, sealed with the next counter.
    QByteArray seal(const QByteArray& frame);
    /// Takes the frame out of a sealed datagram of the peer: Forged when the
    /// seal does not fit (or the datagram is too short to hold one),
    /// Replayed when its counter was passed already.
    Outcome open(const QByteArray& datagram, QByteArray* frame);

private:
    QByteArray mac(char role, const QByteArray& counter, const QByteArray& frame) const;

    const QByteArray m_secret;
    const char m_ownRole;
    const char m_peerRole;
    quint64 m_sent = 0;
    quint64 m_taken = 0;
};
