/*
 * Tests three measures of a vector: its centre of gravity, its peak and its number of zero
 * crossings. One table holds small cases worked out by hand and picks the device by name; a second
 * test compares the devices with reference rows. The signals of the small cases are collected as
 * text in one list, which checks their order as well as their values. No device is initialised in
 * these tests, because the measures have no parameters and answer in any state.
 */
#include "devices/vectors/centerofgravity.h"
#include "devices/vectors/peakdetector.h"
#include "devices/vectors/zerocrossingcount.h"
#include "testenvironment.h"
#include "vectorreference.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// What one device emitted, in order, as text.
class Recorder : public QObject
{
public:
    QStringList trace;
    void add(const QString& name, double value) { trace << name + '(' + QString::number(value, 'g', 15) + ')'; }
};

} // namespace

class TestVectorMeasures : public QObject
{
    Q_OBJECT
private slots:
    void declarations();
    void measures_data();
    void measures();
    void againstNumpy_data();
    void againstNumpy();
};

void TestVectorMeasures::declarations()
{
    CenterOfGravity centre;
    PeakDetector peak;
    ZeroCrossingCount crossings;
    QVERIFY(centre.params().isEmpty() && peak.params().isEmpty() && crossings.params().isEmpty());
    QCOMPARE(centre.getSignals(), QStringList{"output(double)"});
    QCOMPARE(peak.getSignals(), (QStringList{"position(double)", "amplitude(double)"}));
    // The declared order differs from the emitted one: the table below expects the int before the
    // double.
    QCOMPARE(crossings.getSignals(), (QStringList{"output(double)", "output(int)"}));
}

void TestVectorMeasures::measures_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<QStringList>("expected");

    // The centre is the sum of index times sample divided by the sum of the samples, here 2 / 1.
    QTest::newRow("centre of a peak") << "centre" << DoubleVec{0, 0, 1, 0} << QStringList{"output(2)"};
    QTest::newRow("centre of two") << "centre" << DoubleVec{1, 1} << QStringList{"output(0.5)"};
    // Indices 0 and 3 weigh the same: 3 / 2 gives 1.5, a place where the samples themselves are 0.
    QTest::newRow("centre of the ends") << "centre" << DoubleVec{1, 0, 0, 1} << QStringList{"output(1.5)"};
    // A zero sum has no centre.
    QTest::newRow("centre of a zero sum") << "centre" << DoubleVec{1, -1} << QStringList();
    QTest::newRow("centre of nothing") << "centre" << DoubleVec() << QStringList();
    // The NaN makes the sum NaN, and then nothing is emitted.
    QTest::newRow("centre with not a number") << "centre" << DoubleVec{1, NaN} << QStringList();
    // (0 * -1 + 1 * 3) / 2 is 1.5, so with negative samples the centre can lie beyond the last
    // index.
    QTest::newRow("centre with negative samples") << "centre" << DoubleVec{-1, 3} << QStringList{"output(1.5)"};

    QTest::newRow("peak") << "peak" << DoubleVec{1, 3, 2} << QStringList{"position(1)", "amplitude(3)"};
    // Of equal samples the first one counts, so a later sample has to be strictly larger to
    // replace the peak.
    QTest::newRow("peak, first of equals") << "peak" << DoubleVec{2, 5, 5} << QStringList{"position(1)", "amplitude(5)"};
    // The largest of negative samples is a peak too.
    QTest::newRow("peak of negatives") << "peak" << DoubleVec{-3, -1} << QStringList{"position(1)", "amplitude(-1)"};
    QTest::newRow("peak of zeros") << "peak" << DoubleVec{0, 0} << QStringList{"position(0)", "amplitude(0)"};
    QTest::newRow("peak of nothing") << "peak" << DoubleVec() << QStringList();
    // A search that began with the leading NaN as its maximum would never replace it, since no
    // comparison with it is true.
    QTest::newRow("peak skips not a number") << "peak" << DoubleVec{NaN, -2, -5} << QStringList{"position(1)", "amplitude(-2)"};
    QTest::newRow("peak of not a number only") << "peak" << DoubleVec{NaN} << QStringList();

    QTest::newRow("crossings alternating") << "crossings" << DoubleVec{1, -1, 1, -1} << QStringList{"int(3)", "double(3)"};
    // Zeros have no sign of their own: the sign before them is compared with the one after, so -1,
    // 0, 1 is one crossing and not two.
    QTest::newRow("crossing through 0") << "crossings" << DoubleVec{-1, 0, 1} << QStringList{"int(1)", "double(1)"};
    QTest::newRow("crossing through a run of zeros") << "crossings" << DoubleVec{-1, 0, 0, 0, 1}
                                                     << QStringList{"int(1)", "double(1)"};
    QTest::newRow("zeros between one sign") << "crossings" << DoubleVec{1, 0, 1, 0, 0, 2} << QStringList{"int(0)", "double(0)"};
    // A count of 0 is a result and is emitted, even for an empty vector, where the centre and the
    // peak stay silent.
    QTest::newRow("crossings of one sample") << "crossings" << DoubleVec{1} << QStringList{"int(0)", "double(0)"};
    QTest::newRow("crossings of nothing") << "crossings" << DoubleVec() << QStringList{"int(0)", "double(0)"};
    // The step from 1 to -1 across the NaN is not counted; only the one from -1 to 1 is.
    QTest::newRow("not a number breaks a crossing") << "crossings" << DoubleVec{1, NaN, -1, 1}
                                                    << QStringList{"int(1)", "double(1)"};
}

void TestVectorMeasures::measures()
{
    QFETCH(QString, device);
    QFETCH(DoubleVec, input);
    QFETCH(QStringList, expected);

    // Never initialised: the measures work in every state.
    Recorder recorder;
    CenterOfGravity centre;
    PeakDetector peak;
    ZeroCrossingCount crossings;
    // All three devices report to the same recorder though only one gets input, so a signal from
    // the wrong device would show up in the trace.
    connect(&centre, &CenterOfGravity::output, &recorder, [&](double v) { recorder.add("output", v); });
    connect(&peak, &PeakDetector::position, &recorder, [&](double v) { recorder.add("position", v); });
    connect(&peak, &PeakDetector::amplitude, &recorder, [&](double v) { recorder.add("amplitude", v); });
    connect(&crossings, qOverload<int>(&ZeroCrossingCount::output), &recorder, [&](int v) { recorder.add("int", v); });
    connect(&crossings, qOverload<double>(&ZeroCrossingCount::output), &recorder,
            [&](double v) { recorder.add("double", v); });
    // Any name other than "centre" and "peak" goes to the crossing counter, so a misspelt name in
    // a row would test that device.
    if (device == "centre")
        centre.input(input);
    else if (device == "peak")
        peak.input(input);
    else
        crossings.input(input);
    QCOMPARE(recorder.trace, expected);
}

void TestVectorMeasures::againstNumpy_data()
{
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(VectorReference::measures.size()); ++row)
        QTest::newRow(VectorReference::measures[std::size_t(row)].name) << row;
}

void TestVectorMeasures::againstNumpy()
{
    QFETCH(int, row);
    const VectorReference::Measures& reference = VectorReference::measures[std::size_t(row)];
    const DoubleVec input(reference.input.cbegin(), reference.input.cend());

    CenterOfGravity centre;
    QSignalSpy centreOutput(&centre, &CenterOfGravity::output);
    centre.input(input);
    // The reference rows need a sum other than zero, or no centre would be emitted and the read
    // below would have no entry.
    QCOMPARE(centreOutput.count(), 1);
    const double position = centreOutput.at(0).at(0).toDouble();
    // The tolerance is relative above 1 and absolute below: a centre of 200 may be off by 2e-7,
    // one of 0.5 by 1e-9.
    QVERIFY2(std::fabs(position - reference.centre) <= 1e-9 * std::max(1.0, std::fabs(reference.centre)),
             qPrintable(QString::number(position, 'g', 17)));

    PeakDetector peak;
    QSignalSpy peakPosition(&peak, &PeakDetector::position);
    QSignalSpy peakAmplitude(&peak, &PeakDetector::amplitude);
    peak.input(input);
    QCOMPARE(peakPosition.count(), 1);
    // The device emits the index as a double, so the reference is converted to the same type for
    // QCOMPARE.
    QCOMPARE(peakPosition.at(0).at(0).toDouble(), double(reference.peak));
    QCOMPARE(peakAmplitude.at(0).at(0).toDouble(), reference.peakValue);

    ZeroCrossingCount crossings;
    QSignalSpy count(&crossings, qOverload<int>(&ZeroCrossingCount::output));
    crossings.input(input);
    QCOMPARE(count.count(), 1);
    QCOMPARE(count.at(0).at(0).toInt(), reference.crossings);
}

QUARN_TEST_MAIN(TestVectorMeasures)
#include "tst_vectormeasures.moc"
