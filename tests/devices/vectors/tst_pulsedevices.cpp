/*
 * Tests three devices that take sampled vectors: one measures the width of a pulse, one reports
 * the indices where a level is crossed, one averages blocks of samples. A typical test sets
 * parameters on a fresh device, initialises it, sends a vector and compares the emitted signals.
 * Expected values come from short vectors worked out by hand, from sampled trapezoids whose
 * crossings follow from a formula, or from a reference table. Parameters have to be set before
 * _initialise(), and a spy or trace has to be connected before the input it is to record.
 */
#include "devices/vectors/downsampling.h"
#include "devices/vectors/edgedetector.h"
#include "devices/vectors/pulsewidth.h"
#include "testenvironment.h"
#include "vectorreference.h"

#include <QSignalSpy>

#include <cmath>

namespace {

using Settings = QMap<QString, QString>;

// QMap iterates in key order, so parameters are set in that order and not in the order a row lists
// them. Call it before _initialise().
void apply(BaseDevice& device, const Settings& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
}

// A pulse of height `height` sampled at every index: a linear rise over
// four samples from `riseStart`, a linear fall over four from `fallStart`.
// Between two samples on one ramp linear interpolation is exact.
DoubleVec trapezoid(int length, double riseStart, double fallStart, double height)
{
    DoubleVec samples;
    for (int i = 0; i < length; ++i) {
        // With riseStart 10.3, index 11 gives 0.175, index 14 gives 0.925, and from index 15 on
        // the ramp is cut off at 1.
        const double up = std::min(1.0, std::max(0.0, (i - riseStart) / 4.0));
        const double down = std::min(1.0, std::max(0.0, (fallStart + 4.0 - i) / 4.0));
        // The smaller ramp wins, so the full height is reached only if fallStart is at least four
        // samples after riseStart.
        samples.append(height * std::min(up, down));
    }
    return samples;
}

// Fifteen significant digits hide rounding in the last bits, so means can be compared as text. An
// empty vector becomes "[]", which stays distinct from the empty string that stands for no output.
QString show(const DoubleVec& vector)
{
    QStringList parts;
    for (const double value : vector)
        parts << QString::number(value, 'g', 15);
    return '[' + parts.join(QLatin1Char(',')) + ']';
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot named X_data to fill the table for X,
// so the two names of a pair must be changed together.
class TestPulseDevices : public QObject
{
    Q_OBJECT
private slots:
    void declarations();
    void pulseWidth_data();
    void pulseWidth();
    void pulseWidthOfSampledPulses_data();
    void pulseWidthOfSampledPulses();
    void edges_data();
    void edges();
    void edgesOfSampledPulses_data();
    void edgesOfSampledPulses();
    void downSampling_data();
    void downSampling();
    void downSamplingAgainstNumpy_data();
    void downSamplingAgainstNumpy();
    void ratioBelowOneIsRefused_data();
    void ratioBelowOneIsRefused();
};

void TestPulseDevices::declarations()
{
    PulseWidth pulse;
    EdgeDetector edges;
    DownSampling down;
    // Writes a parameter as name=value|options; one without options ends in the bare bar.
    const auto params = [](const BaseDevice& device) {
        QStringList list;
        for (const Param* param : device.params())
            list << param->name() + '=' + param->raw() + '|' + param->options().join(',');
        return list;
    };
    QCOMPARE(params(pulse), QStringList{"level=0.707|"});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(params(edges), (QStringList{"normalizeInput=false|", "level=0.6|", "findOrder=from start|from start,from end"}));
    QCOMPARE(params(down), QStringList{"ratio=10|"});
    QCOMPARE(edges.getSignals(), (QStringList{"LowToHighIndex(int)", "HighToLowIndex(int)"}));
    QVERIFY(down._initialise());
    QCOMPARE(down.description(), QStringLiteral("DownSampling(10->1)"));
}

void TestPulseDevices::pulseWidth_data()
{
    QTest::addColumn<QString>("level"); // empty: never initialised
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<double>("expected"); // NaN: nothing emitted

    const double none = std::nan("");
    // The level is crossed at 0.5 and at 2.5, which makes the width 2.
    QTest::newRow("two samples wide") << "0.5" << DoubleVec{0, 1, 1, 0} << 2.0;
    // At height 2 the level 0.5 is reached a quarter of the way up, so the crossings are 0.25 and
    // 3.75.
    QTest::newRow("interpolated edges") << "0.5" << DoubleVec{0, 2, 2, 2, 0} << 3.5;
    // The fall crosses at 1.5. The expected 2.5 therefore places the start of the pulse at -1, one
    // sample before the vector.
    QTest::newRow("high from the start") << "0.5" << DoubleVec{1, 1, 0} << 2.5;
    QTest::newRow("only the first pulse") << "0.5" << DoubleVec{0, 1, 0, 1, 0} << 1.0;
    QTest::newRow("no fall") << "0.5" << DoubleVec{0, 1, 1} << none;
    QTest::newRow("on the level is not above it") << "0.5" << DoubleVec{0, 0.5, 0} << none;
    QTest::newRow("empty") << "0.5" << DoubleVec() << none;
    // The rise crosses at 0.707 and the fall at 2.293, hence 1.586.
    QTest::newRow("default level") << "0.707" << DoubleVec{0, 1, 1, 0} << 1.586;
    // Before any initialisation the default level holds.
    QTest::newRow("default level before initialisation") << "" << DoubleVec{0, 1, 1, 0} << 1.586;
}

void TestPulseDevices::pulseWidth()
{
    QFETCH(QString, level);
    QFETCH(DoubleVec, input);
    QFETCH(double, expected);

    PulseWidth device;
    // An empty level skips both the parameter and the initialisation, so that row shows the device
    // measuring as constructed.
    if (!level.isEmpty()) {
        device.setParam("level", level);
        QVERIFY(device._initialise());
    }
    QSignalSpy output(&device, &PulseWidth::output);
    device.input(input);
    // NaN needs its own branch, because the tolerance check below is false for NaN and would fail
    // the row.
    if (std::isnan(expected)) {
        QCOMPARE(output.count(), 0);
        return;
    }
    QCOMPARE(output.count(), 1);
    QVERIFY2(std::fabs(output.at(0).at(0).toDouble() - expected) < 1e-12,
             qPrintable(QString::number(output.at(0).at(0).toDouble(), 'g', 17)));
}

void TestPulseDevices::pulseWidthOfSampledPulses_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("riseStart");
    QTest::addColumn<double>("fallStart");
    // The fractional starts put the crossings between samples at all three levels, so the width is
    // right only if the device interpolates.
    for (const double level : {0.3, 0.5, 0.8}) {
        QTest::addRow("level %g, 30.4 samples apart", level) << level << 10.3 << 40.7;
        QTest::addRow("level %g, 100.15 samples apart", level) << level << 3.6 << 103.75;
    }
}

void TestPulseDevices::pulseWidthOfSampledPulses()
{
    QFETCH(double, level);
    QFETCH(double, riseStart);
    QFETCH(double, fallStart);
    PulseWidth device;
    device.setParam("level", QString::number(level));
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &PulseWidth::output);
    // The fall ends four samples after fallStart, so the extra 20 leave a tail of zeros: with 40.7
    // the vector has 60 samples and is zero from index 45 on.
    device.input(trapezoid(int(fallStart) + 20, riseStart, fallStart, 1.0));
    QCOMPARE(output.count(), 1);
    // For level 0.3 and the pulse from 10.3 to 40.7 the crossings are 43.5 and 11.5, a width of
    // 32. Only at level 0.5 does the width equal the distance between the starts, 30.4.
    const double expected = (fallStart + 4 * (1 - level)) - (riseStart + 4 * level);
    QVERIFY2(std::fabs(output.at(0).at(0).toDouble() - expected) < 1e-9,
             qPrintable(QString::number(output.at(0).at(0).toDouble(), 'g', 17)));
}

void TestPulseDevices::edges_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<QStringList>("expected");

    const Settings fromEnd{{"findOrder", "from end"}};
    const Settings normalised{{"normalizeInput", "true"}};
    QTest::newRow("from start") << Settings() << DoubleVec{0, 1, 1, 0} << QStringList{"rise 1", "fall 3"};
    // Rise and fall are named in the direction of the scan. Going backwards from index 3, the
    // first sample above the level is 2 and the next one below it is 0.
    QTest::newRow("from end") << fromEnd << DoubleVec{0, 1, 1, 0} << QStringList{"rise 2", "fall 0"};
    QTest::newRow("only a fall") << Settings() << DoubleVec{1, 1, 0} << QStringList{"fall 2"};
    // The sample 0.6 equals the default level and is neither above nor below it, so no
    // neighbouring pair goes from below to above.
    QTest::newRow("on the level breaks the edge") << Settings() << DoubleVec{0, 0.6, 1} << QStringList();
    // Divided by the peak 10 the samples are 0, 0.5, 1, 0, and the default level 0.6 is first
    // exceeded at index 2. Without scaling the 5 would already count.
    QTest::newRow("normalised") << normalised << DoubleVec{0, 5, 10, 0} << QStringList{"rise 2", "fall 3"};
    // The largest sample is 0 here and in the next row, so there is no positive peak to scale by
    // and no edge is expected.
    QTest::newRow("normalised negative") << normalised << DoubleVec{0, -10, 0} << QStringList();
    QTest::newRow("normalised zeros") << normalised << DoubleVec{0, 0, 0} << QStringList();
    // One rise and one fall are reported per vector, those met first in the scan; the second pulse
    // is ignored.
    QTest::newRow("two pulses from start") << Settings() << DoubleVec{0, 1, 0, 0, 1, 0} << QStringList{"rise 1", "fall 2"};
    QTest::newRow("two pulses from end") << fromEnd << DoubleVec{0, 1, 0, 0, 1, 0} << QStringList{"rise 4", "fall 3"};
    QTest::newRow("one element") << Settings() << DoubleVec{1} << QStringList();
    QTest::newRow("empty") << normalised << DoubleVec() << QStringList();
    // The option check ignores letter case, so the order does too.
    QTest::newRow("order in capitals") << Settings{{"findOrder", "FROM START"}} << DoubleVec{0, 1, 1, 0}
                                       << QStringList{"rise 1", "fall 3"};
    QTest::newRow("end in capitals") << Settings{{"findOrder", "From End"}} << DoubleVec{0, 1, 1, 0}
                                     << QStringList{"rise 2", "fall 0"};
}

void TestPulseDevices::edges()
{
    QFETCH(Settings, settings);
    QFETCH(DoubleVec, input);
    QFETCH(QStringList, expected);

    EdgeDetector device;
    QStringList trace;
    // Both signals write into one list, so the comparison also checks that the rise is emitted
    // before the fall.
    connect(&device, &EdgeDetector::LowToHighIndex, this, [&trace](int index) { trace << "rise " + QString::number(index); });
    connect(&device, &EdgeDetector::HighToLowIndex, this, [&trace](int index) { trace << "fall " + QString::number(index); });
    // This vector would give a rise and a fall with the default settings, so an empty trace shows
    // that the input was ignored.
    device.input(DoubleVec{0, 1, 1, 0});
    QVERIFY(trace.isEmpty()); // not initialised yet

    apply(device, settings);
    QVERIFY(device._initialise());
    device.input(input);
    QCOMPARE(trace, expected);
}

void TestPulseDevices::edgesOfSampledPulses_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("height");
    QTest::addColumn<bool>("fromStart");
    for (const double level : {0.3, 0.5, 0.8}) {
        QTest::addRow("level %g from start", level) << level << 1.0 << true;
        QTest::addRow("level %g from end", level) << level << 1.0 << false;
        // Height 7 tells whether scaling happens: at level 0.3 the scaled pulse crosses at 11.5,
        // the unscaled one would cross near 10.47 and report index 11 instead of 12.
        QTest::addRow("level %g from start, height 7 normalised", level) << level << 7.0 << true;
    }
}

void TestPulseDevices::edgesOfSampledPulses()
{
    QFETCH(double, level);
    QFETCH(double, height);
    QFETCH(bool, fromStart);
    EdgeDetector device;
    // The height doubles as the switch: any height but 1 turns normalising on.
    apply(device, {{"level", QString::number(level)},
                   {"findOrder", fromStart ? "from start" : "from end"},
                   {"normalizeInput", height != 1.0 ? "true" : "false"}});
    QVERIFY(device._initialise());
    QSignalSpy rises(&device, &EdgeDetector::LowToHighIndex);
    QSignalSpy falls(&device, &EdgeDetector::HighToLowIndex);
    device.input(trapezoid(60, 10.3, 40.7, height));

    // The crossings of the level lie between samples.
    const double up = 10.3 + 4 * level;
    const double down = 40.7 + 4 * (1 - level);
    QCOMPARE(rises.count(), 1);
    QCOMPARE(falls.count(), 1);
    // The reported index is the first sample past the crossing in scan direction. At level 0.3 the
    // crossings are 11.5 and 43.5: from the start that gives rise 12 and fall 44, from the end
    // rise 43 and fall 11.
    QCOMPARE(rises.at(0).at(0).toInt(), fromStart ? int(std::floor(up)) + 1 : int(std::floor(down)));
    QCOMPARE(falls.at(0).at(0).toInt(), fromStart ? int(std::floor(down)) + 1 : int(std::floor(up)));
}

void TestPulseDevices::downSampling_data()
{
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<QString>("expected"); // empty: nothing emitted

    DoubleVec ramp;
    for (int i = 0; i < 25; ++i)
        ramp.append(i);
    // The blocks (1,3) and (5,7) average to 2 and 6; the 9 does not fill a block and is dropped.
    QTest::newRow("ratio 2 drops the last") << "2" << DoubleVec{1, 3, 5, 7, 9} << "[2,6]";
    QTest::newRow("ratio 1") << "1" << DoubleVec{1.5, -2} << "[1.5,-2]";
    // Indices 0 to 9 average to 4.5 and 10 to 19 to 14.5; the last five samples are dropped.
    QTest::newRow("ratio 10 of 25") << "10" << ramp << "[4.5,14.5]";
    QTest::newRow("fewer than a block") << "3" << DoubleVec{1, 2} << "";
    QTest::newRow("empty") << "3" << DoubleVec() << "";
}

void TestPulseDevices::downSampling()
{
    QFETCH(QString, ratio);
    QFETCH(DoubleVec, input);
    QFETCH(QString, expected);
    DownSampling device;
    // The spy is connected before the first input, so the later count of 1 covers both calls.
    QSignalSpy output(&device, &DownSampling::output);
    device.input(input);
    QCOMPARE(output.count(), 0); // not initialised yet

    device.setParam("ratio", ratio);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), "DownSampling(" + ratio + "->1)");
    device.input(input);
    // No signal may be emitted at all in this case; an emitted empty vector would fail the count.
    if (expected.isEmpty()) {
        QCOMPARE(output.count(), 0);
        return;
    }
    QCOMPARE(output.count(), 1);
    QCOMPARE(show(output.at(0).at(0).value<DoubleVec>()), expected);
}

void TestPulseDevices::downSamplingAgainstNumpy_data()
{
    QTest::addColumn<int>("row");
    // Only the row number goes into the test table; the test looks the data up again by that
    // index.
    for (int row = 0; row < int(VectorReference::blockMeans.size()); ++row)
        QTest::newRow(VectorReference::blockMeans[std::size_t(row)].name) << row;
}

void TestPulseDevices::downSamplingAgainstNumpy()
{
    QFETCH(int, row);
    const VectorReference::BlockMeans& reference = VectorReference::blockMeans[std::size_t(row)];
    DownSampling device;
    device.setParam("ratio", QString::number(reference.ratio));
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &DownSampling::output);
    device.input(DoubleVec(reference.input.cbegin(), reference.input.cend()));
    QCOMPARE(output.count(), 1);
    const DoubleVec means = output.at(0).at(0).value<DoubleVec>();
    // The sizes have to agree before the loop, which indexes the expected values by the size of
    // the result.
    QCOMPARE(means.size(), int(reference.expected.size()));
    for (int i = 0; i < means.size(); ++i)
        QVERIFY2(std::fabs(means.at(i) - reference.expected[std::size_t(i)]) < 1e-12, qPrintable(QString::number(i)));
}

void TestPulseDevices::ratioBelowOneIsRefused_data()
{
    QTest::addColumn<QString>("ratio");
    QTest::newRow("0") << "0";
    QTest::newRow("-2") << "-2";
    // The lowest value of a 32 bit int, which has no positive counterpart in that type.
    QTest::newRow("smallest integer") << "-2147483648";
}

void TestPulseDevices::ratioBelowOneIsRefused()
{
    QFETCH(QString, ratio);
    DownSampling device;
    device.setParam("ratio", ratio);
    // A refused ratio still shows in the description, is named in the error, and leaves the device
    // ignoring input.
    QVERIFY(!device._initialise());
    QCOMPARE(device.description(), "DownSampling(" + ratio + "->1)");
    QVERIFY2(device.getError().contains("ratio"), qPrintable(device.getError()));
    QSignalSpy output(&device, &DownSampling::output);
    device.input(DoubleVec{1, 2, 3});
    QCOMPARE(output.count(), 0);
}

// The class has Q_OBJECT in a source file, so the output of moc must be included after its
// declaration, or its meta-object code is not built in.
QUARN_TEST_MAIN(TestPulseDevices)
#include "tst_pulsedevices.moc"
