#pragma once

#include "quarn_export.h"

#include <QByteArray>

#include <memory>

/// The seal of what one link carries under a cell key: it shows that a frame
/// comes from the linked peer, on this link, in this direction, and was not
/// taken before.
///
/// A sealed frame is the frame, an 8-byte big-endian counter, and the first
/// 16 bytes of an HMAC-SHA256 under the link's session secret over the
/// sender's role, the counter and the frame. The role is "D" for the side
/// that dialled and "A" for the side that accepted on the side channel, "d"
/// and "a" on the stream, so that a seal fits one direction of one channel
/// only. Each side numbers its frames from 1, per channel. On the side
/// channel, which may lose datagrams anyway, a receiver takes a counter only
/// above the highest it took, so a datagram sent again, or overtaken by a
/// later one, is refused. On the stream, which loses nothing, it takes only
/// the next counter: a frame left out, sent again or moved is refused.
class QUARN_EXPORT LinkSeal
{
public:
    static constexpr int counterSize = 8;
    static constexpr int macSize = 16;
    static constexpr int trailerSize = counterSize + macSize;

    enum class Channel { Datagrams, Stream };
    enum class Outcome {
        Opened,
        Forged,   ///< too short to hold a seal, or the seal does not fit
        Replayed, ///< its counter was passed already
        Skipped   ///< on the stream: its counter is not the next one
    };

    /// `dialled`: this side opened the connection.
    LinkSeal(const QByteArray& sessionSecret, bool dialled, Channel channel = Channel::Datagrams);
    ~LinkSeal();

    /// The frame followed by its seal, with the next counter.
    QByteArray seal(const QByteArray& frame);
    /// Appends the seal, with the next counter, to the frame.
    void sealIn(QByteArray& frame);
    /// Takes the frame out of a sealed frame of the peer.
    Outcome open(const QByteArray& sealed, QByteArray* frame);
    /// Checks the seal of a sealed frame of the peer, the frame being all
    /// but the last trailerSize bytes, and takes its counter when it fits.
    Outcome check(const char* sealed, int size);
    /// The counter of the last frame the peer sealed that was checked, fit
    /// or not.
    quint64 lastCounter() const { return m_checked; }
    /// The counter of the peer's frame that was taken last; 0 before any.
    quint64 lastTaken() const { return m_taken; }

private:
    Q_DISABLE_COPY(LinkSeal)

    /// Computes the seal with its key prepared once: every frame of a busy
    /// link is sealed and checked.
    class Code;

    /// Writes the seal's macSize bytes to `out`.
    void mac(char role, const char* counter, const char* frame, int frameSize, char* out);

    const std::unique_ptr<Code> m_code;
    const char m_ownRole;
    const char m_peerRole;
    const bool m_strict;
    quint64 m_sent = 0;
    quint64 m_taken = 0;
    quint64 m_checked = 0;
};
