/*
 * Tests LogWriter by itself, without Logger: a test builds a writer on the log folder that init()
 * has removed, hands it finished lines with a numeric level, and reads back the current file and
 * its time-stamped copy. The constructor already acts on the disk, since it removes the old
 * current file and deletes old files over the size limit. Files it should find are therefore made
 * before it, and obstacles that should make writes fail are put in place after it. Going out of
 * scope matters too, as the writer then writes the lines it still holds.
 */
#include "logging/logwriter.h"

#include "testenvironment.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

using QuarnTest::readLines;

QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/logs/");
}

// The files of the log folder other than the current file of name.
QStringList copiesOf(const QString& name)
{
    // Hidden files are listed as well, and no name pattern is applied, so a stray file of any name
    // upsets the counts in the tests.
    QStringList copies = QDir(logDir()).entryList(QDir::Files | QDir::Hidden);
    copies.removeAll(name);
    return copies;
}

// Gives a file its size by resize(), without writing data. The time is set last, because resizing
// changes the modification time. A failing QVERIFY leaves this function alone: the test is marked
// as failed, but the caller goes on.
void createSparseFile(const QString& path, qint64 size, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QVERIFY(file.resize(size));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class TestLogWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void writesCurrentFileAndTimeStampedCopy_data();
    void writesCurrentFileAndTimeStampedCopy();
    void startEmptiesTheCurrentFile();
    void writeLevelDropsLowerLines();
    void timerWritesCollectedLines();
    void keepRule_data();
    void keepRule();
    void keepsLinesOfFailedWrite_data();
    void keepsLinesOfFailedWrite();
    void unwrittenLinesAreBounded();
    void deletesOldestFilesOverOneGiB_data();
    void deletesOldestFilesOverOneGiB();
};

void TestLogWriter::init()
{
    // A writer meets a missing folder in most tests and has to create it. Tests that put something
    // there first call mkpath() themselves. QtTest runs this before each data row as well.
    QDir dir(logDir());
    if (dir.exists())
        QVERIFY(dir.removeRecursively());
}

void TestLogWriter::writesCurrentFileAndTimeStampedCopy_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("copyPattern");

    // The stamp goes in front of ".log", even when that is not the end of the name, and a name
    // without it gets ".log" added. The brackets capture the stamp, which the test compares with
    // the clock.
    QTest::newRow("log extension") << "ZO.log" << "^ZO_(\\d{6}_\\d{6})\\.log$";
    QTest::newRow(".log inside the name") << "run.log.txt" << "^run_(\\d{6}_\\d{6})\\.log\\.txt$";
    QTest::newRow("no .log in the name") << "trace" << "^trace_(\\d{6}_\\d{6})\\.log$";
}

void TestLogWriter::writesCurrentFileAndTimeStampedCopy()
{
    QFETCH(QString, fileName);
    QFETCH(QString, copyPattern);

    // The two clock readings enclose the constructor and not the writes, so the stamp has to be
    // the time at which the writer was made.
    const QDateTime before = QDateTime::currentDateTime();
    LogWriter writer(0, 1, fileName, 60000);
    const QDateTime after = QDateTime::currentDateTime();
    writer.newEntry(QStringLiteral("first"), 1);
    writer.newEntry(QStringLiteral("second"), 0);
    writer.writeToDisk();

    const QStringList expected{QStringLiteral("first"), QStringLiteral("second")};
    QCOMPARE(readLines(logDir() + fileName), expected);
    const QStringList copies = copiesOf(fileName);
    QCOMPARE(copies.size(), 1);
    const QRegularExpressionMatch match = QRegularExpression(copyPattern).match(copies.first());
    QVERIFY2(match.hasMatch(), qPrintable(copies.first()));
    // The second may turn during construction, so the stamp of either reading is right. A time of
    // 09:07:03 ends the stamp with "_090703".
    const QStringList allowedStamps{before.toString(QStringLiteral("yyMMdd_HHmmss")),
                                    after.toString(QStringLiteral("yyMMdd_HHmmss"))};
    QVERIFY2(allowedStamps.contains(match.captured(1)), qPrintable(match.captured(1)));
    QCOMPARE(readLines(logDir() + copies.first()), expected);

    // The keep rule takes the copy only, never the current file.
    writer.cleanUp(0);
    // The writer has keep level 1 and got a line of level 1, yet the copy goes: the 0 passed to
    // cleanUp() decides, not the levels of the lines.
    QVERIFY(copiesOf(fileName).isEmpty());
    QCOMPARE(readLines(logDir() + fileName), expected);
}

void TestLogWriter::startEmptiesTheCurrentFile()
{
    QVERIFY(QDir().mkpath(logDir()));
    QFile old(logDir() + QStringLiteral("again.log"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("from an earlier start\n");
    old.close();

    LogWriter writer(0, 1, QStringLiteral("again.log"), 60000);
    // The constructor removes the old file rather than emptying it; the new one appears with the
    // first write.
    QVERIFY(!QFile::exists(logDir() + QStringLiteral("again.log")));
    writer.newEntry(QStringLiteral("new"), 1);
    writer.writeToDisk();
    QCOMPARE(readLines(logDir() + QStringLiteral("again.log")), QStringList{QStringLiteral("new")});
}

void TestLogWriter::writeLevelDropsLowerLines()
{
    // Lines below write level 1 are dropped. Info has number 4 and passes, although it sounds less
    // severe than a warning.
    LogWriter writer(1, 1, QStringLiteral("level.log"), 60000);
    writer.newEntry(QStringLiteral("debug"), 0);
    writer.newEntry(QStringLiteral("warning"), 1);
    writer.newEntry(QStringLiteral("info"), 4);
    writer.writeToDisk();
    QCOMPARE(readLines(logDir() + QStringLiteral("level.log")),
             (QStringList{QStringLiteral("warning"), QStringLiteral("info")}));
}

void TestLogWriter::timerWritesCollectedLines()
{
    LogWriter writer(0, 1, QStringLiteral("timer.log"), 20);
    writer.newEntry(QStringLiteral("waits for the timer"), 0);
    // No event loop has run since the line came in, so the timer cannot have fired yet. The
    // waiting macro below runs the loop.
    QVERIFY(!QFile::exists(logDir() + QStringLiteral("timer.log")));
    QTRY_COMPARE_WITH_TIMEOUT(readLines(logDir() + QStringLiteral("timer.log")),
                              QStringList{QStringLiteral("waits for the timer")}, 10000);
}

void TestLogWriter::keepRule_data()
{
    QTest::addColumn<int>("keepLevel");
    QTest::addColumn<int>("loggedLevel");
    QTest::addColumn<bool>("copyKept");

    // The copy stays when the logged level is at least the keep level: 2 against 3 deletes it, 4
    // against 4 keeps it, and 5 is above every level used here.
    QTest::newRow("debug only, keep from warnings") << 1 << 0 << false;
    QTest::newRow("warning, keep from warnings") << 1 << 1 << true;
    QTest::newRow("debug only, keep always") << 0 << 0 << true;
    QTest::newRow("critical, keep from fatal") << 3 << 2 << false;
    QTest::newRow("info, keep from info") << 4 << 4 << true;
    QTest::newRow("info, keep never") << 5 << 4 << false;
}

void TestLogWriter::keepRule()
{
    QFETCH(int, keepLevel);
    QFETCH(int, loggedLevel);
    QFETCH(bool, copyKept);

    const QString name = QStringLiteral("keep.log");
    {
        // The inner block ends the writer's life before the last checks, so that its final write
        // is part of the test.
        LogWriter writer(0, keepLevel, name, 60000);
        writer.newEntry(QStringLiteral("before stop"), 0);
        writer.writeToDisk();
        QCOMPARE(copiesOf(name).size(), 1);

        writer.cleanUp(loggedLevel);
        QCOMPARE(copiesOf(name).size(), copyKept ? 1 : 0);

        // A line that comes after the keep rule is still written when the
        // writer goes, but a deleted copy stays deleted.
        writer.newEntry(QStringLiteral("after stop"), 1);
    }
    QCOMPARE(copiesOf(name).size(), copyKept ? 1 : 0);
    const QStringList expected{QStringLiteral("before stop"), QStringLiteral("after stop")};
    QCOMPARE(readLines(logDir() + name), expected);
    // A copy that was kept goes on receiving lines, so it must have the late one too.
    if (copyKept)
        QCOMPARE(readLines(logDir() + copiesOf(name).first()), expected);
}

void TestLogWriter::keepsLinesOfFailedWrite_data()
{
    QTest::addColumn<bool>("diskFull");

    // The two rows fail at different points: a folder cannot be opened as a file, whereas
    // /dev/full can be opened and then refuses the data.
    QTest::newRow("folder in the way of the file") << false;
    QTest::newRow("disk full") << true;
}

void TestLogWriter::keepsLinesOfFailedWrite()
{
    QFETCH(bool, diskFull);
    if (diskFull && !QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");

    const QString name = QStringLiteral("failing.log");
    const QString path = logDir() + name;
    // Has to come before the obstacle is made, since the constructor clears away an old file of
    // this name.
    LogWriter writer(0, 1, name, 60000);
    if (diskFull)
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
    else
        QVERIFY(QDir().mkpath(path));

    writer.newEntry(QStringLiteral("while failing"), 1);
    writer.writeToDisk();

    // Clears the path, so that the next write can create an ordinary file there.
    if (diskFull)
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(QDir(path).removeRecursively());

    writer.newEntry(QStringLiteral("after recovery"), 1);
    writer.writeToDisk();

    const QStringList expected{QStringLiteral("while failing"), QStringLiteral("after recovery")};
    QCOMPARE(readLines(path), expected);
    // The copy could be written all along and got the first line at the first attempt. Writing
    // that line again for the current file must not put it into the copy twice.
    QCOMPARE(readLines(logDir() + copiesOf(name).first()), expected);
}

void TestLogWriter::unwrittenLinesAreBounded()
{
    const QString name = QStringLiteral("bounded.log");
    const QString path = logDir() + name;
    LogWriter writer(0, 1, name, 60000);
    QVERIFY(QDir().mkpath(path));

    const int total = LogWriter::maxUnwrittenLines + 5;
    QStringList all;
    for (int i = 0; i < total; ++i) {
        all << QStringLiteral("line %1").arg(i);
        writer.newEntry(all.last(), 0);
    }
    // The first call fails for the current file and fills the copy. The second, after the folder
    // is gone, writes what was held back.
    writer.writeToDisk();
    QVERIFY(QDir(path).removeRecursively());
    writer.writeToDisk();

    // The blocked file gets the newest lines that fit; the copy, which
    // never failed, has every line.
    QCOMPARE(readLines(path), all.mid(total - LogWriter::maxUnwrittenLines));
    QCOMPARE(readLines(logDir() + copiesOf(name).first()), all);
}

void TestLogWriter::deletesOldestFilesOverOneGiB_data()
{
    QTest::addColumn<qint64>("newestSize");
    QTest::addColumn<QStringList>("survivors");

    // The two older files have 0x10000000 bytes each, 256 MiB. With a newest file of 512 MiB the
    // sum is exactly 1 GiB and nothing goes; one byte more costs the oldest.
    const QStringList all{".oldest", "middle.log", "newest.log"};
    QTest::newRow("exactly 1 GiB") << qint64(0x20000000) << all;
    QTest::newRow("one byte over") << qint64(0x20000001) << QStringList(all.mid(1));
    // 768 MiB and one byte for the newest: without the oldest file the sum is still one byte over
    // 1 GiB, so the middle one goes as well.
    QTest::newRow("over even without the oldest") << qint64(0x30000001) << QStringList(all.mid(2));
    QTest::newRow("the newest alone is over") << qint64(0x40000001) << QStringList();
}

void TestLogWriter::deletesOldestFilesOverOneGiB()
{
    QFETCH(qint64, newestSize);
    QFETCH(QStringList, survivors);

    // Sparse files: the sizes count, no real gigabyte is written.
    QVERIFY(QDir().mkpath(logDir()));
    const QDateTime now = QDateTime::currentDateTime();
    // The order of deletion follows the modification times, set one hour apart. The leading dot
    // makes the oldest file a hidden one, so hidden files have to count and be deletable too.
    createSparseFile(logDir() + QStringLiteral(".oldest"), 0x10000000, now.addSecs(-3 * 3600));
    createSparseFile(logDir() + QStringLiteral("middle.log"), 0x10000000, now.addSecs(-2 * 3600));
    createSparseFile(logDir() + QStringLiteral("newest.log"), newestSize, now.addSecs(-3600));

    // Construction alone does the deleting. No line is written, so started.log does not show up in
    // the listing.
    LogWriter writer(0, 1, QStringLiteral("started.log"), 60000);

    QStringList remaining = QDir(logDir()).entryList(QDir::Files | QDir::Hidden);
    // Both lists are sorted the same way, so the order in which the folder is listed does not
    // matter.
    survivors.sort();
    remaining.sort();
    QCOMPARE(remaining, survivors);
}

QUARN_TEST_MAIN(TestLogWriter)
#include "tst_logwriter.moc"
