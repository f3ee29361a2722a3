#pragma once

#include "quarn_export.h"

#include <QObject>
#include <QString>

class LogAppender;
class LogBuffer;

// The process-wide log. The host routes Qt's messages here; each becomes one
// line "MMM dd hh:mm:ss [X]text" in the log files and the in-memory buffer.
// Messages that arrive while logging is not started wait and are written by
// the next start.
class QUARN_EXPORT Logger : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Logger)

public:
    explicit Logger(QObject* parent = nullptr);

    static void log(const QString& message, const QMessageLogContext& context, QtMsgType type);
    // Does nothing while logging runs. writeLevel: the lowest message type
    // written to the files; keepLevel: the time-stamped copy is deleted at
    // stop unless a message of at least this type was logged.
    static void startLogging(int writeLevel, int keepLevel, QString fileName, int flushPeriod);
    static void stopLogging();
    // Writes what is collected; starts logging to "ZO.log" first when it is not running.
    static void writeToDisk();
    // The buffer of the last start, null before any start.
    static LogBuffer* getDefaultBuffer();
    // The calling thread's appender, made on first use.
    static LogAppender* getAppender();
};
