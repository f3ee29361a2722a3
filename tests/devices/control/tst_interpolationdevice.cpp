#include "devices/control/interpolationdevice.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <cmath>

namespace {

constexpr int waitLimitMs = 10000;

// Every output with the time it arrived, on a clock the test starts.
class Ramp : public QObject
{
    Q_OBJECT
public:
    explicit Ramp(InterpolationDevice* device)
    {
        clock.start();
        connect(device, &InterpolationDevice::output, this, [this](double value) {
            values << value;
            arrivals << clock.nsecsElapsed() / 1.0e6;
        });
    }
    double now() const { return clock.nsecsElapsed() / 1.0e6; }

    QElapsedTimer clock;
    QList<double> values;
    QList<double> arrivals;
};

// Lets an independent timer tick a number of times, so that a silent device
// has had every chance to emit.
void letOtherTimerTick(int ticks, int period)
{
    QTimer reference;
    QSignalSpy spy(&reference, &QTimer::timeout);
    reference.start(period);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticks, waitLimitMs);
}

bool initialiseWith(InterpolationDevice& device, const QString& inputPeriod, const QString& outputPeriod)
{
    device.setParam(QStringLiteral("inputPeriod"), inputPeriod);
    device.setParam(QStringLiteral("outputPeriod"), outputPeriod);
    return device._initialise();
}

} // namespace

class TestInterpolationDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void rampSteps_data();
    void rampSteps();
    void newInputRestartsFromPreviousInput();
    void silentWithoutInput();
    void refusedPeriods_data();
    void refusedPeriods();
};

void TestInterpolationDevice::declaration()
{
    InterpolationDevice device;
    QStringList listed;
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw();
    QCOMPARE(listed, (QStringList{"inputPeriod=100", "outputPeriod=33"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "timerExpired()"}));
}

void TestInterpolationDevice::rampSteps_data()
{
    QTest::addColumn<QString>("inputPeriod");
    QTest::addColumn<QString>("outputPeriod");
    QTest::addColumn<int>("steps");

    QTest::newRow("defaults, 100/33 rounded up") << "100" << "33" << 4;
    QTest::newRow("100/50") << "100" << "50" << 2;
    QTest::newRow("100/25") << "100" << "25" << 4;
}

// After the inputs 0 and 10 the device emits steps - 1 intermediate values,
// each 10 × (milliseconds since the input) / inputPeriod as the device
// measured them, then 10 exactly, and nothing more.
void TestInterpolationDevice::rampSteps()
{
    QFETCH(QString, inputPeriod);
    QFETCH(QString, outputPeriod);
    QFETCH(int, steps);

    InterpolationDevice device;
    QVERIFY(initialiseWith(device, inputPeriod, outputPeriod));
    Ramp ramp(&device);

    device.input(0);
    QTRY_COMPARE_WITH_TIMEOUT(ramp.values.size(), steps, waitLimitMs);
    QCOMPARE(ramp.values.constLast(), 0.0);
    ramp.values.clear();
    ramp.arrivals.clear();

    const double beforeInput = ramp.now();
    device.input(10);
    const double afterInput = ramp.now();
    QTRY_COMPARE_WITH_TIMEOUT(ramp.values.size(), steps, waitLimitMs);
    letOtherTimerTick(3 * steps, outputPeriod.toInt());
    QCOMPARE(ramp.values.size(), steps);
    QCOMPARE(ramp.values.constLast(), 10.0);

    // The device restarts its clock just before an output and truncates each
    // interval to whole milliseconds; the tick after an output starts only
    // once that output has been handled.
    const double period = inputPeriod.toDouble();
    for (int k = 0; k + 1 < steps; ++k) {
        const double measured = ramp.values.at(k) * period / 10.0;
        const double earliest = (k == 0 ? afterInput : ramp.arrivals.at(k - 1)) - afterInput - (k + 1);
        const double latest = ramp.arrivals.at(k) - beforeInput;
        QVERIFY2(measured >= earliest - 1e-9 && measured <= latest + 1e-9,
                 qPrintable(QStringLiteral("step %1: %2 ms, expected %3 to %4")
                                .arg(k + 1)
                                .arg(measured)
                                .arg(earliest)
                                .arg(latest)));
        QVERIFY2(std::fmod(measured + 1e-9, 1.0) < 1e-6, qPrintable(QString::number(measured, 'g', 17)));
    }
}

void TestInterpolationDevice::newInputRestartsFromPreviousInput()
{
    InterpolationDevice device;
    QVERIFY(initialiseWith(device, QStringLiteral("100"), QStringLiteral("25")));
    Ramp ramp(&device);
    QSignalSpy spy(&device, &InterpolationDevice::output);
    device.input(10);
    QTRY_COMPARE_WITH_TIMEOUT(ramp.values.size(), 4, waitLimitMs);

    device.input(0);
    // Stops right at the first step of the ramp from 10 down to 0.
    QVERIFY(spy.wait(waitLimitMs));
    QCOMPARE(ramp.values.size(), 5);
    // Mid-ramp, a new input starts the next ramp at 0 (the previous input),
    // not at the value last emitted: the first step is 20 × (milliseconds
    // since the input) / 100 above 0.
    const double beforeInput = ramp.now();
    device.input(20);
    QTRY_COMPARE_WITH_TIMEOUT(ramp.values.size(), 9, waitLimitMs);
    const double firstStep = ramp.values.at(5);
    QVERIFY2(firstStep >= 0.0 && firstStep <= 0.2 * (ramp.arrivals.at(5) - beforeInput) + 1e-9,
             qPrintable(QStringLiteral("%1 after %2 ms").arg(firstStep).arg(ramp.arrivals.at(5) - beforeInput)));
    QCOMPARE(ramp.values.constLast(), 20.0);
}

void TestInterpolationDevice::silentWithoutInput()
{
    InterpolationDevice device;
    QVERIFY(initialiseWith(device, QStringLiteral("40"), QStringLiteral("10")));
    Ramp ramp(&device);
    letOtherTimerTick(5, 10);
    QVERIFY(ramp.values.isEmpty());

    // Deinitialisation stops the timer in the middle of a ramp, and inputs
    // are dropped until the next initialisation.
    device.input(1);
    device._deinitialise();
    device.input(2);
    letOtherTimerTick(8, 10);
    QVERIFY(ramp.values.isEmpty());
}

void TestInterpolationDevice::refusedPeriods_data()
{
    QTest::addColumn<QString>("inputPeriod");
    QTest::addColumn<QString>("outputPeriod");
    QTest::addColumn<QString>("message");

    QTest::newRow("equal periods") << "100" << "100" << "Input period must be greater than output period";
    QTest::newRow("output period longer") << "50" << "100" << "Input period must be greater than output period";
    QTest::newRow("output period 0") << "100" << "0" << "Parameter \"outputPeriod\" must be greater than 0, not 0";
    QTest::newRow("negative periods") << "-5" << "-10" << "Parameter \"inputPeriod\" must be greater than 0, not -5";
    QTest::newRow("not an integer") << "100" << "12.5" << "Parameter \"outputPeriod\" cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x.";
}

void TestInterpolationDevice::refusedPeriods()
{
    QFETCH(QString, inputPeriod);
    QFETCH(QString, outputPeriod);
    QFETCH(QString, message);

    InterpolationDevice device;
    QVERIFY(!initialiseWith(device, inputPeriod, outputPeriod));
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QCOMPARE(device.getError(), message);
}

QUARN_TEST_MAIN(TestInterpolationDevice)
#include "tst_interpolationdevice.moc"
