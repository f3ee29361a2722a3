/*
 * Builds a five-device graph from generated configuration text, runs it once per threading mode,
 * and checks that the recorded value reaches the output file unchanged.
 */
#include "configfixture.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QTemporaryDir>

namespace {

// Upper bound for polling, not a fixed delay: the wait ends as soon as its condition holds.
constexpr int waitLimitMs = 10000;

} // namespace

// A recorded table played back through a configuration: a timer drives the
// timeline player, column taggers pick and re-tag one column, and the table
// writer records what arrives.
class TestRecordedRun : public QObject
{
    Q_OBJECT
private slots:
    void playsBackThroughAGraph_data();
    void playsBackThroughAGraph();
};

void TestRecordedRun::playsBackThroughAGraph_data()
{
    QTest::addColumn<bool>("multithreaded");
    QTest::newRow("single thread") << false;
    QTest::newRow("worker threads") << true;
}

void TestRecordedRun::playsBackThroughAGraph()
{
    QFETCH(bool, multithreaded);

    // Declared before the manager, so the directory is removed only after the manager is
    // destroyed.
    QTemporaryDir dir;
    const QString recorded = dir.filePath(QStringLiteral("recorded.csv"));
    const QString replayed = dir.filePath(QStringLiteral("replayed.csv"));
    // Column 1 holds 10 for the whole first hour of the run.
    QuarnTest::writeFile(recorded, "0 1 10\n3600 2 10\n");

    // The value 10 arrives from the player as (1, 10); pick passes on the bare 10, tag sends it as
    // (0, 10), and the writer, at precision 1, puts down "10.0".
    const QByteArray entries = "clock:\n  type: timer\n  params:\n    period: 20\n"
                               "player:\n  type: timeline\n  params:\n    Filename: " + recorded.toUtf8() + "\n"
                               "  connections:\n    this.update(double): clock.outputTime(double)\n"
                               "pick:\n  type: table_column\n  params:\n    Channel: 1\n"
                               "  connections:\n    this.input(int,double): player.output(int,double)\n"
                               "tag:\n  type: table_column\n  params:\n    Channel: 0\n"
                               "  connections:\n    this.input(double): pick.output(double)\n"
                               "writer:\n  type: out_table\n  params:\n    Filename: " + replayed.toUtf8() + "\n"
                               "    Channels: 1\n    Precision: 1\n"
                               "  connections:\n    this.input(int,double): tag.output(int,double)\n";
    DeviceManager manager(multithreaded);
    QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("run.yml")), entries);
    QTRY_VERIFY_WITH_TIMEOUT(QuarnTest::readLines(replayed).size() >= 3, waitLimitMs);
    // Shut down before the final read, since lines may have been added after the poll saw three.
    manager.deinitialise(true);
    const QStringList lines = QuarnTest::readLines(replayed);
    // Each line must be exactly "10.0", so a header or a blank line would fail too.
    QCOMPARE(lines.count(QStringLiteral("10.0")), lines.size());
}

QUARN_TEST_MAIN(TestRecordedRun)
#include "tst_recordedrun.moc"
