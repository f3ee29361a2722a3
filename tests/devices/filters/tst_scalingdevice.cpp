/*
 * Checks a device that maps one number range linearly onto another and adds a shift. The tests
 * configure it, initialise it, send numbers and compare both the outputs and the short description
 * text built from the parameters. Input is ignored outside the initialised state, and an input
 * range of zero length makes initialisation fail.
 */
#include "devices/filters/scalingdevice.h"
#include "filtertesthelpers.h"
#include "testenvironment.h"

using QuarnTest::Values;

namespace {

// minIn, maxIn, minOut, maxOut, shift; an empty text keeps the default.
void configure(ScalingDevice& device, const QStringList& values)
{
    const QStringList keys{"minIn", "maxIn", "minOut", "maxOut", "shift"};
    // Values are matched to the keys by position, so a shorter list leaves the remaining
    // parameters at their defaults. The list must not hold more than five entries.
    for (int i = 0; i < values.size(); ++i) {
        if (!values.at(i).isEmpty())
            device.setParam(keys.at(i), values.at(i));
    }
}

} // namespace

class TestScalingDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void ranges_data();
    void ranges();
    void emptyInputRange();
};

void TestScalingDevice::declaration()
{
    ScalingDevice device;
    QStringList lines;
    // Joining the four texts of a parameter into one line lets a single list comparison check them
    // all, along with the parameter order.
    for (const Param* param : device.params())
        lines << QStringList{param->name(), param->raw(), param->displayName(), param->description()}.join('|');
    QCOMPARE(lines, (QStringList{"minIn|0|Min input|Minimum value of input range",
                                 "maxIn|1|Max input|Maximum value of input range",
                                 "minOut|0|Min output|Minimum value of output range",
                                 "maxOut|1|Max output|Maximum value of output range",
                                 "shift|0|Shift|Additional offset value added to the output"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)"}));
    QCOMPARE(ScalingDevice::typeInfo().categories, QStringList{"dataProcessing"});
    QCOMPARE(ScalingDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(ScalingDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
}

void TestScalingDevice::ranges_data()
{
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");
    QTest::addColumn<QString>("description");

    QTest::newRow("defaults") << QStringList{} << Values{0.25, 3} << Values{0.25, 3} << "0..1>0..1";
    // The result is (x - 4) · 100 / 16: 12 gives 50. Inputs outside the range continue the line, 0
    // to -25 and 24 to 125.
    QTest::newRow("4..20 onto 0..100, not clamped")
        << QStringList{"4", "20", "0", "100"} << Values{12, 0, 24} << Values{50, -25, 125} << "4..20>0..100";
    // minOut may exceed maxOut: 2 is a fifth of the way from 100 down to 0, which is 80.
    QTest::newRow("falling output range") << QStringList{"0", "10", "100", "0"} << Values{2} << Values{80}
                                          << "0..10>100..0";
    // The shift is added after scaling, 0.5 - 1.5 = -1. In the description it appears with its
    // sign, and it is left out when it is 0.
    QTest::newRow("negative shift") << QStringList{"", "", "", "", "-1.5"} << Values{0.5} << Values{-1}
                                    << "0..1>0..1-1.5";
    QTest::newRow("positive shift") << QStringList{"", "", "", "", "2.5"} << Values{0.5} << Values{3}
                                    << "0..1>0..1+2.5";
    // No inputs here: the row checks just how the description formats numbers, 0.1234567 as
    // 0.123457 and 1e7 as 1e+07.
    QTest::newRow("six significant digits") << QStringList{"0.1234567", "1e7", "", "", ""} << Values{}
                                            << Values{} << "0.123457..1e+07>0..1";
}

void TestScalingDevice::ranges()
{
    QFETCH(QStringList, values);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);
    QFETCH(QString, description);

    ScalingDevice device;
    configure(device, values);
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    // Sent before initialisation here and after deinitialisation below; either output would add an
    // element to the list and fail the comparison.
    device.input(1);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    for (double input : inputs)
        device.input(input);
    device._deinitialise();
    device.input(1);
    QVERIFY2(QuarnTest::sameValues(emitted, expected), qPrintable(QuarnTest::show(emitted)));
}

void TestScalingDevice::emptyInputRange()
{
    ScalingDevice device;
    configure(device, {"3", "3"});
    // Scaling divides by maxIn - minIn, which is 0 for 3..3.
    QVERIFY(!device._initialise());
    QCOMPARE(device.getError(), QStringLiteral("Input inverval must have non-zero length"));
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // The description reflects the configured parameters even though initialisation failed.
    QCOMPARE(device.description(), QStringLiteral("3..3>0..1"));
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    device.input(3);
    QVERIFY(emitted.isEmpty());
}

QUARN_TEST_MAIN(TestScalingDevice)
#include "tst_scalingdevice.moc"
