#pragma once

#include "quarn_export.h"

#include <QObject>
#include <QPointer>
#include <QString>

class LogBuffer;
class LogWriter;
class Logger;

// One per logging thread: hands that thread's lines to the writer and the buffer.
class QUARN_EXPORT LogAppender : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogAppender)

public:
    explicit LogAppender(LogWriter* writer, LogBuffer* buffer);

    // Stores the line; when immediately is set the log files are written
    // before this returns, in the calling thread.
    void log(QString text, int level, bool immediately);

signals:
    void newEntry(QString data, int logLevel);
    void newEntry(QString data);

private:
    friend class Logger;

    // Follows a new start of logging, so that a thread that logged before
    // reaches the new files and buffer.
    void setTargets(LogWriter* writer, LogBuffer* buffer);

    QPointer<LogWriter> m_writer;
    QPointer<LogBuffer> m_buffer;
    QMetaObject::Connection m_writerConnection;
    QMetaObject::Connection m_bufferConnection;
};
