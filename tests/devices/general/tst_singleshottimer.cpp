/*
 * Checks that SingleShotTimer emits output once after its delay, that a restart postpones a
 * pending output, and that the delay can begin by itself on initialisation. The tests drive the
 * device through _initialise() and postInitialisation(), call restart(), and let the event loop
 * run in real time while a spy counts outputs. Silence is proved by waiting much longer than the
 * configured delay.
 */
#include "devices/general/singleshottimer.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

constexpr int waitLimitMs = 10000;

// Lets the event loop run until the clock has advanced by the given time.
void runEventsFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // The macro processes events while it polls the clock, which is what lets timers fire. On a
    // timeout it returns from this helper alone, so the calling test goes on with a failure
    // already recorded.
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= ms, waitLimitMs);
}

} // namespace

class TestSingleShotTimer : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void eachRestartPostpones();
    void startsOnInitialisation_data();
    void startsOnInitialisation();
    void negativeDelayFails();
    void shutdownStopsTheDelay();
};

void TestSingleShotTimer::declaration()
{
    SingleShotTimer device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw();
    QCOMPARE(params, (QStringList{"time=5000", "startOnInitialization=false"}));
    QCOMPARE(device.getSlots(), QStringList{"restart()"});
    QCOMPARE(device.getSignals(), QStringList{"output()"});
    QCOMPARE(SingleShotTimer::typeInfo().categories, (QStringList{"General", "system"}));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("Single 5000 ms"));
}

void TestSingleShotTimer::eachRestartPostpones()
{
    const int delay = 150;
    SingleShotTimer device;
    device.setParam(QStringLiteral("time"), QString::number(delay));
    QVERIFY(device._initialise());
    device.postInitialisation();
    QSignalSpy spy(&device, &SingleShotTimer::output);

    QElapsedTimer sinceLastRestart;
    // Restarts happen at about 0, 50 and 100 ms with a delay of 150 ms, so the first delay is
    // still pending at each later restart. The last round does not wait, because the wait below
    // measures from it.
    for (int i = 0; i < 3; ++i) {
        sinceLastRestart.start();
        device.restart();
        if (i < 2)
            runEventsFor(delay / 3);
    }
    QVERIFY(spy.wait(waitLimitMs));
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(sinceLastRestart.elapsed() >= delay * 95 / 100, qPrintable(QString::number(sinceLastRestart.elapsed())));
    // Another full delay gives a leftover output from an earlier restart the time to show up and
    // break the count.
    runEventsFor(delay);
    QCOMPARE(spy.count(), 1);
}

void TestSingleShotTimer::startsOnInitialisation_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("outputs");
    QTest::newRow("switched on") << "true" << 1;
    QTest::newRow("default off") << "false" << 0;
}

void TestSingleShotTimer::startsOnInitialisation()
{
    QFETCH(QString, start);
    QFETCH(int, outputs);

    SingleShotTimer device;
    device.setParam(QStringLiteral("time"), QStringLiteral("30"));
    device.setParam(QStringLiteral("startOnInitialization"), start);
    QSignalSpy spy(&device, &SingleShotTimer::output);
    // This restart comes before initialisation and must have no effect; if it started the delay,
    // the row with "false" would count an output.
    device.restart();
    QVERIFY(device._initialise());
    device.postInitialisation();
    runEventsFor(200);
    QCOMPARE(spy.count(), outputs);
}

void TestSingleShotTimer::negativeDelayFails()
{
    SingleShotTimer device;
    device.setParam(QStringLiteral("time"), QStringLiteral("-5"));
    QVERIFY(!device._initialise());
    QVERIFY(device.getError().contains(QStringLiteral("time")));
    QCOMPARE(device.getState(), BaseDevice::Failed);
}

void TestSingleShotTimer::shutdownStopsTheDelay()
{
    SingleShotTimer device;
    device.setParam(QStringLiteral("time"), QStringLiteral("30"));
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &SingleShotTimer::output);
    // Two delays are tried here: one pending when the device is shut down and one requested after
    // it is deinitialised. Either would fire well within the 200 ms wait.
    device.restart();
    device.preShutdown();
    device._deinitialise();
    device.restart();
    runEventsFor(200);
    QCOMPARE(spy.count(), 0);
}

QUARN_TEST_MAIN(TestSingleShotTimer)
#include "tst_singleshottimer.moc"
