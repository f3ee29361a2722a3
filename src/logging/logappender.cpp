#include "logging/logappender.h"

#include "logging/logbuffer.h"
#include "logging/logwriter.h"

LogAppender::LogAppender(LogWriter* writer, LogBuffer* buffer)
{
    setTargets(writer, buffer);
}

void LogAppender::log(QString text, int level, bool immediately)
{
    emit newEntry(text, level);
    if (immediately && m_writer)
        m_writer->writeToDisk();
    emit newEntry(text);
}

void LogAppender::setTargets(LogWriter* writer, LogBuffer* buffer)
{
    // Only the appender's own connections go; a host may listen too.
    disconnect(m_writerConnection);
    disconnect(m_bufferConnection);
    m_writer = writer;
    m_buffer = buffer;
    // Writer and buffer guard themselves and take lines directly in the
    // logging thread: a queued hand-over would make the order of a thread's
    // lines depend on the receiving thread's event loop, and waiting for
    // that loop could deadlock.
    if (writer)
        m_writerConnection = connect(this, qOverload<QString, int>(&LogAppender::newEntry), writer,
                                     &LogWriter::newEntry, Qt::DirectConnection);
    if (buffer)
        m_bufferConnection = connect(this, qOverload<QString>(&LogAppender::newEntry), buffer,
                                     &LogBuffer::newEntry, Qt::DirectConnection);
}
