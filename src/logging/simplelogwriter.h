#pragma once

#include "quarn_export.h"

#include <QFile>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>

// A stand-alone writer of plain lines to one file, for hosts: any thread may
// queue lines, the writer's timer writes them.
class QUARN_EXPORT SimpleLogWriter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SimpleLogWriter)

public:
    // Lines kept while the file cannot be written; beyond this the oldest are dropped.
    static constexpr int maxQueuedLines = 10000;

    // Empties the file if it exists.
    explicit SimpleLogWriter(QString fileName, int flushPeriod);
    ~SimpleLogWriter() override;

    // Queues one line, written unchanged; from any thread.
    void log(QString line);

public slots:
    void writeToDisk();

private:
    bool writeQueue();

    QTimer m_flushTimer;
    QFile m_file;
    QStringList m_queue;
    QMutex m_mutex;
};

// The writer a host may share across its code; the library never sets it.
class QUARN_EXPORT SimpleLogWriterSingleton
{
public:
    static SimpleLogWriter* instance;
};
