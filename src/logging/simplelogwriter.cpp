#include "logging/simplelogwriter.h"

#include <QMutexLocker>
#include <QTextStream>

#include <exception>

SimpleLogWriter* SimpleLogWriterSingleton::instance = nullptr;

SimpleLogWriter::SimpleLogWriter(QString fileName, int flushPeriod)
{
    m_file.setFileName(fileName);
    if (m_file.exists())
        m_file.remove();
    m_file.open(QIODevice::Append | QIODevice::Text);
    connect(&m_flushTimer, &QTimer::timeout, this, &SimpleLogWriter::writeToDisk);
    m_flushTimer.start(flushPeriod);
}

SimpleLogWriter::~SimpleLogWriter()
{
    m_flushTimer.stop();
    // Lines queued since the last tick would otherwise be lost.
    writeToDisk();
    QMutexLocker locker(&m_mutex);
    m_file.close();
}

void SimpleLogWriter::log(QString line)
{
    QMutexLocker locker(&m_mutex);
    m_queue.append(line);
    if (m_queue.size() > maxQueuedLines)
        m_queue.removeFirst();
}

void SimpleLogWriter::writeToDisk()
{
    bool failed = false;
    QString failure;
    {
        QMutexLocker locker(&m_mutex);
        try {
            writeQueue();
        } catch (const std::exception& e) {
            failed = true;
            failure = QString::fromLocal8Bit(e.what());
        }
    }
    // Reported without the lock: the host may route messages back to log().
    if (failed)
        qCritical("%s", qUtf8Printable(failure));
}

bool SimpleLogWriter::writeQueue()
{
    if (m_queue.isEmpty())
        return true;
    // A file that could not be opened, or failed a write, is tried again
    // with the queued lines kept.
    if (!m_file.isOpen() && !m_file.open(QIODevice::Append | QIODevice::Text))
        return false;
    bool written = false;
    {
        // A stream per write, gone before the file may be closed: an
        // attached stream flushes itself on close in the thread that made it.
        QTextStream stream(&m_file);
        for (const QString& line : qAsConst(m_queue))
            stream << line << '\n';
        stream.flush();
        written = stream.status() == QTextStream::Ok;
    }
    if (!written) {
        m_file.close();
        return false;
    }
    m_queue.clear();
    return true;
}
