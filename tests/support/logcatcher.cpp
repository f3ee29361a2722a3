/*
 * Keeps logged lines in static storage, because a Qt message handler is a plain function without
 * an object; each new catcher clears that storage, so two must not overlap.
 */
#include "logcatcher.h"

QMutex LogCatcher::s_mutex;
QStringList LogCatcher::s_lines;
QtMessageHandler LogCatcher::s_previous = nullptr;

LogCatcher::LogCatcher()
{
    QMutexLocker lock(&s_mutex);
    s_lines.clear();
    s_previous = qInstallMessageHandler(&LogCatcher::handle);
}

LogCatcher::~LogCatcher()
{
    qInstallMessageHandler(s_previous);
}

int LogCatcher::count(const QString& text) const
{
    return linesWith(text).size();
}

QStringList LogCatcher::linesWith(const QString& text) const
{
    QMutexLocker lock(&s_mutex);
    return s_lines.filter(text);
}

void LogCatcher::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock ends before s_previous runs, so a slow handler holds up no other thread.
        QMutexLocker lock(&s_mutex);
        s_lines << message;
    }
    s_previous(type, context, message);
}
