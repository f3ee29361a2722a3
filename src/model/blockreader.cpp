/*
 * The constructor does all the reading: it collects the 8-byte length, checks it, then collects
 * the rest into the same buffer that the stream reads from. Whichever step fails ends in `fail()`,
 * so callers can read first and check `isOk()` afterwards.
 */
#include "model/blockreader.h"

#include <atomic>

namespace {
std::atomic<int> s_waitTimeout{BlockReader::defaultWaitMs};
}

void BlockReader::setWaitTimeout(int milliseconds)
{
    s_waitTimeout = milliseconds;
}

int BlockReader::waitTimeout()
{
    return s_waitTimeout;
}

BlockReader::BlockReader(QIODevice* source)
{
    m_buffer.open(QIODevice::ReadWrite);
    m_stream.setDevice(&m_buffer);
    m_stream.setVersion(QDataStream::Qt_5_2);
    m_stream.setByteOrder(QDataStream::BigEndian);

    if (!readMax(source, headerSize)) {
        fail();
        return;
    }
    m_buffer.seek(0);
    qint64 length = 0;
    m_stream >> length;
    // A length of exactly 8 is a valid block with an empty payload.
    if (length < headerSize || length > maxBlockSize) {
        fail();
        return;
    }
    // The length includes the header already buffered: for 20, only 12 more bytes are taken.
    if (!readMax(source, length)) {
        fail();
        return;
    }
    m_buffer.seek(headerSize);
}

bool BlockReader::readMax(QIODevice* source, qint64 size)
{
    if (!source || !source->isReadable())
        return m_buffer.size() >= size;
    while (m_buffer.size() < size) {
        if (source->bytesAvailable() <= 0 && !source->waitForReadyRead(s_waitTimeout))
            return false;
        // Asking only for the missing bytes leaves the next block in the source.
        const QByteArray chunk = source->read(size - m_buffer.size());
        if (chunk.isEmpty())
            return false;
        m_buffer.buffer().append(chunk);
    }
    return true;
}

void BlockReader::fail()
{
    m_ok = false;
    // Leave nothing to read, so every payload read gets QDataStream's
    // defaults and the stream's status shows the failure.
    m_buffer.seek(m_buffer.size());
    m_stream.setStatus(QDataStream::ReadCorruptData);
}
