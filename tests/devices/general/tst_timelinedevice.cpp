/*
 * Checks that TimelineDevice reads a table whose first field is the time and whose other fields
 * are channel values, then answers update(time) with one output per channel. Most tests write a
 * file into a shared temporary directory, initialise a device on it and collect the answers
 * through play(). The cases cover stepping and interpolating, times outside the table, accepted
 * irregularities and the exact error text for malformed files. One test takes its input from
 * OutTableDevice, which ties the formats of the two devices together.
 */
#include "devicetesthelpers.h"
#include "devices/general/outtabledevice.h"
#include "devices/general/timelinedevice.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using QuarnTest::Values;

namespace {

// The values of one update, in channel order; the channels must count up from 0.
Values play(TimelineDevice& device, double time)
{
    // A new spy for each call keeps the outputs of earlier updates out of the result. A channel
    // out of order turns the whole result into a single NaN, which matches no expected list in
    // these tests, so the comparison fails.
    QSignalSpy spy(&device, &TimelineDevice::output);
    device.update(time);
    Values values;
    for (int i = 0; i < spy.count(); ++i) {
        if (spy.at(i).at(0).toInt() != i)
            return {QuarnTest::notANumber};
        values << spy.at(i).at(1).toDouble();
    }
    return values;
}

} // namespace

class TestTimelineDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void playsBackATableWriterFile_data();
    void playsBackATableWriterFile();
    void tables_data();
    void tables();
    void malformedFiles_data();
    void malformedFiles();
    void reinitialisationReadsAfresh();

private:
    QString write(const QString& name, const QByteArray& content);

    // The directory lives as long as the test object and is removed with it. Tests share it, so a
    // file name used twice refers to the same file.
    QTemporaryDir m_dir;
};

QString TestTimelineDevice::write(const QString& name, const QByteArray& content)
{
    const QString path = m_dir.filePath(name);
    QuarnTest::writeFile(path, content);
    return path;
}

void TestTimelineDevice::declaration()
{
    TimelineDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw();
    QCOMPARE(params, (QStringList{"Filename=inTable.csv", "Interpolate=false"}));
    QCOMPARE(device.getSlots(), QStringList{"update(double)"});
    QCOMPARE(device.getSignals(), QStringList{"output(int,double)"});
    QCOMPARE(TimelineDevice::typeInfo().categories, QStringList{"filesystem"});
}

void TestTimelineDevice::playsBackATableWriterFile_data()
{
    QTest::addColumn<bool>("interpolate");
    QTest::addColumn<double>("time");
    QTest::addColumn<Values>("expected");

    // The recorded rows are at times 0, 1 and 3. Time 2 lies halfway between the last two:
    // stepping holds the earlier row, 20 and 200, while interpolating gives 20 + 0.5 * (40 - 20) =
    // 30 and likewise 300.
    QTest::newRow("step, between rows") << false << 2.0 << Values{20, 200};
    QTest::newRow("interpolated, between rows") << true << 2.0 << Values{30, 300};
    // A quarter of the way from time 0 to time 1 gives 10 + 0.25 * 10 = 12.5 and 100 + 0.25 * 100
    // = 125.
    QTest::newRow("interpolated, a quarter on") << true << 0.25 << Values{12.5, 125};
    QTest::newRow("step, at a row") << false << 1.0 << Values{20, 200};
    QTest::newRow("interpolated, at a row") << true << 1.0 << Values{20, 200};
    QTest::newRow("at the first time") << true << 0.0 << Values{10, 100};
    QTest::newRow("at the last time") << false << 3.0 << Values{40, 400};
    // Times outside the table are held at the nearest row instead of being extrapolated, and
    // infinity counts as after the end. NaN has no place in the order, so nothing is emitted for
    // it.
    QTest::newRow("before the table") << true << -5.0 << Values{10, 100};
    QTest::newRow("after the table") << false << 7.0 << Values{40, 400};
    QTest::newRow("infinite time") << true << QuarnTest::infinity << Values{40, 400};
    QTest::newRow("NaN time emits nothing") << true << QuarnTest::notANumber << Values();
}

void TestTimelineDevice::playsBackATableWriterFile()
{
    QFETCH(bool, interpolate);
    QFETCH(double, time);
    QFETCH(Values, expected);

    const QString path = m_dir.filePath(QStringLiteral("recorded.csv"));
    {
        // The enclosing block destroys the writer before the file is read, so the comparison and
        // the playback see the finished file.
        OutTableDevice writer;
        writer.setParam(QStringLiteral("Filename"), path);
        QVERIFY(writer._initialise());
        // The first entry of a row goes in as channel 0 and ends up as the leading field of its
        // line, which the playback device then takes as the time.
        const QVector<Values> rows{{0, 10, 100}, {1, 20, 200}, {3, 40, 400}};
        for (const Values& row : rows)
            for (int channel = 0; channel < row.size(); ++channel)
                writer.input(channel, row.at(channel));
    }
    QCOMPARE(QuarnTest::readFile(path), QByteArray("0.00 10.00 100.00\n1.00 20.00 200.00\n3.00 40.00 400.00\n"));

    TimelineDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    device.setParam(QStringLiteral("Interpolate"), interpolate ? QStringLiteral("true") : QStringLiteral("false"));
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    const Values actual = play(device, time);
    QVERIFY2(QuarnTest::sameValues(actual, expected), qPrintable(QuarnTest::show(actual)));
}

void TestTimelineDevice::tables_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Values>("times");
    QTest::addColumn<Values>("expected"); // the values of every time, one after the other

    // A single row leaves nothing to search or interpolate between, so times before, at and after
    // 5 give the same two values.
    QTest::newRow("one row serves every time") << QByteArray("5 1 2\n") << Values{-1, 5, 9} << Values{1, 2, 1, 2, 1, 2};
    // Rows are ordered by time, not by their place in the file. Of the two rows for time 3, the
    // one read first wins, giving 30 and not 99; time 2.5 steps back to the row at 2.
    QTest::newRow("rows out of order, a repeated time keeps the first")
        << QByteArray("3 30\n1 10\n3 99\n2 20\n") << Values{1, 2, 2.5, 3} << Values{10, 20, 20, 30};
    // The empty line and the lone # are passed over as too short, not treated as errors. The blank
    // before the first CR LF must not count as an extra field.
    QTest::newRow("short lines skipped, one trailing blank accepted, CR LF")
        << QByteArray("\n#\n0 1 \r\n1 2\r\n") << Values{0, 1} << Values{1, 2};
    // The only row is at time -1000, so time 0 lies after the table and gets its value, -0.25.
    QTest::newRow("exponents and signs") << QByteArray("-1e3 -2.5e-1\n") << Values{0} << Values{-0.25};
}

void TestTimelineDevice::tables()
{
    QFETCH(QByteArray, content);
    QFETCH(Values, times);
    QFETCH(Values, expected);

    TimelineDevice device;
    device.setParam(QStringLiteral("Filename"), write(QStringLiteral("table.txt"), content));
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    Values actual;
    for (const double time : times)
        actual += play(device, time);
    QVERIFY2(QuarnTest::sameValues(actual, expected), qPrintable(QuarnTest::show(actual)));
}

void TestTimelineDevice::malformedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message"); // %1 stands for the file name

    // No content is written for this row; the test body leaves the file out so that opening it
    // fails.
    QTest::newRow("missing file") << QByteArray() << "TimelineDevice: Error: can't open file' (%1)";
    QTest::newRow("empty file") << QByteArray("") << "TimelineDevice: Error: not enough data (%1)";
    QTest::newRow("only short lines") << QByteArray("1\n\n2\n") << "TimelineDevice: Error: not enough data (%1)";
    // The line is long enough but has no second field, so it is reported as missing data and not
    // as a format error.
    QTest::newRow("two characters without a blank") << QByteArray("12\n")
                                                    << "TimelineDevice: Error: not enough data (%1)";
    QTest::newRow("header of column names") << QByteArray("time value\n0 1\n")
                                            << "TimelineDevice: Error: Wrong data format (%1)";
    // The first row sets the field count for the file: 3 there against 4 in the second row gives
    // the 3->4 of the message.
    QTest::newRow("more fields than the first row")
        << QByteArray("0 1 2\n1 1 2 3\n") << "TimelineDevice: Error: Not equal colunm count 3->4(%1)";
    // The second line splits into "1", an empty field and "2". That is three fields, as in the
    // first row, so the count passes and the empty field fails as a number.
    QTest::newRow("two blanks make an empty field")
        << QByteArray("0 1 2\n1  2\n") << "TimelineDevice: Error: Wrong data format (%1)";
    // One trailing blank is forgiven, but a second leaves an empty third field, hence 2->3.
    QTest::newRow("two trailing blanks") << QByteArray("0 1\n1 2  \n")
                                         << "TimelineDevice: Error: Not equal colunm count 2->3(%1)";
    QTest::newRow("leading blank") << QByteArray(" 0 1\n") << "TimelineDevice: Error: Wrong data format (%1)";
    // The text inf and nan could be parsed as numbers, yet they cannot place a row on the time
    // axis and are refused.
    QTest::newRow("infinite time") << QByteArray("inf 1\n") << "TimelineDevice: Error: Wrong data format (%1)";
    QTest::newRow("NaN time") << QByteArray("nan 1\n") << "TimelineDevice: Error: Wrong data format (%1)";
}

void TestTimelineDevice::malformedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    // The row name serves as the file name, so each row has a file of its own and nothing is left
    // over from the row before.
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    // Only the message of the missing file contains "open", so that row gets a path without a file
    // behind it.
    const QString path = message.contains(QLatin1String("open")) ? m_dir.filePath(name) : write(name, content);
    TimelineDevice device;
    device.setParam(QStringLiteral("Filename"), path);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getError(), message.arg(path));
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // A device whose initialisation failed must ignore updates rather than play a partly read
    // table.
    QVERIFY(play(device, 0).isEmpty());
}

void TestTimelineDevice::reinitialisationReadsAfresh()
{
    TimelineDevice device;
    device.setParam(QStringLiteral("Filename"), write(QStringLiteral("first.txt"), "0 1 2\n"));
    QVERIFY(device._initialise());
    device._deinitialise();
    // Another column count and other times: nothing of the first file stays.
    device.setParam(QStringLiteral("Filename"), write(QStringLiteral("second.txt"), "5 7\n"));
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    // Time 0 lies before the only row at 5, so its value 7 is held. Rows left from the first file
    // would have answered with 1 and 2.
    QVERIFY(QuarnTest::sameValues(play(device, 0), Values{7}));
}

QUARN_TEST_MAIN(TestTimelineDevice)
#include "tst_timelinedevice.moc"
