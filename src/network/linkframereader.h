#pragma once

#include "quarn_export.h"
#include "network/linkframe.h"

#include <QByteArray>

#include <memory>

class LinkSeal;

/// Gathers the bytes of a TCP stream and hands out the messages of its
/// complete frames, so the link never waits for bytes. Once told to, it
/// takes every later frame only with the peer's seal after it (LinkSeal).
class QUARN_EXPORT LinkFrameReader
{
public:
    LinkFrameReader();
    ~LinkFrameReader();

    void append(const QByteArray& bytes);
    /// Frames announcing more than this are malformed; the link lowers it
    /// while its peer is unknown.
    void setMaxFrameSize(qint64 size) { m_maxFrameSize = size; }
    /// From the next frame on, each frame is followed by its seal, which
    /// must fit: the stream can no longer be trusted at the first that
    /// does not.
    void sealWith(std::unique_ptr<LinkSeal> seal);
    bool isSealed() const { return m_seal != nullptr; }

    /// The next complete message; Incomplete until its frame (and seal) has
    /// arrived, Malformed when the stream can no longer be trusted, with the
    /// reason in a form that names what was wrong.
    LinkFrame::Status next(QByteArray* message, QString* error);
    /// The size of the whole frame at the read position whose seal has not
    /// arrived in full, as next() last found it; -1 when there is none.
    qint64 unsealedFrameSize() const;
    /// Why the frame that unsealedFrameSize() names is not taken once its
    /// seal has been awaited for `waitedMs`.
    QString missingSealReason(int waitedMs) const;

private:
    /// False (with the reason) when the seal after the frame of `frameSize`
    /// bytes at the read position does not fit.
    bool checkSeal(qint64 frameSize, QString* error);
    static QString withoutSeal(qint64 frameSize);

    QByteArray m_buffer;
    qint64 m_offset = 0;
    qint64 m_maxFrameSize = LinkFrame::maxFrameSize;
    std::unique_ptr<LinkSeal> m_seal;
    // A whole frame at the read position waits for its seal.
    qint64 m_unsealedFrameSize = -1;
};
