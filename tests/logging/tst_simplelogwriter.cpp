/*
 * Tests SimpleLogWriter, which queues lines from any thread and writes them, unchanged, to one
 * file given by its path. Lines reach the file by the timer, by writeToDisk() or by the writer's
 * destruction, and the tests pick an interval of 20 or 60000 ms to single out one of these ways.
 * Temporary folders keep the files of the tests apart.
 */
#include "logging/simplelogwriter.h"

#include "testenvironment.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

using QuarnTest::readLines;

class TestSimpleLogWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesLinesUnchangedOnTheTimer();
    void linesFromSeveralThreads();
    void retriesAFileThatCouldNotBeOpened();
    void destructionWritesQueuedLines();
};

void TestSimpleLogWriter::writesLinesUnchangedOnTheTimer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("simple.txt"));
    {
        // The file is closed at the end of this block, so its old text is on disk before the
        // writer opens the path.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("left from before\n");
    }

    SimpleLogWriter writer(path, 20);
    // The old text is gone as soon as the writer exists, before any line or timer.
    QCOMPARE(QFileInfo(path).size(), qint64(0));
    writer.log(QStringLiteral("12.5;ok"));
    writer.log(QStringLiteral("[W]no tag added"));
    QTRY_COMPARE_WITH_TIMEOUT(readLines(path),
                              (QStringList{"12.5;ok", "[W]no tag added"}), 10000);
}

void TestSimpleLogWriter::linesFromSeveralThreads()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("threads.txt"));
    SimpleLogWriter writer(path, 20);
    const int threadCount = 4;
    const int linesPerThread = 250;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The writer is captured by reference and is declared before the threads, so it is still
        // there when the list of threads is destroyed.
        threads.emplace_back(QThread::create([&writer, t] {
            for (int n = 0; n < linesPerThread; ++n)
                writer.log(QStringLiteral("t%1 n%2").arg(t).arg(n));
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(30000));

    // The timer needs this thread's event loop, which did not run during wait(). The macro runs it
    // until all 1000 lines have arrived.
    QTRY_COMPARE_WITH_TIMEOUT(readLines(path).size(), threadCount * linesPerThread, 10000);
    const QStringList lines = readLines(path);
    for (int t = 0; t < threadCount; ++t) {
        int next = 0;
        for (const QString& line : lines) {
            // Lines of different threads may mix. Those of one thread must count up from 0 without
            // a gap.
            if (line.startsWith(QStringLiteral("t%1 ").arg(t)))
                QCOMPARE(line, QStringLiteral("t%1 n%2").arg(t).arg(next++));
        }
        QCOMPARE(next, linesPerThread);
    }
}

void TestSimpleLogWriter::retriesAFileThatCouldNotBeOpened()
{
    QTemporaryDir dir;
    // The folder "later" does not exist yet, so the first write cannot open the file and has to
    // hold on to its line.
    const QString path = dir.filePath(QStringLiteral("later/simple.txt"));
    SimpleLogWriter writer(path, 60000);
    writer.log(QStringLiteral("kept"));
    writer.writeToDisk();
    QVERIFY(!QFile::exists(path));

    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("later")));
    writer.writeToDisk();
    QCOMPARE(readLines(path), QStringList{QStringLiteral("kept")});
}

void TestSimpleLogWriter::destructionWritesQueuedLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("last.txt"));
    {
        // With a 60000 ms timer and no call to writeToDisk(), it is the end of this block that has
        // to write the line.
        SimpleLogWriter writer(path, 60000);
        writer.log(QStringLiteral("last words"));
    }
    QCOMPARE(readLines(path), QStringList{QStringLiteral("last words")});
}

QUARN_TEST_MAIN(TestSimpleLogWriter)
#include "tst_simplelogwriter.moc"
