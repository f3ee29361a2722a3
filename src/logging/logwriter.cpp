#include "logging/logwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>

#include <exception>

namespace {

thread_local LogWriter* t_lockedWriter = nullptr;

// Marks the calling thread as holding a writer's lock for as long as it lives.
class LockedMark
{
public:
    explicit LockedMark(LogWriter* writer)
        : m_previous(t_lockedWriter)
    {
        t_lockedWriter = writer;
    }
    ~LockedMark() { t_lockedWriter = m_previous; }
    Q_DISABLE_COPY(LockedMark)

private:
    LogWriter* m_previous = nullptr;
};

void keepNewest(QStringList& lines, int limit)
{
    if (lines.size() > limit)
        lines.erase(lines.begin(), lines.begin() + (lines.size() - limit));
}

} // namespace

LogWriter::LogWriter(int writeLevel, int keepLevel, QString fileName, int flushPeriod)
    : m_writeLevel(writeLevel)
    , m_keepLevel(keepLevel)
{
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::DataLocation)
                              + QStringLiteral("/logs/");
    QDir().mkpath(directory);
    deleteOldLogs(directory);

    const QDateTime startTime = QDateTime::currentDateTime();

    m_currentFile.setFileName(directory + fileName);
    // The current file holds only what is logged after this start.
    if (m_currentFile.exists())
        m_currentFile.remove();

    const QString stamp = QLocale::c().toString(startTime, QStringLiteral("_yyMMdd_HHmmss"))
                          + QStringLiteral(".log");
    QString copyName = fileName;
    copyName.replace(QStringLiteral(".log"), stamp);
    // Without ".log" in the name the copy would be the current file itself,
    // and the keep rule would then delete the current file.
    if (copyName == fileName)
        copyName += stamp;
    m_copyFile.setFileName(directory + copyName);

    connect(&m_flushTimer, &QTimer::timeout, this, &LogWriter::writeToDiskImpl);
    m_flushTimer.start(flushPeriod);
}

LogWriter::~LogWriter()
{
    m_flushTimer.stop();
    writeToDiskImpl();

    QMutexLocker locker(&m_mutex);
    LockedMark mark(this);
    m_currentFile.close();
    m_copyFile.close();
}

void LogWriter::writeToDisk()
{
    writeToDiskImpl();
}

void LogWriter::cleanUp(int level)
{
    QMutexLocker locker(&m_mutex);
    LockedMark mark(this);
    if (m_keepLevel > level) {
        m_copyFile.remove();
        m_copyDeleted = true;
        m_copyUnwritten.clear();
    }
}

void LogWriter::deleteOldLogs(QString directory)
{
    const QFileInfoList files = QDir(directory).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo& file : files)
        total += file.size();
    for (int i = 0; total > maxDirectorySize && i < files.size(); ++i) {
        const qint64 size = files.at(i).size();
        if (QFile::remove(files.at(i).absoluteFilePath()))
            total -= size;
    }
}

void LogWriter::newEntry(QString data, int logLevel)
{
    if (logLevel < m_writeLevel)
        return;
    bool full = false;
    {
        QMutexLocker locker(&m_mutex);
        m_pendingLines.append(data);
        // A writer whose timer cannot run (a busy or ended thread) would grow
        // without end; write in the caller's thread instead, unless this
        // line was raised by a write that is under way.
        full = m_pendingLines.size() >= maxUnwrittenLines && !m_flushing;
        keepNewest(m_pendingLines, maxUnwrittenLines);
    }
    if (full)
        writeToDiskImpl();
}

void LogWriter::writeToDiskImpl()
{
    bool failed = false;
    QString failure;
    {
        QMutexLocker locker(&m_mutex);
        if (m_flushing)
            return;
        if (m_pendingLines.isEmpty() && m_currentUnwritten.isEmpty() && m_copyUnwritten.isEmpty())
            return;
        LockedMark mark(this);
        m_flushing = true;

        m_currentUnwritten += m_pendingLines;
        if (!m_copyDeleted)
            m_copyUnwritten += m_pendingLines;
        m_pendingLines.clear();
        keepNewest(m_currentUnwritten, maxUnwrittenLines);
        keepNewest(m_copyUnwritten, maxUnwrittenLines);

        try {
            writeLines(m_copyFile, m_copyUnwritten);
            writeLines(m_currentFile, m_currentUnwritten);
        } catch (const std::exception& e) {
            failed = true;
            failure = QString::fromLocal8Bit(e.what());
        }
        m_flushing = false;
    }
    // Reported only once the lock is released: the message comes back to
    // the logger, which may need this writer again.
    if (failed)
        qCritical("%s", qUtf8Printable(failure));
}

bool LogWriter::writeLines(QFile& file, QStringList& lines)
{
    if (lines.isEmpty())
        return true;
    if (!file.isOpen() && !file.open(QIODevice::Append | QIODevice::Text))
        return false;
    bool written = false;
    {
        // A stream per write, gone before the file may be closed: a stream
        // attached to a file flushes itself when the file closes, and it
        // would do so in the thread that made it, not the one writing now.
        QTextStream stream(&file);
        for (const QString& line : qAsConst(lines))
            stream << line << '\n';
        stream.flush();
        written = stream.status() == QTextStream::Ok;
    }
    if (!written) {
        // Keep the lines and open the file afresh next time: it may have
        // been replaced or the disk may have room again by then.
        file.close();
        return false;
    }
    lines.clear();
    return true;
}

LogWriter* LogWriter::lockedInThisThread()
{
    return t_lockedWriter;
}
