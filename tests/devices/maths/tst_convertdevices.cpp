/*
 * Checks two converters: one turns an int or an unsigned byte into a double, the other a double
 * into an int, dropping the fraction and saturating at the limits of int. Tables feed edge values
 * through the slots by way of Qt's meta-object system, and a spy reads the results. The two differ
 * in lifecycle: the converter to double emits only while initialised, the one to int at any time.
 */
#include "devices/maths/converttodoubledevice.h"
#include "devices/maths/converttoint.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <limits>

class TestConvertDevices : public QObject
{
    Q_OBJECT
private slots:
    void toDouble_data();
    void toDouble();
    void toDoubleOnlyWhileInitialised();
    void toInt_data();
    void toInt();
    void toIntAtAnyTime();
};

// A row names the slot as well as the value, because the overloads for uchar and int must be told
// apart. A double holds any 32-bit int exactly, so both ends of the range come through without
// rounding.
void TestConvertDevices::toDouble_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<double>("expected");

    // Read as a signed byte, the same bits would give -1.
    QTest::newRow("byte 255 is unsigned") << QByteArray("input(uchar)") << QVariant::fromValue(uchar(255)) << 255.0;
    QTest::newRow("byte 0") << QByteArray("input(uchar)") << QVariant::fromValue(uchar(0)) << 0.0;
    QTest::newRow("negative int") << QByteArray("input(int)") << QVariant(-7) << -7.0;
    QTest::newRow("largest int") << QByteArray("input(int)") << QVariant(std::numeric_limits<int>::max())
                                 << 2147483647.0;
    QTest::newRow("smallest int") << QByteArray("input(int)") << QVariant(std::numeric_limits<int>::min())
                                  << -2147483648.0;
}

void TestConvertDevices::toDouble()
{
    QFETCH(QByteArray, slot);
    QFETCH(QVariant, value);
    QFETCH(double, expected);

    ConvertToDoubleDevice device;
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("Double()"));
    QSignalSpy outputs(&device, SIGNAL(output(double)));

    // Through the signature a configuration connects, so the overload that
    // runs is the one the slot names.
    const QMetaMethod method = device.metaObject()->method(device.metaObject()->indexOfSlot(slot));
    // For a signature the device lacks, indexOfSlot() returns -1 and method() an invalid object,
    // which ends the test here.
    QVERIFY(method.isValid());
    // invoke() compares the type name in Q_ARG with that of the parameter and does no conversion,
    // so each overload needs its own call.
    if (value.userType() == QMetaType::UChar)
        QVERIFY(method.invoke(&device, Q_ARG(uchar, value.value<uchar>())));
    else
        QVERIFY(method.invoke(&device, Q_ARG(int, value.toInt())));
    QCOMPARE(outputs.count(), 1);
    QCOMPARE(outputs.at(0).at(0).toDouble(), expected);
}

// Inputs outside the initialised time are dropped and not queued: the two early ones do not appear
// after initialisation, where one input gives one output.
void TestConvertDevices::toDoubleOnlyWhileInitialised()
{
    ConvertToDoubleDevice device;
    QSignalSpy outputs(&device, SIGNAL(output(double)));
    // The plain 5 selects the int overload, the cast on the next line the one for uchar.
    device.input(5);
    device.input(uchar(5));
    QCOMPARE(outputs.count(), 0);

    QVERIFY(device._initialise());
    device.input(5);
    QCOMPARE(outputs.count(), 1);
    QCOMPARE(outputs.at(0).at(0).toDouble(), 5.0);

    device._deinitialise();
    device.input(5);
    QCOMPARE(outputs.count(), 1);
}

// Values that fit an int after losing their fraction are cut toward zero; those beyond the range
// become the nearest limit.
void TestConvertDevices::toInt_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");

    const double inf = std::numeric_limits<double>::infinity();
    const int largest = std::numeric_limits<int>::max();
    const int smallest = std::numeric_limits<int>::min();

    QTest::newRow("fraction dropped") << 2.9 << 2;
    QTest::newRow("toward zero when negative") << -2.9 << -2;
    QTest::newRow("half") << 0.5 << 0;
    QTest::newRow("negative below one") << -0.9 << 0;
    QTest::newRow("just below the top") << 2147483647.9 << largest;
    // Cut toward zero, this is exactly the smallest int; the first whole number beyond it is in
    // the row "below the bottom saturates".
    QTest::newRow("just above the bottom") << -2147483648.9 << smallest;
    QTest::newRow("2^31 saturates") << 2147483648.0 << largest;
    QTest::newRow("huge saturates") << 1e300 << largest;
    QTest::newRow("below the bottom saturates") << -2147483649.0 << smallest;
    QTest::newRow("huge negative saturates") << -1e300 << smallest;
    QTest::newRow("infinity") << inf << largest;
    QTest::newRow("negative infinity") << -inf << smallest;
    // Not-a-number compares false with both limits, so clamping cannot settle it; the expected
    // result is 0.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
}

void TestConvertDevices::toInt()
{
    QFETCH(double, value);
    QFETCH(int, expected);

    ConvertToInt device;
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("Int()"));
    QSignalSpy outputs(&device, SIGNAL(output(int)));
    QVERIFY(QMetaObject::invokeMethod(&device, "input", Q_ARG(double, value)));
    QCOMPARE(outputs.count(), 1);
    QCOMPARE(outputs.at(0).at(0).toInt(), expected);
}

// Emits both before initialisation and after deinitialisation: 1.5 gives 1 and -1.5 gives -1.
void TestConvertDevices::toIntAtAnyTime()
{
    ConvertToInt device;
    QSignalSpy outputs(&device, SIGNAL(output(int)));
    device.input(1.5);
    QVERIFY(device._initialise());
    device._deinitialise();
    device.input(-1.5);
    QCOMPARE(outputs.count(), 2);
    QCOMPARE(outputs.at(0).at(0).toInt(), 1);
    QCOMPARE(outputs.at(1).at(0).toInt(), -1);
}

QUARN_TEST_MAIN(TestConvertDevices)
#include "tst_convertdevices.moc"
