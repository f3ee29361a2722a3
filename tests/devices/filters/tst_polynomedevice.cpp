/*
 * Checks a device that evaluates a polynomial of up to the fourth degree, with coefficients given
 * as the text parameters a0 to a4. The tests set the coefficients, initialise, send an x and
 * compare the emitted number. Unlike the other filters here, the device also answers before
 * initialisation and after deinitialisation, so the tests also pin down which coefficients apply
 * at each moment.
 */
#include "devices/filters/polynomedevice.h"
#include "filtertesthelpers.h"
#include "testenvironment.h"

using QuarnTest::Values;

class TestPolynomeDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void polynomials_data();
    void polynomials();
    void computesInEveryState();
    void badCoefficient();
};

void TestPolynomeDevice::declaration()
{
    PolynomeDevice device;
    QStringList pairs;
    // Name and default are joined into one text, so a single comparison covers the names, their
    // order and the values.
    for (const Param* param : device.params()) {
        pairs << param->name() + QLatin1Char('=') + param->raw();
        QVERIFY(param->displayName().isEmpty());
        QVERIFY(param->options().isEmpty());
    }
    QCOMPARE(pairs, (QStringList{"a0=0", "a1=1", "a2=0", "a3=0", "a4=0"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)"}));
    QCOMPARE(PolynomeDevice::typeInfo().categories, QStringList{"algorithms"});
    QCOMPARE(PolynomeDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(PolynomeDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
}

void TestPolynomeDevice::polynomials_data()
{
    QTest::addColumn<QStringList>("coefficients"); // a0 to a4
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");

    QTest::newRow("defaults are the identity") << QStringList{"0", "1", "0", "0", "0"} << 3.5 << 3.5;
    QTest::newRow("1 + 2x²") << QStringList{"1", "0", "2", "0", "0"} << 3.0 << 19.0;
    QTest::newRow("x⁴") << QStringList{"0", "0", "0", "0", "1"} << -2.0 << 16.0;
    QTest::newRow("every power") << QStringList{"1", "1", "1", "1", "1"} << 2.0 << 31.0;
    // -0.5 + 0.25 · 1.5 - 2 · 3.375 = -6.875. The terms are exact in binary, so the result carries
    // no rounding error into the comparison.
    QTest::newRow("cubic") << QStringList{"-0.5", "0.25", "0", "-2", "0"} << 1.5 << -6.875;
}

void TestPolynomeDevice::polynomials()
{
    QFETCH(QStringList, coefficients);
    QFETCH(double, x);
    QFETCH(double, expected);

    PolynomeDevice device;
    // The position in the list is the power of x: entry i becomes parameter a0 to a4.
    for (int i = 0; i < coefficients.size(); ++i)
        device.setParam(QStringLiteral("a%1").arg(i), coefficients.at(i));
    QVERIFY(device._initialise());
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    device.input(x);
    QCOMPARE(emitted, Values{expected});
}

void TestPolynomeDevice::computesInEveryState()
{
    PolynomeDevice device;
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    // Before the first initialisation: the defaults, the identity.
    device.input(3.5);
    // Setting a parameter does not change the running coefficients; they are taken over by
    // _initialise(). The next input therefore still gives 3.5, and the one after the restart cycle
    // gives 10 + 3.5 = 13.5.
    device.setParam(QStringLiteral("a0"), QStringLiteral("10"));
    device.input(3.5);
    QVERIFY(device._initialise());
    device._deinitialise();
    // After deinitialisation: the coefficients last read.
    device.input(3.5);
    QCOMPARE(emitted, (Values{3.5, 3.5, 13.5}));
}

void TestPolynomeDevice::badCoefficient()
{
    PolynomeDevice device;
    device.setParam(QStringLiteral("a3"), QStringLiteral("three"));
    QVERIFY(!device._initialise());
    // The message has no second name in brackets, because this parameter has no display name.
    QCOMPARE(device.getError(), QStringLiteral("Parameter \"a3\" cannot be parsed as double! It takes a number, such as 2.5 or 1e3."));
}

QUARN_TEST_MAIN(TestPolynomeDevice)
#include "tst_polynomedevice.moc"
