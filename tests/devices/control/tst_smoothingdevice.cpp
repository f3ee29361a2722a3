/*
 * Checks a device that passes a value on only when it differs enough from the last value it passed
 * on. That last value is the reference for each comparison, so the order of the inputs decides
 * what comes out. The threshold is read at initialisation and stays in force after a
 * deinitialisation, and the reference outlives both. Non-finite inputs must neither be emitted nor
 * become the reference.
 */
#include "devices/control/smoothingdevice.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

using namespace QuarnTest;

class TestSmoothingDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void sendOnChange_data();
    void sendOnChange();
    void lifecycle();
    void notANumberThresholdRefused();
};

void TestSmoothingDevice::declaration()
{
    SmoothingDevice device;
    const QList<const Param*> params = device.params();
    QCOMPARE(params.size(), 1);
    QCOMPARE(params.at(0)->name(), QStringLiteral("threshold"));
    QCOMPARE(params.at(0)->raw(), QStringLiteral("0.05"));
    QCOMPARE(params.at(0)->displayName(), QStringLiteral("Threshold"));
    QCOMPARE(params.at(0)->description(),
             QStringLiteral("Relative threshold for value change detection. Output is emitted only when change "
                            "exceeds this threshold"));
    // Initialise first, since the description is to be still empty after that step.
    QVERIFY(device._initialise());
    // The device keeps the description the manager gave it.
    QCOMPARE(device.description(), QString());
}

void TestSmoothingDevice::sendOnChange_data()
{
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");

    QTest::newRow("first value passes") << "0.05" << Values{100} << Values{100};
    // At 0.05 the band around 100 is about 5 wide: 104 is held back and 106 passes. The reference
    // has to stay at 100, because measured from 104 the value 106 would be inside the band.
    QTest::newRow("inside the band, then beyond it") << "0.05" << Values{100, 104, 106} << Values{100, 106};
    QTest::newRow("sign change around zero") << "0.05" << Values{1, -1} << Values{1, -1};
    // The repeated 3 and 4 are held back even at threshold 0, so a value equal to the reference
    // does not count as a change.
    QTest::newRow("threshold 0 passes every change") << "0" << Values{3, 3, 4, 4} << Values{3, 4};
    // Gives the same outputs as 0.05. A negative limit taken as it is would let 104 through.
    QTest::newRow("sign of the threshold does not matter") << "-0.05" << Values{100, 104, 106} << Values{100, 106};
    // The value 1.5 is compared with 1, so the NaN in between has not replaced the reference.
    QTest::newRow("NaN never passes") << "0.05" << Values{1, notANumber, 1.5} << Values{1, 1.5};
    QTest::newRow("infinity never passes while the last value is finite")
        << "0" << Values{1, infinity, -infinity, 2} << Values{1, 2};
    // The value 2 passes as the first usable one. Then 2.01 lies within its band of about 0.1, and
    // 3 lies beyond it.
    QTest::newRow("a first value that is not finite is not a reference")
        << "0.05" << Values{notANumber, infinity, 2, 2.01, 3} << Values{2, 3};
}

void TestSmoothingDevice::sendOnChange()
{
    QFETCH(QString, threshold);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);

    SmoothingDevice device;
    device.setParam(QStringLiteral("threshold"), threshold);
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &SmoothingDevice::output);
    for (double value : inputs)
        device.input(value);
    QVERIFY2(sameValues(outputs(spy), expected), qPrintable(show(outputs(spy))));
}

// One device goes through its states while a single spy collects the outputs, so the final
// comparison covers the whole sequence.
void TestSmoothingDevice::lifecycle()
{
    SmoothingDevice device;
    QSignalSpy spy(&device, &SmoothingDevice::output);
    // Before the first initialisation the threshold is unknown.
    device.input(5);
    QCOMPARE(spy.count(), 0);

    QVERIFY(device._initialise());
    // The first value after the initialisation passes as 100, which shows that the earlier 5 was
    // not kept as a reference.
    device.input(100);
    device._deinitialise();
    // Afterwards the device works in any state, and a re-initialisation
    // keeps the last value passed on.
    device.input(104);
    // Passes although the device is deinitialised, and becomes the new reference. The 104 before
    // it stayed inside the band around 100.
    device.input(106);
    QVERIFY(device._initialise());
    // Held back, being only 4 away from 106. Had the initialisation cleared the reference, 110
    // would have passed as a first value.
    device.input(110);
    device.input(120);
    QVERIFY2(sameValues(outputs(spy), Values{100, 106, 120}), qPrintable(show(outputs(spy))));
}

void TestSmoothingDevice::notANumberThresholdRefused()
{
    SmoothingDevice device;
    device.setParam(QStringLiteral("threshold"), QStringLiteral("nan"));
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // The error quotes the display name "Threshold", not the key "threshold" used to set it, and
    // the search is case-sensitive.
    QVERIFY(device.getError().contains(QStringLiteral("\"Threshold\"")));
    QSignalSpy spy(&device, &SmoothingDevice::output);
    // The refused initialisation leaves the device without a threshold, so it stays silent as it
    // does before a first initialisation.
    device.input(1);
    QCOMPARE(spy.count(), 0);
}

QUARN_TEST_MAIN(TestSmoothingDevice)
#include "tst_smoothingdevice.moc"
