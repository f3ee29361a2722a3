/*
 * Checks a generator that turns a sampling rate, a frequency, a number of periods and a start
 * phase in degrees into a vector of sine samples. Settings travel as a map of parameter names to
 * text and are applied before _initialise(), which either accepts them or names the offending
 * parameter. Accepted devices are then asked for a vector through update(), and a signal spy holds
 * the result for comparison with reference values.
 */
#include "devicetesthelpers.h"
#include "devices/general/vectorsingenerator.h"
#include "testenvironment.h"

#include <QSignalSpy>

using QuarnTest::Values;

namespace {

using Settings = QMap<QString, QString>;

// The keys must match the device's parameter names exactly, as the tests hand them unchanged to
// setParam().
Settings settings(int samplingRate, int frequency, int periods, double startPhase)
{
    return {{"SamplingRate", QString::number(samplingRate)},
            {"Frequency", QString::number(frequency)},
            {"Periods", QString::number(periods)},
            {"StartPhase", QString::number(startPhase)}};
}

// Needs at least one recorded emission, because last() must not be called on an empty spy.
Values lastVector(const QSignalSpy& spy)
{
    return spy.last().at(0).value<DoubleVec>();
}

} // namespace

class TestVectorSinGenerator : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void samples_data();
    void samples();
    void refusedSettings_data();
    void refusedSettings();
};

void TestVectorSinGenerator::declaration()
{
    VectorSinGenerator device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw();
    QCOMPARE(params, (QStringList{"SamplingRate=20000000", "Frequency=1000000", "StartPhase=0", "Periods=100"}));
    QCOMPARE(device.getSlots(), QStringList{"update()"});
    QCOMPARE(device.getSignals(), QStringList{"output(DoubleVec)"});
    QCOMPARE(VectorSinGenerator::typeInfo().categories, QStringList{"array"});

    QSignalSpy spy(&device, &VectorSinGenerator::output);
    // Before initialisation update() still emits, but the vector is empty. The spy has to exist by
    // now, or lastVector() would have nothing to read.
    device.update();
    QCOMPARE(lastVector(spy).size(), 0);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("Sin(1000000 Hz) x100"));
    // No update() is needed for this vector: it is emitted by postInitialisation() itself. Its
    // size follows from the defaults: 20000000 / 1000000 = 20 samples per period, times 100
    // periods = 2000.
    device.postInitialisation();
    QCOMPARE(lastVector(spy).size(), 2000);
    QCOMPARE(lastVector(spy).first(), 0.0);
}

void TestVectorSinGenerator::samples_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("count");
    QTest::addColumn<QVector<int>>("indices"); // empty: every sample
    QTest::addColumn<Values>("expected");

    // Reference values from references/generators.py (numpy).
    QTest::newRow("ceil of 3.33 samples")
        << settings(10, 3, 1, 0) << "Sin(3 Hz) x1" << 4 << QVector<int>()
        << Values{0.0, 0.9510565162951538, -0.5877852522924729, -0.5877852522924732};
    // 8 samples per period over 2 periods make 16, in steps of 45 degrees starting from sin 90 =
    // 1. The tiny values stand where the sine crosses zero and are rounding residue; they differ
    // between the two periods because the angle keeps growing instead of restarting.
    QTest::newRow("start phase 90")
        << settings(8, 1, 2, 90) << "Sin(1 Hz) x2" << 16 << QVector<int>()
        << Values{1.0, 0.7071067811865477, 1.2246467991473532e-16, -0.7071067811865475, -1.0, -0.7071067811865477,
                  -2.4492935982947064e-16, 0.7071067811865474, 0.9999999999999999, 0.7071067811865485,
                  3.6739403974420594e-16, -0.7071067811865467, -0.9999999999999999, -0.7071067811865472,
                  -4.898587196589413e-16, 0.7071067811865466};
    // 48000 / 440 = 109.09, rounded up to 110 samples. Only the first, a middle and the last one
    // are compared; index 109 lies at 359.7 + 45 degrees, just short of a full turn, hence 0.7034
    // close to the initial 0.7071.
    QTest::newRow("audio rate, phase 45")
        << settings(48000, 440, 1, 45) << "Sin(440 Hz) x1" << 110 << QVector<int>{0, 54, 109}
        << Values{0.7071067811865476, -0.6845471059286884, 0.7033947028105034};
    // Zero periods is a valid setting: initialisation succeeds and update() emits an empty vector,
    // whereas -1 is refused.
    QTest::newRow("no periods") << settings(10, 3, 0, 0) << "Sin(3 Hz) x0" << 0 << QVector<int>() << Values();
}

void TestVectorSinGenerator::samples()
{
    QFETCH(Settings, settings);
    QFETCH(QString, description);
    QFETCH(int, count);
    QFETCH(QVector<int>, indices);
    QFETCH(Values, expected);

    VectorSinGenerator device;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    QSignalSpy spy(&device, &VectorSinGenerator::output);
    device.update();
    const Values all = lastVector(spy);
    // Must come before the picking below: a wrong size ends the test here, so the indices cannot
    // run past the end.
    QCOMPARE(all.size(), count);
    Values picked;
    // Without indices the whole vector is taken and the loop below has nothing to do.
    if (indices.isEmpty())
        picked = all;
    for (const int index : indices)
        picked << all.at(index);
    QVERIFY2(QuarnTest::sameValues(picked, expected), qPrintable(QuarnTest::show(picked)));
}

void TestVectorSinGenerator::refusedSettings_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("named");

    QTest::newRow("sampling rate 0") << settings(0, 3, 1, 0) << "SamplingRate";
    QTest::newRow("negative sampling rate") << settings(-10, 3, 1, 0) << "SamplingRate";
    QTest::newRow("frequency 0") << settings(10, 0, 1, 0) << "Frequency";
    QTest::newRow("negative frequency") << settings(10, -3, 1, 0) << "Frequency";
    QTest::newRow("negative periods") << settings(10, 3, -1, 0) << "Periods";
    // Each number fits an int, but the product is 4e18 samples. The refusal is expected to name
    // Periods, not the sampling rate.
    QTest::newRow("too many samples") << settings(2000000000, 1, 2000000000, 0) << "Periods";
}

void TestVectorSinGenerator::refusedSettings()
{
    QFETCH(Settings, settings);
    QFETCH(QString, named);

    VectorSinGenerator device;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // The quotes are part of the search, so the message must name the parameter as a complete
    // quoted word.
    QVERIFY2(device.getError().contains('"' + named + '"'), qPrintable(device.getError()));
    QSignalSpy spy(&device, &VectorSinGenerator::output);
    // After a refusal neither call may emit, not even the empty vector that update() gives on a
    // device never initialised.
    device.postInitialisation();
    device.update();
    QCOMPARE(spy.count(), 0);
}

QUARN_TEST_MAIN(TestVectorSinGenerator)
#include "tst_vectorsingenerator.moc"
