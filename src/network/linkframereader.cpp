#include "network/linkframereader.h"

#include "network/linkseal.h"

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
    m_seal = std::move(seal);
}

LinkFrame::Status LinkFrameReader::next(QByteArray* message, QString* error)
{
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
        if (m_buffer.size() - m_offset < size)
            return LinkFrame::Status::Incomplete;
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

bool LinkFrameReader::checkSeal(qint64 frameSize, QString* error)
{
    const int size = int(frameSize) + LinkSeal::trailerSize;
    switch (m_seal->check(m_buffer.constData() + m_offset, size)) {
    case LinkSeal::Outcome::Opened:
        return true;
    case LinkSeal::Outcome::Forged:
        *error = QStringLiteral("a frame of %1 bytes without the peer's seal: it was not sealed under this link's "
                                "session secret for this direction, or was changed on the way")
                     .arg(frameSize);
        return false;
    case LinkSeal::Outcome::Replayed:
        *error = QStringLiteral("a sealed frame taken before (its counter %1, the last taken %2)")
                     .arg(m_seal->lastCounter())
                     .arg(m_seal->lastTaken());
        return false;
    case LinkSeal::Outcome::Skipped:
        *error = QStringLiteral("a sealed frame out of order (its counter %1 where %2 was next)")
                     .arg(m_seal->lastCounter())
                     .arg(m_seal->lastTaken() + 1);
        return false;
    }
    return false;
}
