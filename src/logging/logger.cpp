#include "logging/logger.h"

#include "logging/logappender.h"
#include "logging/logbuffer.h"
#include "logging/logwriter.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <utility>

namespace {

// A message logged while no writer exists. The context's texts are copied:
// the originals may belong to a plugin that is unloaded before the replay.
struct LogMessage
{
    QString text;
    QByteArray file;
    QByteArray function;
    QByteArray category;
    int line = 0;
    QtMsgType type = QtDebugMsg;
};

// A host that never starts logging must not grow without end.
constexpr int maxPendingMessages = 10000;

struct LoggerState
{
    QHash<void*, QPointer<LogAppender>> threadAppenders;
    QPointer<LogWriter> logWriter;
    QPointer<LogBuffer> defaultBuffer;
    // Guards everything here. Recursive because the replay at start, and
    // messages that Qt raises while a line is delivered, come back to log().
    QRecursiveMutex listMutex;
    std::atomic<int> currentErrorLevel{0};
    QList<LogMessage> pendingMessages;
    // Every appender and buffer ever made: they live as long as the process,
    // since threads and the host may still hold them.
    QList<QObject*> made;
};

// Never destroyed: messages may still arrive from static destructors at exit.
LoggerState& state()
{
    static LoggerState* s = new LoggerState;
    return *s;
}

// How deep the calling thread is inside a delivery.
thread_local int t_deliveryDepth = 0;

const char* nullable(const QByteArray& text)
{
    return text.isNull() ? nullptr : text.constData();
}

void raiseErrorLevel(int type)
{
    std::atomic<int>& level = state().currentErrorLevel;
    int current = level.load();
    while (type > current && !level.compare_exchange_weak(current, type)) {
    }
}

QString formatLine(const QString& message, const QMessageLogContext& context, QtMsgType type)
{
    static const QLocale locale(QStringLiteral("en_US"));
    const QString time =
        locale.toString(QDateTime::currentDateTime(), QStringLiteral("MMM dd hh:mm:ss "));
    switch (type) {
    case QtDebugMsg:
        return time + QStringLiteral("[D]") + message;
    case QtWarningMsg:
        return time + QStringLiteral("[W]") + message;
    case QtCriticalMsg:
        return time + QStringLiteral("[C]") + message;
    case QtFatalMsg: {
        QString line = time + QStringLiteral("[F]") + message;
        if (!message.startsWith(QStringLiteral("ASSERT")))
            line += QStringLiteral("\r\nat line ") + QString::number(context.line)
                    + QStringLiteral(" of ") + QString::fromUtf8(context.function)
                    + QStringLiteral(" in ") + QString::fromUtf8(context.file);
        return line;
    }
    case QtInfoMsg:
        return time + QStringLiteral("[I]") + message;
    }
    return QString();
}

} // namespace

Logger::Logger(QObject* parent)
    : QObject(parent)
{
}

void Logger::log(const QString& message, const QMessageLogContext& context, QtMsgType type)
{
    // A message raised while this thread holds a writer's lock (Qt reporting
    // a file problem) joins that writer's next write and takes no other
    // lock, so that it cannot wait for a thread that waits for the writer.
    if (LogWriter* writer = LogWriter::lockedInThisThread()) {
        raiseErrorLevel(type);
        writer->newEntry(formatLine(message, context, type), type);
        return;
    }

    LoggerState& s = state();
    QMutexLocker locker(&s.listMutex);
    if (!s.logWriter) {
        s.pendingMessages.append({message, QByteArray(context.file), QByteArray(context.function),
                                  QByteArray(context.category), context.line, type});
        if (s.pendingMessages.size() > maxPendingMessages)
            s.pendingMessages.removeFirst();
        return;
    }

    const QString line = formatLine(message, context, type);
    raiseErrorLevel(type);
    LogAppender* appender = getAppender();
    if (!appender)
        return;
    // A message raised during a delivery (a failed write reporting itself)
    // waits for the next write instead of repeating the failing one.
    const bool immediately = type != QtDebugMsg && t_deliveryDepth == 0;
    ++t_deliveryDepth;
    appender->log(line, type, immediately);
    --t_deliveryDepth;
}

void Logger::startLogging(int writeLevel, int keepLevel, QString fileName, int flushPeriod)
{
    LoggerState& s = state();
    QMutexLocker locker(&s.listMutex);
    if (s.logWriter)
        return;
    s.logWriter = new LogWriter(writeLevel, keepLevel, fileName, flushPeriod);
    // The previous buffer stays alive: the host may still be showing it.
    s.defaultBuffer = new LogBuffer;
    s.made.append(s.defaultBuffer.data());

    const QList<LogMessage> pending = std::exchange(s.pendingMessages, {});
    for (const LogMessage& message : pending) {
        const QMessageLogContext context(nullable(message.file), message.line,
                                         nullable(message.function), nullable(message.category));
        log(message.text, context, message.type);
    }
}

void Logger::stopLogging()
{
    LoggerState& s = state();
    QMutexLocker locker(&s.listMutex);
    if (!s.logWriter)
        return;
    LogWriter* writer = s.logWriter;
    writer->writeToDisk();
    writer->cleanUp(s.currentErrorLevel.load());
    s.logWriter = nullptr;
    // The writer's timer belongs to the thread that started logging.
    if (writer->thread() == QThread::currentThread())
        delete writer;
    else
        writer->deleteLater();
}

void Logger::writeToDisk()
{
    LoggerState& s = state();
    QMutexLocker locker(&s.listMutex);
    if (!s.logWriter)
        startLogging(0, 1, QStringLiteral("ZO.log"), 20);
    if (s.logWriter)
        s.logWriter->writeToDisk();
}

LogBuffer* Logger::getDefaultBuffer()
{
    LoggerState& s = state();
    QMutexLocker locker(&s.listMutex);
    return s.defaultBuffer.data();
}

LogAppender* Logger::getAppender()
{
    LoggerState& s = state();
    QMutexLocker locker(&s.listMutex);
    QPointer<LogAppender>& appender = s.threadAppenders[QThread::currentThreadId()];
    if (!appender) {
        appender = new LogAppender(s.logWriter.data(), s.defaultBuffer.data());
        s.made.append(appender.data());
    } else if (appender->m_writer.data() != s.logWriter.data()
             || appender->m_buffer.data() != s.defaultBuffer.data())
        appender->setTargets(s.logWriter.data(), s.defaultBuffer.data());
    return appender.data();
}
