/*
 * Cuts a byte stream into messages: append() adds at the end of the buffer, and next() decodes at
 * m_offset, moving it only past a frame it hands out. Once a seal is set, a frame counts as
 * complete only when its trailer has arrived and checkSeal() accepts it. If just the trailer is
 * lacking, next() notes the frame's size, from which unsealedFrameSize() and missingSealReason()
 * let the caller limit and explain the wait.
 */
#include "network/linkframereader.h"

#include "network/linkseal.h"

// Defined here because destroying the unique_ptr needs the complete LinkSeal, which the header
// only declares.
LinkFrameReader::LinkFrameReader() = default;

LinkFrameReader::~LinkFrameReader() = default;

void LinkFrameReader::append(const QByteArray& bytes)
{
    // Drop what was handed out before the buffer grows, so a busy link does
    // not move its whole history on every read.
    if (m_offset > 0) {
        m_buffer.remove(0, int(m_offset));
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

void LinkFrameReader::sealWith(std::unique_ptr<LinkSeal> seal)
{
    // Also covers bytes already buffered, since next() looks at the seal only while decoding. It
    // must therefore be set between the last unsealed frame and the first sealed one.
    m_seal = std::move(seal);
}

LinkFrame::Status LinkFrameReader::next(QByteArray* message, QString* error)
{
    // Forgets the previous finding, so the size is set only if this very call finds a frame
    // lacking its trailer.
    m_unsealedFrameSize = -1;
    qint64 frameSize = 0;
    QString malformation;
    const LinkFrame::Status status =
        LinkFrame::decode(m_buffer, m_offset, message, &frameSize, &malformation, m_maxFrameSize);
    if (status == LinkFrame::Status::Malformed)
        *error = QStringLiteral("malformed frame: ") + malformation;
    if (status != LinkFrame::Status::Complete)
        return status;
    qint64 size = frameSize;
    if (m_seal) {
        size += LinkSeal::trailerSize;
        // decode() has already written the message by now, so callers may use it only when
        // Complete is returned.
        if (m_buffer.size() - m_offset < size) {
            m_unsealedFrameSize = frameSize;
            // The offset stays, so the next call decodes the same frame again, with whatever has
            // arrived since.
            return LinkFrame::Status::Incomplete;
        }
        if (!checkSeal(frameSize, error))
            return LinkFrame::Status::Malformed;
    }
    m_offset += size;
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return LinkFrame::Status::Complete;
}

qint64 LinkFrameReader::unsealedFrameSize() const
{
    // Bytes appended since next() looked may hold the seal.
    if (m_unsealedFrameSize < 0 || m_buffer.size() - m_offset >= m_unsealedFrameSize + LinkSeal::trailerSize)
        return -1;
    return m_unsealedFrameSize;
}

QString LinkFrameReader::missingSealReason(int waitedMs) const
{
    // Uses the size that next() noted, so it has to be asked before another next() resets it to
    // -1.
    return withoutSeal(m_unsealedFrameSize)
        + QStringLiteral(": none followed it within %1 ms, where the peer writes the seal with the frame")
              .arg(waitedMs);
}

QString LinkFrameReader::withoutSeal(qint64 frameSize)
{
    return QStringLiteral("a frame of %1 bytes without the peer's seal").arg(frameSize);
}

bool LinkFrameReader::checkSeal(qint64 frameSize, QString* error)
{
    const int size = int(frameSize) + LinkSeal::trailerSize;
    // Frame and trailer are passed as one contiguous run; next() has made sure that both are in
    // the buffer.
    switch (m_seal->check(m_buffer.constData() + m_offset, size)) {
    case LinkSeal::Outcome::Opened:
        return true;
    case LinkSeal::Outcome::Forged:
        *error = withoutSeal(frameSize)
            + QStringLiteral(": it was not sealed under this link's session secret for this direction, or was "
                             "changed on the way");
        return false;
    case LinkSeal::Outcome::Replayed:
        *error = QStringLiteral("a sealed frame taken before (its counter %1, the last taken %2)")
                     .arg(m_seal->lastCounter())
                     .arg(m_seal->lastTaken());
        return false;
    // Counters must follow without a gap: after 7, a frame with 9 is refused, naming 8 as the
    // next.
    case LinkSeal::Outcome::Skipped:
        *error = QStringLiteral("a sealed frame out of order (its counter %1 where %2 was next)")
                     .arg(m_seal->lastCounter())
                     .arg(m_seal->lastTaken() + 1);
        return false;
    }
    // An outcome outside the cases above counts as a refusal.
    return false;
}
