#pragma once

#include "quarn_export.h"

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>

class Logger;

// Owns the log files: a current file and a time-stamped copy in the log
// folder. Lines are collected in memory and written on a timer or on demand,
// from whichever thread asks; a mutex serialises all access so that no
// thread ever waits on another thread's event loop.
class QUARN_EXPORT LogWriter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LogWriter)

public:
    // Lines kept per file while that file cannot be written; beyond this
    // the oldest are dropped.
    static constexpr int maxUnwrittenLines = 10000;
    // The log folder is cleaned at start until it holds no more than this.
    static constexpr qint64 maxDirectorySize = 0x40000000;

    LogWriter(int writeLevel, int keepLevel, QString fileName, int flushPeriod);
    ~LogWriter() override;

    // Writes the collected lines now, in the calling thread.
    void writeToDisk();
    // Deletes the copy file unless a message of at least the keep level was logged.
    void cleanUp(int level);
    // Deletes the oldest files of directory while it holds more than maxDirectorySize bytes.
    static void deleteOldLogs(QString directory);

public slots:
    void newEntry(QString data, int logLevel);
    void writeToDiskImpl();

private:
    friend class Logger;

    // The writer whose lock the calling thread holds, or null. A message
    // raised while the lock is held must not wait for any other lock.
    static LogWriter* lockedInThisThread();

    static bool writeLines(QFile& file, QStringList& lines);

    QTimer m_flushTimer;
    QFile m_currentFile;
    QFile m_copyFile;
    int m_writeLevel = 0;
    int m_keepLevel = 0;
    QStringList m_pendingLines;

    // Lines taken from the pending list that have not reached each file yet.
    QStringList m_currentUnwritten;
    QStringList m_copyUnwritten;
    // Set once the keep rule has deleted the copy, which must not come back.
    bool m_copyDeleted = false;
    // Guards against a second write starting while one is under way in this thread.
    bool m_flushing = false;
    // Recursive because a message raised while writing comes back here.
    QRecursiveMutex m_mutex;
};
