/*
 * The constructor reserves the length field and the destructor fills it in, since the payload's
 * size is known only then.
 */
#include "model/blockwriter.h"

BlockWriter::BlockWriter(QIODevice* target)
    : m_target(target)
{
    m_buffer.open(QIODevice::WriteOnly);
    m_stream.setDevice(&m_buffer);
    m_stream.setVersion(QDataStream::Qt_5_2);
    m_stream.setByteOrder(QDataStream::BigEndian);
    m_stream << qint64(0);
}

BlockWriter::~BlockWriter()
{
    // With 5 payload bytes the stored length is 13.
    m_buffer.seek(0);
    m_stream << qint64(m_buffer.size());
    if (m_target)
        m_target->write(m_buffer.data());
}
