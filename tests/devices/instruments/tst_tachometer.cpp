/*
 * Checks the device that turns a running count into a rate: the difference between two counts,
 * times the output period, divided by the milliseconds between them. The first count only sets the
 * start, and later ones are measured against it. A local variable serves as the clock, so each row
 * controls the exact time between inputs. The last test shows that a restart forgets the start.
 */
#include "devices/instruments/tachometer.h"
#include "devicetesthelpers.h"

#include <QSignalSpy>
#include <QTest>

using QuarnTest::Values;

namespace {

// One input: the milliseconds since the previous input, then the count.
struct Tick
{
    qint64 afterMs = 0;
    double count = 0;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Tick>)

class TestTachometer : public QObject
{
    Q_OBJECT
private slots:
    void rates_data();
    void rates();
    void reinitialiseForgetsThePreviousCount();
};

void TestTachometer::rates_data()
{
    QTest::addColumn<int>("period");
    QTest::addColumn<QVector<Tick>>("ticks");
    QTest::addColumn<Values>("expected");

    // (130 - 100) x 60000 / 1500 = 1200.
    QTest::newRow("worked example") << 60000 << QVector<Tick>{{0, 100}, {1500, 130}} << Values{1200};
    QTest::newRow("first input emits nothing") << 60000 << QVector<Tick>{{0, 5}} << Values{};
    // Each count is cut to a whole number before subtracting: 12 - 10 = 2, where the raw
    // difference would be 1.3.
    QTest::newRow("fractions truncated") << 1000 << QVector<Tick>{{0, 10.9}, {1000, 12.2}} << Values{2};
    // No time has passed at the second input, so it emits nothing and does not replace the start:
    // (20 - 10) x 1000 / 500 = 20. Measured from 15, the result would be 10.
    QTest::newRow("equal times keep the start")
        << 1000 << QVector<Tick>{{0, 10}, {0, 15}, {500, 20}} << Values{20};
    // The drop to 3 emits nothing and becomes the new start: (13 - 3) x 1000 / 200 = 50.
    QTest::newRow("decreasing count starts anew")
        << 1000 << QVector<Tick>{{0, 100}, {100, 3}, {200, 13}} << Values{50};
    // -1 must not be taken as a mark for "no previous count".
    QTest::newRow("minus one is an ordinary count")
        << 1000 << QVector<Tick>{{0, -1}, {1000, 4}} << Values{5};
    // Cutting goes towards zero: -1.7 becomes -1, so the difference is 2; rounding down would give
    // 3.
    QTest::newRow("minus one point seven counts from minus one")
        << 1000 << QVector<Tick>{{0, -1.7}, {1000, 1}} << Values{2};
    QTest::newRow("period zero") << 0 << QVector<Tick>{{0, 1}, {10, 9}} << Values{0};
    // NaN discards the start, so 5 begins anew and 6 follows 100 ms later: 1 x 1000 / 100 = 10.
    QTest::newRow("not a number starts anew")
        << 1000 << QVector<Tick>{{0, 1}, {10, QuarnTest::notANumber}, {10, 5}, {100, 6}} << Values{10};
    QTest::newRow("counts beyond 32 bits")
        << 1000 << QVector<Tick>{{0, 1e12}, {1000, 1e12 + 7}} << Values{7};
}

void TestTachometer::rates()
{
    QFETCH(int, period);
    QFETCH(QVector<Tick>, ticks);
    QFETCH(Values, expected);

    TachometerDevice device;
    qint64 now = 1000000;
    device.setClock([&now] { return now; });
    device.setParam(QStringLiteral("outputPeriod"), QString::number(period));
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &TachometerDevice::output);
    for (const Tick& tick : ticks) {
        // Time moves before the input, so the device sees the count at the later moment.
        now += tick.afterMs;
        device.input(tick.count);
    }
    const Values actual = QuarnTest::outputs(spy);
    QVERIFY2(QuarnTest::sameValues(actual, expected), qPrintable(QuarnTest::show(actual)));
}

void TestTachometer::reinitialiseForgetsThePreviousCount()
{
    TachometerDevice device;
    qint64 now = 0;
    device.setClock([&now] { return now; });
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &TachometerDevice::output);
    device.input(1);
    device._deinitialise();
    QVERIFY(device._initialise());
    now += 100;
    device.input(2);
    // 100 ms after the first count this would emit a rate if that count had survived. It only sets
    // a new start, which the third input uses.
    QCOMPARE(spy.count(), 0);
    now += 100;
    device.input(3);
    QCOMPARE(spy.count(), 1);
}

QTEST_GUILESS_MAIN(TestTachometer)
#include "tst_tachometer.moc"
