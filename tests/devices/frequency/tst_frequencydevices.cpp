/*
 * Checks a device that shifts a complex signal in frequency and one that measures the frequency of
 * a real signal from its zero crossings. Both read their settings as text on initialisation and
 * drop input while they are not initialised or have failed. The shift is compared with reference
 * series and with quarter turns worked out by hand. The detector gets short patterns whose
 * crossings can be counted and then sampled sines, some rounded coarsely enough to contain exact
 * zeros.
 */
#include "devices/frequency/detectfrequency.h"
#include "devices/frequency/shiftfrequency.h"
#include "complexseries.h"
#include "frequencyreference.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <complex>
#include <limits>

using Complex = std::complex<double>;

namespace {

// Serves both as a sample value and, in the expected column, as the mark for no output. It equals
// nothing, not even itself, so it has to be tested with std::isnan.
const double NaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

class TestFrequencyDevices : public QObject
{
    Q_OBJECT
private slots:
    void shiftDeclaration();
    void shiftAgainstNumpy_data();
    void shiftAgainstNumpy();
    void shiftSmallCases_data();
    void shiftSmallCases();
    void shiftOnlyWhileInitialised();
    void samplingFrequencyRefused_data();
    void samplingFrequencyRefused();
    void detectDeclaration();
    void detect_data();
    void detect();
    void detectSines_data();
    void detectSines();
    void detectOnlyWhileInitialised();
};

void TestFrequencyDevices::shiftDeclaration()
{
    ShiftFrequency device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw();
    QCOMPARE(params, (QStringList{"samplingFrequencyHz=48000", "frequencyShiftHz=1000"}));
    QCOMPARE(device.getSlots(), QStringList{"input(ComplexVec)"});
    QCOMPARE(device.getSignals(), QStringList{"output(ComplexVec)"});
}

void TestFrequencyDevices::shiftAgainstNumpy_data()
{
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(FrequencyReference::shifts.size()); ++row)
        QTest::newRow(FrequencyReference::shifts[std::size_t(row)].name) << row;
}

void TestFrequencyDevices::shiftAgainstNumpy()
{
    QFETCH(int, row);
    const FrequencyReference::Shift& reference = FrequencyReference::shifts[std::size_t(row)];
    ShiftFrequency device;
    // Seventeen significant digits carry a double through text unchanged; the default of six could
    // alter the setting and with it the phase.
    device.setParam("samplingFrequencyHz", QString::number(reference.sampling, 'g', 17));
    device.setParam("frequencyShiftHz", QString::number(reference.shift, 'g', 17));
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &ShiftFrequency::output);

    ComplexVec input;
    for (int n = 0; n < reference.length; ++n)
        input.append(Complex(FrequencyReference::realSample(n), FrequencyReference::imagSample(n)));
    // Twice: the phase starts again at 0 for every vector.
    device.input(input);
    device.input(input);
    QCOMPARE(output.count(), 2);
    const ComplexVec expected(reference.expected.cbegin(), reference.expected.cend());
    // Both emissions are held against the same series. A phase carried over from the first call
    // would turn the second one, unless the first had ended on a whole number of turns.
    for (int call = 0; call < 2; ++call) {
        const ComplexVec actual = output.at(call).at(0).value<ComplexVec>();
        QCOMPARE(actual.size(), expected.size());
        QVERIFY2(largestDistance(actual, expected) < 1e-12, "shifted signal differs");
    }
}

void TestFrequencyDevices::shiftSmallCases_data()
{
    QTest::addColumn<QString>("shift");
    QTest::addColumn<ComplexVec>("expected");
    const Complex j(0, 1);
    // Sample n is turned by 2 * pi * 1 * n / 4, a quarter turn each: 1, j, -1, -j. A negative
    // shift turns the other way.
    QTest::newRow("up a quarter of the rate") << "1" << ComplexVec{1, j, -1, -j};
    QTest::newRow("down a quarter of the rate") << "-1" << ComplexVec{1, -j, -1, j};
    QTest::newRow("no shift") << "0" << ComplexVec{1, 1, 1, 1};
}

void TestFrequencyDevices::shiftSmallCases()
{
    QFETCH(QString, shift);
    QFETCH(ComplexVec, expected);
    ShiftFrequency device;
    device.setParam("samplingFrequencyHz", "4");
    device.setParam("frequencyShiftHz", shift);
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &ShiftFrequency::output);
    // The input is 1 throughout, so the output is the turning factor itself. It misses the round
    // values by tiny amounts because pi is not exact in a double, hence the small tolerance below.
    device.input(ComplexVec(4, Complex(1, 0)));
    QCOMPARE(output.count(), 1);
    QVERIFY(largestDistance(output.at(0).at(0).value<ComplexVec>(), expected) < 1e-15);
}

void TestFrequencyDevices::shiftOnlyWhileInitialised()
{
    ShiftFrequency device;
    QSignalSpy output(&device, &ShiftFrequency::output);
    device.input(ComplexVec{1});
    QCOMPARE(output.count(), 0);

    QVERIFY(device._initialise());
    // An empty vector is passed on as an empty vector and not swallowed, so it counts as the first
    // emission.
    device.input(ComplexVec());
    QCOMPARE(output.count(), 1);
    QVERIFY(output.at(0).at(0).value<ComplexVec>().isEmpty());

    device._deinitialise();
    device.input(ComplexVec{1});
    // Still the one emission from the empty vector: the input after deinitialising added none.
    QCOMPARE(output.count(), 1);
}

void TestFrequencyDevices::samplingFrequencyRefused_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("zero") << "0";
    QTest::newRow("negative") << "-48000";
    QTest::newRow("not a number") << "nan";
}

void TestFrequencyDevices::samplingFrequencyRefused()
{
    QFETCH(QString, value);
    ShiftFrequency shift;
    DetectFrequency detect;
    // The casts give the list one element type, so that both devices go through the same checks.
    for (BaseDevice* device : {static_cast<BaseDevice*>(&shift), static_cast<BaseDevice*>(&detect)}) {
        device->setParam("samplingFrequencyHz", value);
        QVERIFY(!device->_initialise());
        QVERIFY2(device->getError().contains("samplingFrequencyHz"), qPrintable(device->getError()));
        QCOMPARE(device->getState(), BaseDevice::Failed);
    }
    QSignalSpy shifted(&shift, &ShiftFrequency::output);
    QSignalSpy detected(&detect, &DetectFrequency::output);
    shift.input(ComplexVec{1, 1});
    // This input has three crossings and would give a frequency on a working device, so the
    // silence comes from the failed state.
    detect.input(DoubleVec{1, -1, 1, -1});
    QCOMPARE(shifted.count(), 0);
    QCOMPARE(detected.count(), 0);
}

void TestFrequencyDevices::detectDeclaration()
{
    DetectFrequency device;
    QCOMPARE(device.params().size(), 1);
    QCOMPARE(device.params().first()->name() + '=' + device.params().first()->raw(),
             QStringLiteral("samplingFrequencyHz=48000"));
    QCOMPARE(device.getSlots(), QStringList{"input(DoubleVec)"});
    QCOMPARE(device.getSignals(), QStringList{"output(double)"});
}

void TestFrequencyDevices::detect_data()
{
    QTest::addColumn<QString>("sampling");
    QTest::addColumn<DoubleVec>("input");
    // The frequency is the rate divided by twice the mean distance between neighbouring crossings,
    // so at least two crossings are needed.
    QTest::addColumn<double>("expected"); // NaN: no output, the message instead

    // The crossings lie at 1.5, 3.5 and 5.5, two samples apart. A period is then four samples, and
    // 8 / 4 = 2 Hz.
    QTest::newRow("square wave") << "8" << DoubleVec{1, 1, -1, -1, 1, 1, -1, -1} << 2.0;
    QTest::newRow("alternating") << "48000" << DoubleVec{1, -1, 1, -1} << 24000.0;
    QTest::newRow("one crossing") << "48000" << DoubleVec{1, -1} << NaN;
    // The crossings at 0.5, 1.5 and 4.5 are 1 and 3 samples apart, 2 on average, which gives 1 /
    // (2 * 2) = 0.25 Hz.
    QTest::newRow("uneven intervals") << "1" << DoubleVec{1, -1, 1, 1, 1, -1} << 0.25;
    QTest::newRow("one sample") << "48000" << DoubleVec{1} << NaN;
    QTest::newRow("empty") << "48000" << DoubleVec() << NaN;
    // A zero between samples of opposite sign is the crossing itself.
    QTest::newRow("single crossing through 0") << "48000" << DoubleVec{-1, 0, 1} << NaN;
    // The crossings are the zeros at 1, 3 and 5, two samples apart: 8 / 4 = 2 Hz. Counting both
    // the step onto a zero and the step off it would double the result.
    QTest::newRow("crossings on zeros") << "8" << DoubleVec{1, 0, -1, 0, 1, 0, -1} << 2.0;
    // The runs of zeros have their middles at 1.5 and 4.5, so half a period is 3 samples and a
    // whole one 6.
    QTest::newRow("run of zeros counts once, at its middle") << "10" << DoubleVec{1, 0, 0, -1, 0, 0, 1} << 10.0 / 6.0;
    // The zeros at 1 and 4 have the same sign on both sides and do not count. The crossings left
    // are at 2.5 and 5.5, again 3 samples apart.
    QTest::newRow("zeros between samples of one sign") << "8" << DoubleVec{1, 0, 1, -1, 0, -1, 1} << 8.0 / 6.0;
    QTest::newRow("all zeros") << "8" << DoubleVec(16, 0.0) << NaN;
    // The step from 1 to -1 across the NaN is not counted. Only the crossing from -1 to 1 remains,
    // and one crossing gives no distance.
    QTest::newRow("not a number breaks a crossing") << "8" << DoubleVec{1, NaN, -1, 1} << NaN;
}

void TestFrequencyDevices::detect()
{
    QFETCH(QString, sampling);
    QFETCH(DoubleVec, input);
    QFETCH(double, expected);

    DetectFrequency device;
    device.setObjectName(QStringLiteral("meter"));
    device.setParam("samplingFrequencyHz", sampling);
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &DetectFrequency::output);
    // Must be registered before the input that prints the message. Rows that expect a frequency do
    // not register it.
    if (std::isnan(expected))
        QTest::ignoreMessage(QtDebugMsg, "meter: cant't detect frequency. No zerro crossings");
    device.input(input);
    if (std::isnan(expected)) {
        QCOMPARE(output.count(), 0);
    } else {
        QCOMPARE(output.count(), 1);
        QCOMPARE(output.at(0).at(0).toDouble(), expected);
    }
}

void TestFrequencyDevices::detectSines_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("amplitude"); // 0: not quantised
    for (const double frequency : {50.0, 440.0, 1000.0, 3000.0, 7919.0}) {
        QTest::addRow("%g Hz", frequency) << frequency << 0.0;
        QTest::addRow("%g Hz, integers of amplitude 20", frequency) << frequency << 20.0;
        QTest::addRow("%g Hz, integers of amplitude 3", frequency) << frequency << 3.0;
    }
}

void TestFrequencyDevices::detectSines()
{
    QFETCH(double, frequency);
    QFETCH(double, amplitude);

    // A tenth of a second at 48 kHz, starting off a sample so that the first
    // crossing is not at index 0.
    DoubleVec samples;
    int zeros = 0;
    for (int n = 0; n < 4800; ++n) {
        double value = std::sin(2 * M_PI * frequency * (n + 0.3) / 48000.0);
        // Rounding to whole numbers turns every value below one half into 0. At amplitude 3 that
        // covers the samples where the sine is below 1/6 in size, which often makes a crossing
        // fall on a zero.
        if (amplitude > 0)
            value = std::round(value * amplitude);
        // Counts negative zero as well, since it compares equal to 0.0; rounding a small negative
        // value produces it.
        zeros += (value == 0.0);
        samples.append(value);
    }
    // The coarse quantisation puts crossings on exact zeros.
    if (amplitude > 0 && amplitude < 5)
        QVERIFY(zeros > 0);

    DetectFrequency device;
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &DetectFrequency::output);
    device.input(samples);
    QCOMPARE(output.count(), 1);
    const double measured = output.at(0).at(0).toDouble();
    // Half a percent allows for crossings being placed only to about half a sample: 0.25 Hz at 50
    // Hz, about 40 Hz at 7919 Hz.
    QVERIFY2(std::fabs(measured - frequency) <= 0.005 * frequency, qPrintable(QString::number(measured)));
}

void TestFrequencyDevices::detectOnlyWhileInitialised()
{
    DetectFrequency device;
    QSignalSpy output(&device, &DetectFrequency::output);
    // Two crossings are the fewest that give a frequency. The same input works once the device is
    // initialised, so the missing output here is due to the state and not to the data.
    device.input(DoubleVec{1, -1, 1});
    QCOMPARE(output.count(), 0);
    QVERIFY(device._initialise());
    device.input(DoubleVec{1, -1, 1});
    QCOMPARE(output.count(), 1);
    device._deinitialise();
    device.input(DoubleVec{1, -1, 1});
    QCOMPARE(output.count(), 1);
}

QUARN_TEST_MAIN(TestFrequencyDevices)
#include "tst_frequencydevices.moc"
