/*
 * The tests feed levels and bare triggers to a pulse device and compare the ordered list of what
 * it emits. An edge is answered at once, inside input(), while the end of the pulse comes from a
 * timer and needs a running event loop. Emissions therefore records both output() overloads in one
 * list, which is checked first directly after the inputs and again after waiting. The last test
 * runs the device in a worker thread and collects Qt's thread warnings through a message handler.
 */
#include "configfixture.h"
#include "devices/general/pulsegenerator.h"
#include "manager/devicemanager.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QMutex>

namespace {

// Just an upper limit for slow machines: the QTRY macros return as soon as their condition holds.
constexpr int waitLimitMs = 10000;
// Pulse width in milliseconds, short enough for quick tests and long enough to act in the middle
// of a pulse.
constexpr int width = 60;

// Every emission in order: "true", "false" or "end" for output().
class Emissions : public QObject
{
public:
    // Both overloads go into the same list, so their relative order can be checked, which two
    // separate spies could not show. The connections end with this object.
    explicit Emissions(PulseGenerator* device)
    {
        connect(device, QOverload<bool>::of(&PulseGenerator::output), this,
                [this](bool value) { list << (value ? QStringLiteral("true") : QStringLiteral("false")); });
        connect(device, QOverload<>::of(&PulseGenerator::output), this, [this] { list << QStringLiteral("end"); });
    }
    QStringList list;
};

// Guards the list below, because Qt calls a message handler in whichever thread issues the
// message.
QMutex threadWarningsLock;
QStringList threadWarnings;
QtMessageHandler previousHandler = nullptr;

// Qt's warnings that an object was used from a thread it does not live in.
void keepThreadWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("another thread")) || text.contains(QLatin1String("different thread"))) {
        // The lock ends with this block, so it is not held while the previous handler runs.
        QMutexLocker lock(&threadWarningsLock);
        threadWarnings << text;
    }
    // Matching messages are passed on as well, so the usual test log stays complete.
    previousHandler(type, context, text);
}

} // namespace

class TestPulseGenerator : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void pulses_data();
    void pulses();
    void triggerDuringPulseStretchesIt();
    void inputsBeforeInitialisationAreDropped();
    void failedInitialisationSendsNoPulse_data();
    void failedInitialisationSendsNoPulse();
    void pulseRunningAtTheStopLeavesNoTimerBehind();
};

void TestPulseGenerator::declaration()
{
    PulseGenerator device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->options().join(',');
    // An entry reads name=default|options. The width has no options, hence the empty end.
    QCOMPARE(params, (QStringList{"trigger=rising edge|rising edge,falling edge", "pulse width (ms)=500|"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(bool)", "input()", "timerExpired()"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(bool)", "output()"}));
    QCOMPARE(PulseGenerator::typeInfo().categories, QStringList{"logic"});
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("PULSE(500)"));
}

void TestPulseGenerator::pulses_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<QString>("inputs"); // 't', 'f' or 'e' for the bare trigger
    // What must have been emitted before the event loop runs, and in the next column what the
    // timer adds later.
    QTest::addColumn<QStringList>("atOnce");
    QTest::addColumn<QStringList>("atEnd");

    // The "f" sets the starting level and the "t" is the edge. It sends true at once; after the
    // width follow false and the bare end signal.
    QTest::newRow("rising edge") << "rising edge" << "ft" << QStringList{"true"} << QStringList{"false", "end"};
    QTest::newRow("falling edge") << "falling edge" << "tf" << QStringList{"false"} << QStringList{"true", "end"};
    // The spelling passes initialisation but does not count as "rising edge", so the device reacts
    // to falling ones. A completely different text is refused, see
    // failedInitialisationSendsNoPulse_data().
    QTest::newRow("other letter case selects falling edges")
        << "Rising Edge" << "tf" << QStringList{"false"} << QStringList{"true", "end"};
    QTest::newRow("rest level change emits nothing") << "rising edge" << "tf" << QStringList() << QStringList();
    // An edge needs a known earlier level, and the first input merely supplies it.
    QTest::newRow("first value is no edge") << "rising edge" << "t" << QStringList() << QStringList();
    QTest::newRow("repeated value is no edge") << "rising edge" << "ff" << QStringList() << QStringList();
    // The bare trigger starts the timer without announcing the active level, so the list stays
    // empty until the pulse ends.
    QTest::newRow("bare trigger") << "rising edge" << "e" << QStringList() << QStringList{"false", "end"};
    QTest::newRow("bare trigger, falling edges") << "falling edge" << "e" << QStringList() << QStringList{"true", "end"};
}

void TestPulseGenerator::pulses()
{
    QFETCH(QString, trigger);
    QFETCH(QString, inputs);
    QFETCH(QStringList, atOnce);
    QFETCH(QStringList, atEnd);

    PulseGenerator device;
    device.setParam(QStringLiteral("trigger"), trigger);
    device.setParam(QStringLiteral("pulse width (ms)"), QString::number(width));
    QVERIFY(device._initialise());
    Emissions emissions(&device);

    QElapsedTimer sinceTrigger;
    // Started before the inputs, so the measured time can never be shorter than the real pulse.
    sinceTrigger.start();
    for (const QChar input : inputs) {
        if (input == 'e')
            device.input();
        else
            device.input(input == 't');
    }
    // No events have been processed since the inputs, so whatever is listed was sent directly by
    // input().
    QCOMPARE(emissions.list, atOnce);
    if (atEnd.isEmpty()) {
        QElapsedTimer clock;
        clock.start();
        // Waits three widths, 180 ms, with the event loop running. A pulse started by mistake
        // would have ended by then and would show in the list.
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 3 * width, waitLimitMs);
        QCOMPARE(emissions.list, atOnce);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(emissions.list, atOnce + atEnd, waitLimitMs);
    // Qt lets coarse timers fire up to 5 percent early, so 57 ms is enough for a width of 60.
    QVERIFY(sinceTrigger.elapsed() >= width * 95 / 100);
}

void TestPulseGenerator::triggerDuringPulseStretchesIt()
{
    PulseGenerator device;
    device.setParam(QStringLiteral("trigger"), QStringLiteral("falling edge"));
    device.setParam(QStringLiteral("pulse width (ms)"), QString::number(width));
    QVERIFY(device._initialise());
    Emissions emissions(&device);

    device.input(true);
    device.input(false);
    QElapsedTimer clock;
    clock.start();
    // Lets half the pulse, 30 ms, pass, so the first timer is still running when the second edge
    // comes.
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= width / 2, waitLimitMs);
    // Back to the rest level and down again: the second edge restarts the pulse.
    QElapsedTimer sinceSecondEdge;
    sinceSecondEdge.start();
    device.input(true);
    device.input(false);
    // Returning to the rest level emits nothing, and the second edge repeats false. No true or end
    // stands between them, so the first pulse has not ended.
    QCOMPARE(emissions.list, (QStringList{"false", "false"}));
    QTRY_COMPARE_WITH_TIMEOUT(emissions.list, (QStringList{"false", "false", "true", "end"}), waitLimitMs);
    // If the first timer had run on, the pulse would have ended about 30 ms after the second edge,
    // well below the 57 ms required here.
    QVERIFY(sinceSecondEdge.elapsed() >= width * 95 / 100);
}

void TestPulseGenerator::inputsBeforeInitialisationAreDropped()
{
    PulseGenerator device;
    device.setParam(QStringLiteral("pulse width (ms)"), QString::number(width));
    // Connected before initialisation, so that an output sent too early would be caught.
    Emissions emissions(&device);
    device.input(true);
    device.input();
    QVERIFY(device._initialise());
    // The true before initialisation did not count as the first value.
    device.input(false);
    device.input(true);
    QCOMPARE(emissions.list, QStringList{"true"});
    // Exactly one pulse ends. Had the earlier bare trigger been kept, a further false and end
    // would appear.
    QTRY_COMPARE_WITH_TIMEOUT(emissions.list, (QStringList{"true", "false", "end"}), waitLimitMs);
}

void TestPulseGenerator::failedInitialisationSendsNoPulse_data()
{
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("workedBefore");

    QTest::newRow("negative width") << "pulse width (ms)" << "-1" << false;
    QTest::newRow("width not a number") << "pulse width (ms)" << "soon" << false;
    QTest::newRow("trigger not an option") << "trigger" << "both edges" << false;
    // The timer of the earlier initialisation must not outlive the failed one.
    QTest::newRow("negative width after a working setting") << "pulse width (ms)" << "-1" << true;
    QTest::newRow("trigger not an option after a working setting") << "trigger" << "both edges" << true;
}

void TestPulseGenerator::failedInitialisationSendsNoPulse()
{
    QFETCH(QString, parameter);
    QFETCH(QString, value);
    QFETCH(bool, workedBefore);

    PulseGenerator device;
    device.setParam(QStringLiteral("pulse width (ms)"), QString::number(width));
    if (workedBefore) {
        // Leaves behind the state of a valid setup, so the failing attempt below does not start
        // from a fresh object.
        QVERIFY(device._initialise());
        device._deinitialise();
    }
    device.setParam(parameter, value);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY(!device.getError().isEmpty());

    Emissions emissions(&device);
    // False followed by true would be a rising edge, and the bare input would start a pulse
    // without one. Both ways in are tried.
    device.input(false);
    device.input(true);
    device.input();
    QCOMPARE(emissions.list, QStringList());
}

// A multithreaded manager moves its devices back to its own thread to
// delete them: a pulse still running then must not leave its timer in the
// worker thread, to be stopped and destroyed from another one.
void TestPulseGenerator::pulseRunningAtTheStopLeavesNoTimerBehind()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    previousHandler = qInstallMessageHandler(keepThreadWarnings);
    {
        DeviceManager manager(true);
        // The pulse lasts 600000 ms, ten minutes, so it is certainly still running when the
        // manager is destroyed at the end of this block.
        QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("pulse.yml")),
                                "pulse:\n  type: pulse_generator\n  params:\n    pulse width (ms): 600000\n");
        auto* pulse = qobject_cast<PulseGenerator*>(manager.getDevice(QStringLiteral("pulse")));
        QVERIFY(pulse);
        // Confirms that the device lives in a worker thread. The blocking call below would also
        // deadlock if it were made from the device's own thread.
        QVERIFY(pulse->thread() != QThread::currentThread());
        // Runs input() in the device's thread, so its timer starts there, and returns only once
        // that is done.
        QVERIFY(QMetaObject::invokeMethod(pulse, [pulse] { pulse->input(); }, Qt::BlockingQueuedConnection));
    }
    // The manager is gone by now, so warnings from its destruction have already been collected.
    qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&threadWarningsLock);
    QVERIFY2(threadWarnings.isEmpty(), qPrintable(threadWarnings.join(QLatin1Char('\n'))));
}

QUARN_TEST_MAIN(TestPulseGenerator)
#include "tst_pulsegenerator.moc"
