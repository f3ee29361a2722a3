#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

/// Collects the messages logged while it lives, from every thread, and
/// passes them on to the handler before it.
class LogCatcher
{
public:
    LogCatcher();
    ~LogCatcher();

    bool contains(const QString& text) const { return count(text) > 0; }
    /// How many lines hold the text.
    int count(const QString& text) const;
    /// The lines that hold the text.
    QStringList linesWith(const QString& text) const;

private:
    Q_DISABLE_COPY(LogCatcher)

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static QMutex s_mutex;
    static QStringList s_lines;
    static QtMessageHandler s_previous;
};
