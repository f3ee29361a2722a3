/*
 * Checks TimerDevice, which emits output and outputTime periodically, in its normal and its high
 * precision mode. The tests follow the device's life cycle: parameters are set, _initialise()
 * validates them, postInitialisation() starts the ticking, preShutdown() stops it and
 * _deinitialise() ends it, with reset() restarting the time in between. Ticks records both signals
 * in one list, so their order can be checked as well as their times. Timing checks are mostly
 * lower bounds, because a loaded machine can delay a tick at will.
 */
#include "devices/general/timerdevice.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <limits>
#include <stdexcept>

namespace {

constexpr int waitLimitMs = 10000;

using Settings = QMap<QString, QString>;

void apply(TimerDevice& device, const Settings& settings)
{
    // QMap iterates in key order, so parameters are set alphabetically and not in the order a test
    // lists them. The values are validated later, in _initialise().
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
}

// Every emission of a timer in order: "output" or the seconds of outputTime.
class Ticks : public QObject
{
    Q_OBJECT
public:
    explicit Ticks(TimerDevice* device)
    {
        // In the thread of the device these connections run during the emission, so the list shows
        // the true order of the signals. Qt calls receivers in the order they were connected: a
        // Ticks created before another receiver records an emission even if that receiver then
        // blocks or throws.
        connect(device, &TimerDevice::output, this, [this] { events << QStringLiteral("output"); });
        connect(device, &TimerDevice::outputTime, this, [this](double sec) {
            events << QStringLiteral("time");
            seconds << sec;
        });
    }
    QStringList events;
    QList<double> seconds;
};

// Lets the event loop run for a number of periods of an independent timer, so
// that a silent device has had every chance to tick.
void letOtherTimerTick(int ticks)
{
    // Five ticks at 20 ms take about 100 ms of event processing, several periods of the devices
    // whose silence is checked this way.
    QTimer reference;
    QSignalSpy spy(&reference, &QTimer::timeout);
    reference.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticks, waitLimitMs);
}

// It does not derive from std::exception, so a handler for that class does not catch it.
struct NotStandard
{
};

} // namespace

class TestTimerDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void ticksOnSchedule();
    void lateTickIsCaughtUp();
    void periodZeroTicksEvery4Ms();
    void refusedSettings_data();
    void refusedSettings();
    void resetRestartsTime();
    void stoppedTimerStaysSilent();
    void highPrecisionCountsFromInitialisation();
    void highPrecisionHugePeriodWaits();
    void exceptionsAreCaught_data();
    void exceptionsAreCaught();
    void runsInItsThread();
};

void TestTimerDevice::declaration()
{
    TimerDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->displayName() + '|' + param->description() + '|'
                      + param->unit();
    QCOMPARE(params, (QStringList{
                         "period=500|Period|Timer interval in milliseconds|ms",
                         "highPrecision=false|High precision|Enable high precision timing mode|",
                         "catch=false|Catch exceptions|Catch and log exceptions during timer execution|",
                     }));
    QCOMPARE(device.getSlots(), QStringList{"reset()"});
    // Although timerExpired() can be invoked by name, it must not be offered as a slot to connect
    // to.
    QCOMPARE(device.getSlots(QStringLiteral("timerExpired()")), QStringList());
    QCOMPARE(device.getSignals(), (QStringList{"output()", "outputTime(double)"}));
    QCOMPARE(TimerDevice::typeInfo().categories, (QStringList{"General", "system"}));
    QVERIFY(device._initialise());
    // The description shows the default period without any parameter having been set.
    QCOMPARE(device.description(), QStringLiteral("500 ms"));
}

void TestTimerDevice::ticksOnSchedule()
{
    TimerDevice device;
    device.setParam(QStringLiteral("period"), QStringLiteral("50"));
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("50 ms"));
    Ticks ticks(&device);
    device.postInitialisation();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.seconds.size() >= 3, waitLimitMs);

    // In normal mode a tick emits output before outputTime; high precision mode has the reverse
    // order.
    QCOMPARE(ticks.events.mid(0, 6), (QStringList{"output", "time", "output", "time", "output", "time"}));
    // Tick n is due n periods after the start; a coarse timer may come a
    // little early, a loaded machine late.
    for (int n = 1; n <= 3; ++n)
        QVERIFY2(ticks.seconds.at(n - 1) >= n * 0.05 - 0.005, qPrintable(QString::number(ticks.seconds.at(n - 1))));
}

void TestTimerDevice::lateTickIsCaughtUp()
{
    const int period = 300;
    TimerDevice device;
    device.setParam(QStringLiteral("period"), QString::number(period));
    QVERIFY(device._initialise());
    Ticks ticks(&device);

    QElapsedTimer sinceStart;
    // The first tick's receiver holds the thread for two periods, so the
    // second tick comes late and the third is overdue before it.
    bool first = true;
    // Because ticks was connected earlier, it has noted the first output before this receiver
    // starts to block. The busy loop keeps the event loop from running, so the device cannot tick
    // meanwhile.
    connect(&device, &TimerDevice::output, this, [&] {
        if (!first)
            return;
        first = false;
        while (sinceStart.elapsed() < 3 * period) {
        }
    });
    device.postInitialisation();
    // This clock starts after the device's own, so when it reads 900 ms the device's time is at
    // least that.
    sinceStart.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.seconds.size() >= 5, waitLimitMs);

    // Ticks 3 and 4 follow the late one closely until tick 5 falls on the
    // schedule again.
    const QString all = QStringLiteral("ticks at %1 %2 %3 %4 %5")
                            .arg(ticks.seconds.at(0))
                            .arg(ticks.seconds.at(1))
                            .arg(ticks.seconds.at(2))
                            .arg(ticks.seconds.at(3))
                            .arg(ticks.seconds.at(4));
    // With a period of 300 ms the ticks are due at 300, 600, 900, 1200 and 1500 ms. The second one
    // cannot come before the block ends at 900 ms.
    QVERIFY2(ticks.seconds.at(1) >= 3.0 * period / 1000.0, qPrintable(all));
    // Index 3 is the fourth tick. It must follow the second within 150 ms, where ticks spaced a
    // full period apart would need 600 ms.
    QVERIFY2(ticks.seconds.at(3) - ticks.seconds.at(1) < 0.5 * period / 1000.0, qPrintable(all));
    // The fifth tick must be back on the schedule: 4.95 * 300 = 1485 ms leaves 15 ms for a coarse
    // timer that fires early. A device that kept hurrying would fall below this.
    QVERIFY2(ticks.seconds.at(4) >= 4.95 * period / 1000.0, qPrintable(all));
}

void TestTimerDevice::periodZeroTicksEvery4Ms()
{
    TimerDevice device;
    device.setParam(QStringLiteral("period"), QStringLiteral("0"));
    QVERIFY(device._initialise());
    Ticks ticks(&device);
    device.postInitialisation();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.seconds.size() >= 6, waitLimitMs);
    device.preShutdown();
    // The loop starts at index 2, so the gap between the first two ticks is left unchecked. The
    // small allowance of 1e-9 covers rounding when two times in seconds are subtracted.
    for (int i = 2; i < ticks.seconds.size(); ++i)
        QVERIFY2(ticks.seconds.at(i) - ticks.seconds.at(i - 1) >= 0.004 - 1e-9,
                 qPrintable(QString::number(ticks.seconds.at(i) - ticks.seconds.at(i - 1))));
}

void TestTimerDevice::refusedSettings_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QString>("error");

    QTest::newRow("period is no number") << Settings{{"period", "abc"}}
                                         << "Parameter \"period\" (\"Period\") cannot be parsed as integer! It takes a whole number: decimal, or hexadecimal with 0x.";
    QTest::newRow("negative period") << Settings{{"period", "-5"}}
                                     << "Parameter \"Period\" must not be negative, not -5";
    // Zero is refused in this mode alone; in normal mode the same period is accepted and ticks
    // every 4 ms.
    QTest::newRow("zero period in high precision")
        << Settings{{"period", "0"}, {"highPrecision", "true"}}
        << "Parameter \"Period\" must be at least 1 in high precision mode";
    QTest::newRow("catch is no bool") << Settings{{"period", "10"}, {"catch", "sometimes"}}
                                      << "Parameter \"catch\" (\"Catch exceptions\") cannot be parsed as boolean! It takes true or false (also yes, yea, no or nah; letter case aside).";
}

void TestTimerDevice::refusedSettings()
{
    QFETCH(Settings, settings);
    QFETCH(QString, error);

    TimerDevice device;
    apply(device, settings);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QCOMPARE(device.getError(), error);

    // After the refusal the device is driven in each way that could start a tick, and it must
    // ignore them all.
    Ticks ticks(&device);
    device.postInitialisation();
    device.reset();
    // The call goes by name through the meta-object. Device and caller share a thread, so it runs
    // at once and not through the event queue.
    QMetaObject::invokeMethod(&device, "timerExpired");
    letOtherTimerTick(5);
    QCOMPARE(ticks.events, QStringList());
}

void TestTimerDevice::resetRestartsTime()
{
    TimerDevice device;
    device.setParam(QStringLiteral("period"), QStringLiteral("100"));
    Ticks ticks(&device);
    // A reset before initialisation must do no harm: the normal start below still has to work.
    device.reset();
    QVERIFY(device._initialise());
    device.postInitialisation();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.seconds.size() >= 3, waitLimitMs);
    // By the third tick of 100 ms this is about 0.3 s.
    const double beforeReset = ticks.seconds.last();

    device.reset();
    // Taken after the reset, so index seen is the first tick that follows it.
    const int seen = ticks.seconds.size();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.seconds.size() > seen, waitLimitMs);
    const double afterReset = ticks.seconds.at(seen);
    // The first tick after the reset should read about 0.1 s. A time that went on counting would
    // read more than the earlier 0.3 s, and a tick that came too soon would read less than 0.09 s.
    QVERIFY2(afterReset >= 0.09 && afterReset < beforeReset,
             qPrintable(QStringLiteral("%1 after %2").arg(afterReset).arg(beforeReset)));
}

void TestTimerDevice::stoppedTimerStaysSilent()
{
    TimerDevice device;
    device.setParam(QStringLiteral("period"), QStringLiteral("10"));
    QVERIFY(device._initialise());
    Ticks ticks(&device);
    device.postInitialisation();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.seconds.size() >= 2, waitLimitMs);

    device.preShutdown();
    device.reset();
    // Anything counted after this point was emitted by a device that should be stopped. The reset
    // just before must not set it going again.
    int seen = ticks.events.size();
    letOtherTimerTick(5);
    QCOMPARE(ticks.events.size(), seen);

    device._deinitialise();
    // After deinitialisation even postInitialisation() and a direct timerExpired() must do nothing
    // until the device is initialised again.
    device.reset();
    device.postInitialisation();
    QMetaObject::invokeMethod(&device, "timerExpired");
    letOtherTimerTick(5);
    QCOMPARE(ticks.events.size(), seen);

    // A new initialisation starts everything afresh.
    QVERIFY(device._initialise());
    device.postInitialisation();
    // A normal tick adds two entries, so four more mean two complete ticks.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.events.size() >= seen + 4, waitLimitMs);
    device._deinitialise();
}

void TestTimerDevice::highPrecisionCountsFromInitialisation()
{
    const int period = 50;
    const int gap = 150;
    TimerDevice device;
    apply(device, Settings{{"period", QString::number(period)}, {"highPrecision", "true"}});
    QElapsedTimer sinceInitialisation;
    QVERIFY(device._initialise());
    // Started after initialisation, so its reading is at most the time the device has counted
    // since then. That makes the gap a true lower bound.
    sinceInitialisation.start();
    Ticks ticks(&device);
    // The manager's initialisation phase ends a while after this device's.
    QTRY_VERIFY(sinceInitialisation.elapsed() >= gap);
    device.postInitialisation();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.seconds.size() >= 3, waitLimitMs);
    device.preShutdown();

    // High precision mode emits the time first and output second.
    QCOMPARE(ticks.events.mid(0, 4), (QStringList{"time", "output", "time", "output"}));
    // The first tick includes the gap: (150 + 0.9 * 50) / 1000 = 0.195 s at the least. Counting
    // from postInitialisation() would give about 0.05 s.
    QVERIFY2(ticks.seconds.first() >= (gap + 0.9 * period) / 1000.0,
             qPrintable(QString::number(ticks.seconds.first())));
    // Later ticks must still lie at least 45 ms apart, so the device may not make up for the gap
    // with a burst of quick ticks.
    for (int i = 1; i < ticks.seconds.size(); ++i)
        QVERIFY2(ticks.seconds.at(i) - ticks.seconds.at(i - 1) >= 0.9 * period / 1000.0,
                 qPrintable(QString::number(ticks.seconds.at(i) - ticks.seconds.at(i - 1))));
}

void TestTimerDevice::highPrecisionHugePeriodWaits()
{
    TimerDevice device;
    apply(device,
          Settings{{"period", QString::number(std::numeric_limits<int>::max())}, {"highPrecision", "true"}});
    // The largest int is 2147483647 ms, nearly 25 days, so any event seen here means that the
    // period was cut short or overflowed. The ticking is never started normally; the tick is
    // entered by hand below.
    QVERIFY(device._initialise());
    Ticks ticks(&device);
    // The tick waits in event passes; this ends the wait from inside one.
    QTimer::singleShot(100, &device, &TimerDevice::preShutdown);
    // This call returns only when the wait inside the tick has ended, so a shutdown that failed to
    // end it would hang the test here.
    QMetaObject::invokeMethod(&device, "timerExpired");
    QCOMPARE(ticks.events, QStringList());
}

void TestTimerDevice::exceptionsAreCaught_data()
{
    QTest::addColumn<bool>("highPrecision");
    QTest::addColumn<bool>("standard");
    QTest::addColumn<QString>("message");

    // A standard exception is logged with its own text. Other types carry no text to read, so the
    // message names the device by its object name, set to "clock" in the test body.
    QTest::newRow("standard exception") << false << true << "receiver failed";
    QTest::newRow("other exception") << false << false << "clock: unknown exception during a timer tick";
    QTest::newRow("standard exception in high precision") << true << true << "receiver failed";
}

void TestTimerDevice::exceptionsAreCaught()
{
    QFETCH(bool, highPrecision);
    QFETCH(bool, standard);
    QFETCH(QString, message);

    TimerDevice device;
    device.setObjectName(QStringLiteral("clock"));
    apply(device, Settings{{"period", "20"}, {"catch", "true"}, {"highPrecision", highPrecision ? "true" : "false"}});
    QVERIFY(device._initialise());
    // Connected before the throwing receiver, so the output of the failing tick is recorded before
    // the exception cuts that tick short.
    Ticks ticks(&device);
    bool thrown = false;
    // The flag limits the failure to the first tick; after the reset below the same receiver lets
    // ticks pass.
    connect(&device, &TimerDevice::output, this, [&] {
        if (thrown)
            return;
        thrown = true;
        if (standard)
            throw std::runtime_error("receiver failed");
        throw NotStandard();
    });

    // Has to be registered before the device starts. QTest also fails the test if the message does
    // not arrive, so this line checks the logging as well as hiding it.
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(message));
    device.postInitialisation();
    QTRY_VERIFY_WITH_TIMEOUT(thrown, waitLimitMs);
    // Five further periods of 20 ms pass here, enough to show that a caught exception stops the
    // ticking.
    letOtherTimerTick(5);
    // The tick ended at the receiver: no time after output() in normal mode,
    // and nothing after that tick.
    const QStringList firstTick = highPrecision ? QStringList{"time", "output"} : QStringList{"output"};
    QCOMPARE(ticks.events, firstTick);

    // A reset is enough to resume after a caught exception, without initialising again. Six
    // entries require new complete ticks beyond the one or two from the failed one.
    device.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.events.size() >= 6, waitLimitMs);
    device.preShutdown();
}

void TestTimerDevice::runsInItsThread()
{
    QThread worker;
    worker.start();
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // The parameter is set while the device still belongs to the test's thread.
    auto* device = new TimerDevice;
    device->setParam(QStringLiteral("period"), QStringLiteral("20"));
    device->moveToThread(&worker);

    QThread* tickThread = nullptr;
    QSignalSpy spy(device, &TimerDevice::outputTime);
    // With a direct connection the lambda runs in whichever thread emits, so it records where the
    // tick really happened and not merely where the device lives.
    connect(device, &TimerDevice::output, device, [&] { tickThread = QThread::currentThread(); },
            Qt::DirectConnection);
    bool initialised = false;
    // The blocking call runs in the worker and waits for its result. It would deadlock if the
    // device still lived in the calling thread.
    QMetaObject::invokeMethod(device, "_initialise", Qt::BlockingQueuedConnection,
                              Q_RETURN_ARG(bool, initialised));
    QVERIFY(initialised);
    QMetaObject::invokeMethod(device, "postInitialisation", Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 3, waitLimitMs);
    QCOMPARE(tickThread, &worker);

    // Qt timers have to be stopped from the thread they run in, so both steps of the shutdown are
    // sent there. Blocking makes sure they are done before the thread is told to quit.
    QMetaObject::invokeMethod(device, "preShutdown", Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(device, "_deinitialise", Qt::BlockingQueuedConnection);
    // Deleted once its thread has stopped: a deleteLater queued to a thread
    // that is quitting may never run.
    worker.quit();
    // Deleting the device is sound only once the worker has finished, since nothing can then still
    // be running in it.
    QVERIFY(worker.wait(waitLimitMs));
    delete device;
}

QUARN_TEST_MAIN(TestTimerDevice)
#include "tst_timerdevice.moc"
