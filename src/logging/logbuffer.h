#pragma once

#include "quarn_export.h"

#include <QMutex>
#include <QObject>
#include <QStringList>

// The most recent log lines in memory, for the host to show.
class QUARN_EXPORT LogBuffer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogBuffer)

public:
    // Lines beyond this push out the oldest.
    static constexpr int maxLines = 1000;

    LogBuffer();

    // All lines when from is 0, otherwise the lines from position from to the end.
    QStringList getBuffer(int from) const;
    void clear();

public slots:
    void newEntry(QString data);

private:
    // Lines arrive from every thread that logs, so the list is guarded.
    mutable QMutex m_mutex;
    QStringList m_lines;
};
