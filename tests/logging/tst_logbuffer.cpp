/*
 * Tests a buffer that keeps the latest thousand log lines: dropping the oldest, reading from an
 * index, clearing, and taking lines from several threads at once.
 */
#include "logging/logbuffer.h"

#include "testenvironment.h"

#include <QThread>

#include <memory>
#include <vector>

class TestLogBuffer : public QObject
{
    Q_OBJECT

private slots:
    void keepsTheLastThousandLines();
    void takesLinesFromSeveralThreads();
};

void TestLogBuffer::keepsTheLastThousandLines()
{
    LogBuffer buffer;
    QStringList expected;
    // One line more than the buffer keeps, so exactly the line "1" must be gone.
    for (int i = 1; i <= 1001; ++i) {
        buffer.newEntry(QString::number(i));
        if (i > 1)
            expected << QString::number(i);
    }

    QCOMPARE(buffer.getBuffer(0), expected);
    // The argument is the index of the first line wanted among those kept; from the size upwards
    // the result is empty.
    QCOMPARE(buffer.getBuffer(999), QStringList{QStringLiteral("1001")});
    QCOMPARE(buffer.getBuffer(998), (QStringList{QStringLiteral("1000"), QStringLiteral("1001")}));
    QVERIFY(buffer.getBuffer(1000).isEmpty());
    QVERIFY(buffer.getBuffer(5000).isEmpty());

    buffer.clear();
    QVERIFY(buffer.getBuffer(0).isEmpty());
    buffer.newEntry(QStringLiteral("after clear"));
    QCOMPARE(buffer.getBuffer(0), QStringList{QStringLiteral("after clear")});
}

void TestLogBuffer::takesLinesFromSeveralThreads()
{
    LogBuffer buffer;
    const int threadCount = 4;
    // Four times 200 lines stay below the limit of 1000, so none may be dropped.
    const int linesPerThread = 200;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([&buffer, t] {
            for (int n = 0; n < linesPerThread; ++n)
                buffer.newEntry(QStringLiteral("t%1 n%2").arg(t).arg(n));
        }));
        threads.back()->start();
    }
    // The buffer is read only after the threads have ended.
    for (auto& thread : threads)
        QVERIFY(thread->wait(30000));

    const QStringList lines = buffer.getBuffer(0);
    QCOMPARE(lines.size(), threadCount * linesPerThread);
    // Threads may interleave freely, but the lines of one thread must stay in order.
    for (int t = 0; t < threadCount; ++t) {
        int next = 0;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("t%1 ").arg(t))) {
                QCOMPARE(line, QStringLiteral("t%1 n%2").arg(t).arg(next));
                ++next;
            }
        }
        QCOMPARE(next, linesPerThread);
    }
}

QUARN_TEST_MAIN(TestLogBuffer)
#include "tst_logbuffer.moc"
