/*
 * Drives Logger through its static functions and compares what comes out in two places: the files
 * of the log folder and the lines held by the default buffer. Logger's state belongs to the whole
 * process, so the tests share it; cleanup() stops logging after each one, and the tests use
 * different file names so that their files do not mix. Long timer intervals keep the timer out of
 * a test that flushes by hand, while short ones are paired with a wait that runs the event loop.
 * Two tests install toLogger() as Qt's message handler and log from several threads at once.
 */
#include "logging/logappender.h"
#include "logging/logbuffer.h"
#include "logging/logger.h"

#include "testenvironment.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <memory>
#include <vector>

using QuarnTest::readLines;

namespace {

// The result ends in a slash, so callers append a file name directly.
QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/logs/");
}

// Gives the raw text with its line ends, so a comparison also covers the last newline. A file that
// cannot be opened gives an empty string, the same as an empty file.
QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Time-stamped copies of the current file name (which ends in ".log").
QStringList copiesOf(const QString& name)
{
    QString stem = name;
    stem.chop(4);
    return QDir(logDir()).entryList({stem + QStringLiteral("_??????_??????.log")}, QDir::Files);
}

// The log line's time text as the log reader expects it, whatever the
// default locale of the process.
QString englishTime(const QDateTime& time)
{
    // month() counts from 1, so March, 3, takes index 2. An invalid time would give month 0 and
    // index -1; callers pass the current time.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The text is 16 characters long: three for the month, a space, two for the day, a space,
    // eight for the time and a closing space. withoutTime() relies on that length.
    return QString::fromLatin1(months[time.date().month() - 1]) + QLatin1Char(' ')
           + QLocale::c().toString(time, QStringLiteral("dd hh:mm:ss "));
}

const QMessageLogContext& someContext()
{
    // QMessageLogContext keeps bare pointers to its strings and cannot be copied. String literals
    // live as long as the process, and the static object lets callers take a reference.
    static const QMessageLogContext context("device.cpp", 42, "void Device::run()", "default");
    return context;
}

// Puts the type first, as Qt's handlers do; Logger::log() takes it last.
void logText(QtMsgType type, const QString& text)
{
    Logger::log(text, someContext(), type);
}

// Strips the time text, which the caller checks separately where it matters.
QString withoutTime(const QString& line)
{
    // "Jan 05 09:07:03 [D]first" becomes "[D]first". The cut is by position, so it works for lines
    // of the log format alone; a line shorter than 16 characters gives an empty string.
    return line.mid(16);
}

// What a host installs so that every Qt message reaches the log.
void toLogger(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt may call a message handler from several threads at the same time, so whatever runs from
    // here has to stand concurrent calls.
    Logger::log(message, context, type);
}

} // namespace

// QtTest runs the slots in the order they are declared, and what Logger remembers between starts
// carries over from one to the next. Moving a test can therefore change what a later one sees.
class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void debugWaitsForTheTimerOthersAreWrittenAtOnce();
    void writeLevelKeepsDebugOutOfTheFiles();
    void keepRuleAtStop_data();
    void keepRuleAtStop();
    void messagesBeforeStartAreReplayedOnce();
    void firstFlushStartsDefaultLog();
    void threadFollowsARestart();
    void severalThreadsWhileTheStartingThreadWaits();
    void severalThreadsWhileWritesFail();
    void startDeletesOldestFilesOverOneGiB();
};

void TestLogger::initTestCase()
{
    // Month names must stay English whatever the host's language.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TestLogger::cleanup()
{
    // QtTest calls this after each data row as well, and after a failed check, so no running log
    // passes into the next test. keepRuleAtStop() has stopped logging by itself already, so a
    // second stop in a row has to work.
    Logger::stopLogging();
}

void TestLogger::lineFormat_data()
{
    // The type travels as an int and is cast back in lineFormat(). The context is chosen by a
    // word, since a QMessageLogContext cannot be copied into a column.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("expected");

    QTest::newRow("debug") << int(QtDebugMsg) << "Port closed" << "full" << "[D]Port closed";
    QTest::newRow("warning") << int(QtWarningMsg) << "Port closed" << "full" << "[W]Port closed";
    QTest::newRow("critical") << int(QtCriticalMsg) << "no answer" << "full" << "[C]no answer";
    QTest::newRow("info") << int(QtInfoMsg) << "started" << "full" << "[I]started";
    QTest::newRow("fatal with its location")
        << int(QtFatalMsg) << "out of memory" << "full"
        << "[F]out of memory\r\nat line 42 of void Device::run() in device.cpp";
    QTest::newRow("fatal without function or file")
        << int(QtFatalMsg) << "gone" << "empty" << "[F]gone\r\nat line 0 of  in ";
    // A fatal message that starts with "ASSERT" gets no location line. The next row shows that the
    // letter case matters: "assert failed" does get one.
    QTest::newRow("fatal assertion") << int(QtFatalMsg) << "ASSERT: \"x\" in file a.cpp" << "full"
                                     << "[F]ASSERT: \"x\" in file a.cpp";
    QTest::newRow("fatal, assert in lower case")
        << int(QtFatalMsg) << "assert failed" << "full"
        << "[F]assert failed\r\nat line 42 of void Device::run() in device.cpp";
}

void TestLogger::lineFormat()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, context);
    QFETCH(QString, expected);

    // Each row has its own file, so lines of one row cannot be taken for those of another. The row
    // "fatal with its location" writes to "format_fatal_with_its_location.log".
    const QString name = QStringLiteral("format_%1.log").arg(QTest::currentDataTag()).replace(' ', '_');
    // With 60000 ms the timer stays out of the test, and writeToDisk() below does the writing.
    Logger::startLogging(0, 1, name, 60000);
    const QDateTime before = QDateTime::currentDateTime();
    // Handing QtFatalMsg straight to Logger::log() does not end the process, as qFatal() would.
    if (context == QLatin1String("full"))
        Logger::log(message, someContext(), QtMsgType(type));
    else
        Logger::log(message, QMessageLogContext(), QtMsgType(type));
    const QDateTime after = QDateTime::currentDateTime();
    Logger::writeToDisk();

    // Exactly one line is expected, so this also fails if lines of an earlier row are still in the
    // buffer.
    const QStringList buffered = Logger::getDefaultBuffer()->getBuffer(0);
    QCOMPARE(buffered.size(), 1);
    const QString line = buffered.first();
    // Checks the shape apart from englishTime(), with plain letters for the month and two digits
    // for the day. A German month such as "Mär" fails here.
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} \\d\\d \\d\\d:\\d\\d:\\d\\d \\[")).match(line).hasMatch(),
             qPrintable(line));
    // The line's time has whole seconds, and the second may turn while the message is logged. With
    // 09:07:03 before and 09:07:04 after, either text is right.
    QVERIFY2(line == englishTime(before) + expected || line == englishTime(after) + expected,
             qPrintable(line));
    // The file holds the buffered line plus a single newline. The "\r\n" inside a fatal line is
    // part of the line and stays as it is.
    QCOMPARE(readAll(logDir() + name), line + QLatin1Char('\n'));
}

void TestLogger::debugWaitsForTheTimerOthersAreWrittenAtOnce()
{
    const QString path = logDir() + QStringLiteral("timing.log");
    Logger::startLogging(0, 1, QStringLiteral("timing.log"), 50);

    logText(QtDebugMsg, QStringLiteral("first"));
    // The timer needs this thread's event loop, which has not run yet.
    QVERIFY(readLines(path).isEmpty());
    // The macro runs the event loop while it waits, which gives the 50 ms timer its chance to
    // fire.
    QTRY_COMPARE_WITH_TIMEOUT(readLines(path).size(), 1, 10000);

    // "first" is on disk by now, so this is the one line still waiting when the warning arrives.
    logText(QtDebugMsg, QStringLiteral("second"));
    logText(QtWarningMsg, QStringLiteral("third"));
    // No event loop ran: the warning was written at once, after the debug
    // line that came before it.
    QStringList lines = readLines(path);
    for (QString& line : lines)
        line = withoutTime(line);
    QCOMPARE(lines, (QStringList{"[D]first", "[D]second", "[W]third"}));
}

void TestLogger::writeLevelKeepsDebugOutOfTheFiles()
{
    // Write level 1 holds back debug lines, level 0, from the file. The buffer does not follow the
    // write level and has both lines.
    Logger::startLogging(1, 1, QStringLiteral("level.log"), 20);
    logText(QtDebugMsg, QStringLiteral("quiet"));
    logText(QtInfoMsg, QStringLiteral("loud"));
    Logger::writeToDisk();

    QStringList buffered = Logger::getDefaultBuffer()->getBuffer(0);
    for (QString& line : buffered)
        line = withoutTime(line);
    QCOMPARE(buffered, (QStringList{"[D]quiet", "[I]loud"}));
    const QStringList lines = readLines(logDir() + QStringLiteral("level.log"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(withoutTime(lines.first()), QStringLiteral("[I]loud"));
}

void TestLogger::keepRuleAtStop_data()
{
    // Because the highest level carries over, a case such as "debug, keep from warnings" cannot
    // stand here: a warning from an earlier test would decide it. tst_logwriter.cpp covers it by
    // passing the level to cleanUp() directly.
    QTest::addColumn<int>("keepLevel");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("copyKept");

    // The level that decides is the highest one the process has logged, so
    // every row holds whatever earlier tests logged.
    QTest::newRow("warning, keep from warnings") << 1 << int(QtWarningMsg) << true;
    // Levels compare as the numbers of QtMsgType, where info is 4 and so ranks above fatal, 3.
    // Keep level 5 lies above them all, so the copy goes at the stop.
    QTest::newRow("info, keep from info") << 4 << int(QtInfoMsg) << true;
    QTest::newRow("info, keep never") << 5 << int(QtInfoMsg) << false;
    QTest::newRow("debug, keep always") << 0 << int(QtDebugMsg) << true;
}

void TestLogger::keepRuleAtStop()
{
    QFETCH(int, keepLevel);
    QFETCH(int, type);
    QFETCH(bool, copyKept);

    // The rows give keep1_1.log, keep4_4.log, keep5_4.log and keep0_0.log, so the counts below see
    // the copies of one row.
    const QString name = QStringLiteral("keep%1_%2.log").arg(keepLevel).arg(type);
    Logger::startLogging(0, keepLevel, name, 60000);
    logText(QtMsgType(type), QStringLiteral("something"));
    Logger::writeToDisk();
    // Shows that the copy exists before the stop; without this, a count of 0 afterwards would not
    // prove that it was deleted.
    QCOMPARE(copiesOf(name).size(), 1);

    Logger::stopLogging();
    QCOMPARE(copiesOf(name).size(), copyKept ? 1 : 0);
    // The keep rule concerns the copy. The current file has to outlive the stop in each row.
    QCOMPARE(readLines(logDir() + name).size(), 1);
}

void TestLogger::messagesBeforeStartAreReplayedOnce()
{
    // No log is running here, since cleanup() stopped the last one. These lines have to wait for
    // the next start and then appear in the order they were logged.
    logText(QtWarningMsg, QStringLiteral("before any start"));
    logText(QtDebugMsg, QStringLiteral("also early"));

    Logger::startLogging(0, 1, QStringLiteral("replay1.log"), 60000);
    Logger::writeToDisk();
    QStringList lines = readLines(logDir() + QStringLiteral("replay1.log"));
    for (QString& line : lines)
        line = withoutTime(line);
    QCOMPARE(lines, (QStringList{"[W]before any start", "[D]also early"}));

    Logger::stopLogging();
    Logger::startLogging(0, 1, QStringLiteral("replay2.log"), 60000);
    // A warning is written at once, so the file can be read without a flush. If the early lines
    // were replayed again, they would stand before this one.
    logText(QtWarningMsg, QStringLiteral("second start"));
    lines = readLines(logDir() + QStringLiteral("replay2.log"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(withoutTime(lines.first()), QStringLiteral("[W]second start"));
    QCOMPARE(Logger::getDefaultBuffer()->getBuffer(0).size(), 1);
}

void TestLogger::firstFlushStartsDefaultLog()
{
    // Holds as long as no earlier test has flushed without a start, since that is what creates
    // ZO.log.
    QVERIFY(!QFile::exists(logDir() + QStringLiteral("ZO.log")));
    logText(QtDebugMsg, QStringLiteral("waiting for a start"));

    // With no log running, the flush itself starts one under the default name and writes the
    // waiting line to it.
    Logger::writeToDisk();
    const QString path = logDir() + QStringLiteral("ZO.log");
    QStringList lines = readLines(path);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(withoutTime(lines.first()), QStringLiteral("[D]waiting for a start"));
    const QStringList copies = copiesOf(QStringLiteral("ZO.log"));
    QCOMPARE(copies.size(), 1);
    QCOMPARE(readLines(logDir() + copies.first()), lines);
    QVERIFY(Logger::getDefaultBuffer());

    // The default start flushes debug lines every 20 ms.
    logText(QtDebugMsg, QStringLiteral("on the timer"));
    QTRY_COMPARE_WITH_TIMEOUT(readLines(path).size(), 2, 10000);
}

void TestLogger::threadFollowsARestart()
{
    Logger::startLogging(0, 1, QStringLiteral("restart1.log"), 60000);
    // The pointer is used again after the stop and the next start, so a buffer has to outlive its
    // log. While it lives, its address cannot be given to the second buffer, which the comparison
    // below depends on.
    LogBuffer* firstBuffer = Logger::getDefaultBuffer();
    logText(QtWarningMsg, QStringLiteral("before the restart"));
    Logger::stopLogging();

    Logger::startLogging(0, 1, QStringLiteral("restart2.log"), 60000);
    LogBuffer* secondBuffer = Logger::getDefaultBuffer();
    QVERIFY(secondBuffer != firstBuffer);
    // Logged by the same thread as before the restart: whatever that thread held on to from the
    // first start must not send the line to the old file or buffer.
    logText(QtWarningMsg, QStringLiteral("after the restart"));

    const QStringList lines = readLines(logDir() + QStringLiteral("restart2.log"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(withoutTime(lines.first()), QStringLiteral("[W]after the restart"));
    QCOMPARE(secondBuffer->getBuffer(0).size(), 1);
    QCOMPARE(withoutTime(secondBuffer->getBuffer(0).first()), QStringLiteral("[W]after the restart"));
    // The first buffer still has its own line and did not get the new one.
    QCOMPARE(firstBuffer->getBuffer(0).size(), 1);
    QCOMPARE(readLines(logDir() + QStringLiteral("restart1.log")).size(), 1);
}

void TestLogger::severalThreadsWhileTheStartingThreadWaits()
{
    const int threadCount = 6;
    const int linesPerThread = 400;
    Logger::startLogging(0, 1, QStringLiteral("threads.log"), 20);

    // From here on qDebug() and qWarning() in the threads go through toLogger() to the log.
    const QtMessageHandler previous = qInstallMessageHandler(toLogger);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The loop variable is captured by value, since it changes while the threads run.
        // linesPerThread is a constant known at compile time and needs no capture.
        threads.emplace_back(QThread::create([t] {
            for (int n = 0; n < linesPerThread; ++n) {
                // Even numbers are debug lines, which may wait, and odd ones are warnings, which
                // are written at once, so both paths mix in each thread.
                if (n % 2)
                    qWarning("t%d n%d", t, n);
                else
                    qDebug("t%d n%d", t, n);
            }
        }));
        threads.back()->start();
    }
    // This thread, which owns the writer, blocks without an event loop
    // while the others log warnings: none of them may wait for it.
    bool allFinished = true;
    // wait() stands first so that it is called for each thread even after one has timed out; with
    // the operands swapped, && would skip it.
    for (auto& thread : threads)
        allFinished = thread->wait(60000) && allFinished;
    // Restored before the check, because a failing QVERIFY returns from the test and would leave
    // the handler installed.
    qInstallMessageHandler(previous);
    QVERIFY(allFinished);

    Logger::writeToDisk();
    const QString path = logDir() + QStringLiteral("threads.log");
    const QStringList lines = readLines(path);
    QCOMPARE(lines.size(), threadCount * linesPerThread);
    // Threads may interleave freely, but the lines of one thread must keep their order. next
    // counts the lines seen from thread t, so the fourth must be "[W]t0 n3" for thread 0. The
    // count at the end shows that none is lost or doubled.
    for (int t = 0; t < threadCount; ++t) {
        const QString prefix = QStringLiteral("t%1 ").arg(t);
        int next = 0;
        for (const QString& line : lines) {
            const QString text = withoutTime(line).mid(3);
            if (!text.startsWith(prefix))
                continue;
            const QString tag = next % 2 ? QStringLiteral("[W]") : QStringLiteral("[D]");
            QCOMPARE(withoutTime(line), tag + prefix + QStringLiteral("n%1").arg(next));
            ++next;
        }
        QCOMPARE(next, linesPerThread);
    }
    QCOMPARE(readAll(logDir() + copiesOf(QStringLiteral("threads.log")).first()), readAll(path));
    // 6 times 400 is 2400 lines, so this expects the buffer to be full, and maxLines must not be
    // larger than that.
    QCOMPARE(Logger::getDefaultBuffer()->getBuffer(0).size(), LogBuffer::maxLines);
}

void TestLogger::severalThreadsWhileWritesFail()
{
    // /dev/full is a device that can be opened but refuses written data as if the disk were full.
    // Systems without it skip the test.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    const int threadCount = 4;
    const int linesPerThread = 100;
    const QString path = logDir() + QStringLiteral("blocked.log");
    Logger::startLogging(0, 1, QStringLiteral("blocked.log"), 5);
    // Every write fails and Qt reports it while the writer is busy, from the
    // timer in this thread and from the logging threads at once.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));

    // Qt's own messages about the failed writes now come back into Logger::log() too, in the
    // middle of writing.
    const QtMessageHandler previous = qInstallMessageHandler(toLogger);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([t] {
            for (int n = 0; n < linesPerThread; ++n) {
                if (n % 2)
                    qWarning("t%d n%d", t, n);
                else
                    qDebug("t%d n%d", t, n);
            }
        }));
        threads.back()->start();
    }
    const auto allFinished = [&threads] {
        for (auto& thread : threads) {
            if (!thread->isFinished())
                return false;
        }
        return true;
    };
    // Polls instead of blocking in wait(), so this thread's event loop runs and its 5 ms timer
    // keeps trying to write while the others log.
    QTRY_VERIFY_WITH_TIMEOUT(allFinished(), 60000);
    // Removes the link, not the device behind it, so the next write can create an ordinary file.
    QVERIFY(QFile::remove(path));
    qInstallMessageHandler(previous);

    Logger::writeToDisk();
    const QStringList lines = readLines(path);
    for (int t = 0; t < threadCount; ++t) {
        const QString prefix = QStringLiteral("t%1 ").arg(t);
        int next = 0;
        for (const QString& line : lines) {
            // Qt's reports of the failed writes may stand between the lines and are passed over.
            // The rest must be complete and in order, 100 from each thread.
            if (withoutTime(line).mid(3).startsWith(prefix))
                QCOMPARE(withoutTime(line).mid(3), prefix + QStringLiteral("n%1").arg(next++));
        }
        QCOMPARE(next, linesPerThread);
    }
}

void TestLogger::startDeletesOldestFilesOverOneGiB()
{
    QVERIFY(QDir().mkpath(logDir()));
    const QString big = logDir() + QStringLiteral("ancient.log");
    {
        // Sparse: the size counts, no gigabyte is written.
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 0x40000000 bytes are 1 GiB, so this file alone is one byte over the limit.
        QVERIFY(file.resize(0x40000001));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-30),
                                 QFileDevice::FileModificationTime));
    }
    // A few bytes, and newer than the big file. Once that one is gone the folder is far below the
    // limit, so this file must stay.
    const QString recent = logDir() + QStringLiteral("recent.txt");
    {
        QFile file(recent);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept\n");
    }

    // The deletion belongs to the start: nothing is logged or flushed before the checks.
    Logger::startLogging(0, 1, QStringLiteral("cleaning.log"), 60000);
    QVERIFY(!QFile::exists(big));
    QVERIFY(QFile::exists(recent));
}

QUARN_TEST_MAIN(TestLogger)
#include "tst_logger.moc"
