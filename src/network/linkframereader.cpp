#include "network/linkframereader.h"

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

LinkFrame::Status LinkFrameReader::next(QByteArray* message, QString* error)
{
    qint64 frameSize = 0;
    const LinkFrame::Status status = LinkFrame::decode(m_buffer, m_offset, message, &frameSize, error, m_maxFrameSize);
    if (status == LinkFrame::Status::Complete) {
        m_offset += frameSize;
        if (m_offset == m_buffer.size()) {
            m_buffer.clear();
            m_offset = 0;
        }
    }
    return status;
}
