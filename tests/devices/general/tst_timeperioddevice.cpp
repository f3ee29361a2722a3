/*
 * Checks that TimePeriodDevice reports the time since the previous input as dt in seconds and its
 * reciprocal as frequency, whichever input overload is called. The rows hold small functions that
 * feed one input type each into a shared test body. Real time is bracketed by two clocks of the
 * test's own instead of being compared with a fixed value. Inputs before initialisation or after
 * deinitialisation must not produce a dt.
 */
#include "devices/general/timeperioddevice.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <cmath>

namespace {

constexpr int waitLimitMs = 10000;

using Feed = void (*)(TimePeriodDevice&);

} // namespace

// QTest stores column values as QVariant, which needs the type registered. The macro specialises a
// Qt template and therefore has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Feed)

class TestTimePeriodDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void measuresEveryInputType_data();
    void measuresEveryInputType();
    void backToBackInputs();
    void silentWithoutClock();
};

void TestTimePeriodDevice::declaration()
{
    TimePeriodDevice device;
    QVERIFY(device.params().isEmpty());
    QCOMPARE(device.getSlots(), (QStringList{"input(uchar)", "input(int)", "input(QString)", "input(double)",
                                             "input(QByteArray)", "input()", "input(DoubleVec)"}));
    QCOMPARE(device.getSignals(), (QStringList{"dt(double)", "frequency(double)"}));
    QCOMPARE(TimePeriodDevice::typeInfo().categories, QStringList{"debug"});
}

void TestTimePeriodDevice::measuresEveryInputType_data()
{
    QTest::addColumn<Feed>("feed");
    // The explicit conversion turns each lambda into the same function pointer type, as the column
    // requires. The argument's type picks the overload under test.
    QTest::newRow("uchar") << Feed([](TimePeriodDevice& d) { d.input(uchar(1)); });
    QTest::newRow("int") << Feed([](TimePeriodDevice& d) { d.input(1); });
    QTest::newRow("text") << Feed([](TimePeriodDevice& d) { d.input(QStringLiteral("x")); });
    QTest::newRow("double") << Feed([](TimePeriodDevice& d) { d.input(1.0); });
    QTest::newRow("bytes") << Feed([](TimePeriodDevice& d) { d.input(QByteArray("x")); });
    QTest::newRow("bare") << Feed([](TimePeriodDevice& d) { d.input(); });
    QTest::newRow("vector") << Feed([](TimePeriodDevice& d) { d.input(DoubleVec{1}); });
}

void TestTimePeriodDevice::measuresEveryInputType()
{
    QFETCH(Feed, feed);
    const int period = 250;

    TimePeriodDevice device;
    QVERIFY(device._initialise());
    QSignalSpy dt(&device, &TimePeriodDevice::dt);
    QSignalSpy frequency(&device, &TimePeriodDevice::frequency);

    // The device's clock restarts between these two.
    QElapsedTimer outer;
    // The outer clock starts before the first input and the inner one after it, so the device's
    // own restart falls between them. The measured period can then be neither shorter than the
    // inner wait nor longer than the outer reading, however slow the machine is.
    outer.start();
    feed(device);
    QElapsedTimer inner;
    inner.start();
    QTRY_VERIFY_WITH_TIMEOUT(inner.elapsed() >= period, waitLimitMs);
    feed(device);
    const double upper = double(outer.elapsed()) / 1000.0;

    // The first input reports as well, measured from before it. Only the second entry, index 1,
    // covers the period between the two inputs.
    QCOMPARE(dt.count(), 2);
    QCOMPARE(frequency.count(), 2);
    const double seconds = dt.at(1).at(0).toDouble();
    QVERIFY2(seconds >= 0.25 && seconds <= upper, qPrintable(QString::number(seconds)));
    QCOMPARE(frequency.at(1).at(0).toDouble(), 1.0 / seconds);
    QCOMPARE(device.description(), QString::number(seconds, 'g', 6));
}

void TestTimePeriodDevice::backToBackInputs()
{
    TimePeriodDevice device;
    QVERIFY(device._initialise());
    QSignalSpy dt(&device, &TimePeriodDevice::dt);
    QSignalSpy frequency(&device, &TimePeriodDevice::frequency);
    // Two inputs within one millisecond are the usual case; a loaded machine
    // may put a tick between them.
    device.input(1.0);
    device.input(2.0);
    const double seconds = dt.at(1).at(0).toDouble();
    QCOMPARE(frequency.at(1).at(0).toDouble(), 1.0 / seconds);
    // Within one millisecond dt is 0, and the floating-point division 1.0 / 0 gives infinity,
    // which must be passed on as it is. If a tick fell between the inputs, the general check above
    // is enough.
    if (seconds == 0) {
        QVERIFY(std::isinf(frequency.at(1).at(0).toDouble()));
        QCOMPARE(device.description(), QStringLiteral("0"));
    }
}

void TestTimePeriodDevice::silentWithoutClock()
{
    TimePeriodDevice device;
    QSignalSpy dt(&device, &TimePeriodDevice::dt);
    // One input comes before the clock exists and two come after deinitialisation has taken it
    // away.
    device.input(1.0);
    QVERIFY(device._initialise());
    device._deinitialise();
    device.input(1.0);
    device.input();
    QCOMPARE(dt.count(), 0);
}

QUARN_TEST_MAIN(TestTimePeriodDevice)
#include "tst_timeperioddevice.moc"
