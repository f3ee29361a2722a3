/*
 * Checks that SinGenerator declares the expected parameters, slots and signals, and that update()
 * emits offset plus amplitude times sine for the given time. The data rows run through one test
 * body that sets the parameters as text, initialises the device and spies on output while feeding
 * the times in order. Odd inputs such as infinity and NaN are part of the contract here and must
 * give NaN rather than silence. A device that was not initialised must stay silent.
 */
#include "devicetesthelpers.h"
#include "devices/general/singenerator.h"
#include "testenvironment.h"

#include <QSignalSpy>

using QuarnTest::Values;

class TestSinGenerator : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void values_data();
    void values();
    void silentBeforeInitialisation();
};

void TestSinGenerator::declaration()
{
    SinGenerator device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->displayName() + '|' + param->description() + '|'
                      + param->unit();
    QCOMPARE(params, (QStringList{"Amplitude=1|Amplitude|Amplitude of the sine wave|",
                                  "Offset=0|Offset|Vertical offset (DC component) of the sine wave|",
                                  "Frequency=1000|Frequency|Frequency of the sine wave|Hz"}));
    QCOMPARE(device.getSlots(), QStringList{"update(double)"});
    QCOMPARE(device.getSignals(), QStringList{"output(double)"});
    QCOMPARE(SinGenerator::typeInfo().categories, QStringList{"debug"});
}

// The body uses amplitude 2 and offset 1, so a row expects 1 + 2 * sin(360 degrees * frequency *
// time). At 1000 Hz, 0.00025 s is a quarter turn and gives 1 + 2 = 3, while 0.00075 s is three
// quarters and gives 1 - 2 = -1.
void TestSinGenerator::values_data()
{
    QTest::addColumn<double>("frequency");
    QTest::addColumn<Values>("times");
    QTest::addColumn<Values>("expected");

    using QuarnTest::infinity;
    using QuarnTest::notANumber;
    QTest::newRow("quarter turn") << 1000.0 << Values{0.00025} << Values{3};
    QTest::newRow("three quarters reduced to minus one quarter") << 1000.0 << Values{0.00075} << Values{-1};
    QTest::newRow("whole milliseconds are whole turns") << 1000.0 << Values{0.001, 0.002, 1.0} << Values{1, 1, 1};
    QTest::newRow("negative time") << 1000.0 << Values{-0.00025} << Values{-1};
    // Far beyond the angles that subtracting 360 could still change.
    // Far beyond the angles that subtracting 360 could still change; the
    // values come from Python's math.fmod and math.sin.
    QTest::newRow("huge angle") << 1.0 << Values{12345678901234.566} << Values{0.18652671384839914};
    // The expected value equals the offset, so the sine of the reduced angle has to come out as 0
    // even for an angle this large.
    QTest::newRow("angle of 1e300") << 1.0 << Values{2.777777777777778e+297} << Values{1};
    QTest::newRow("infinite time") << 1000.0 << Values{infinity} << Values{notANumber};
    QTest::newRow("NaN time") << 1000.0 << Values{notANumber} << Values{notANumber};
    QTest::newRow("infinite frequency") << infinity << Values{1} << Values{notANumber};
}

void TestSinGenerator::values()
{
    QFETCH(double, frequency);
    QFETCH(Values, times);
    QFETCH(Values, expected);

    SinGenerator device;
    device.setParam(QStringLiteral("Amplitude"), QStringLiteral("2"));
    device.setParam(QStringLiteral("Offset"), QStringLiteral("1"));
    // Seventeen significant digits carry a double through text without loss; infinity travels as
    // the text inf.
    device.setParam(QStringLiteral("Frequency"), QString::number(frequency, 'g', 17));
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &SinGenerator::output);
    for (const double time : times)
        device.update(time);
    const Values actual = QuarnTest::outputs(spy);
    QVERIFY2(QuarnTest::sameValues(actual, expected), qPrintable(QuarnTest::show(actual)));
}

void TestSinGenerator::silentBeforeInitialisation()
{
    SinGenerator device;
    QSignalSpy spy(&device, &SinGenerator::output);
    device.update(0.00025);
    QCOMPARE(spy.count(), 0);
}

QUARN_TEST_MAIN(TestSinGenerator)
#include "tst_singenerator.moc"
