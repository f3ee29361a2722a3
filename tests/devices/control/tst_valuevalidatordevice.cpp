/*
 * Drives one validator device directly and checks what it passes on, the events it logs, its alarm
 * signal, its state and its error text. A Fixture applies the settings first, then wires an event
 * log and three signal spies to the device; the test initialises it, feeds values and compares the
 * recordings with expected lists. Checks on input values run synchronously, while the time-out
 * tests need the event loop and so wait with QTRY macros. Events are compared as "level text"
 * strings, so a change of wording, level or order shows up as a failure.
 */
#include "devices/control/valuevalidatordevice.h"
#include "devicetesthelpers.h"
#include "model/zoevents.h"
#include "testenvironment.h"

#include <QSignalSpy>
#include <QTimer>

#include <functional>

using namespace QuarnTest;

namespace {

// Upper bound for the QTRY waits, far above the 100 ms time-out under test, so a slow machine
// delays a pass instead of causing a failure. The waits return as soon as their condition holds.
constexpr int waitLimitMs = 10000;

using Settings = QMap<QString, QString>;
using Levels = QList<bool>;
using States = QList<int>;

// Every event of the channel, as "<level> <text>", with its sender.
class EventLog : public ZoEventListener
{
    Q_OBJECT
public:
    // Registration lasts exactly as long as the object: the destructor takes the pointer back out,
    // so the channel is not left with a listener that no longer exists.
    EventLog() { ZoEvents::registerEventListener(this); }
    ~EventLog() override { ZoEvents::removeEventListener(this); }

    // Filled in step, one entry each per event, so equal indexes belong together until a test
    // clears one of the lists on its own.
    QStringList events;
    QStringList senders;

public slots:
    void onEventReceived(ZoEvent event) override
    {
        // The level is written as its number. In the expectations below, 0 goes with a recovery, 1
        // with an alert and 2 with the time-out error.
        events << QStringLiteral("%1 %2").arg(int(event.level)).arg(event.text);
        senders << event.sender;
    }
};

// A validator named after the running test case, so that the channel's
// memory of earlier senders plays no part, with spies on what it emits.
struct Fixture
{
    // Parameters are set before any test calls _initialise(), so the first initialisation already
    // sees them; keys missing from the map keep the device's defaults.
    explicit Fixture(const Settings& settings = Settings())
    {
        // Gives for example "checks range entered and left", which differs for each data row. The
        // senderName test also relies on this name as the fallback sender.
        device.setObjectName(QStringLiteral("%1 %2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            device.setParam(it.key(), it.value());
    }

    // The argument of each alarmed(bool) emission in order, so {true, false} means raised once and
    // then cleared once.
    Levels alarms() const
    {
        Levels levels;
        for (const QList<QVariant>& arguments : alarmed)
            levels << arguments.at(0).toBool();
        return levels;
    }
    // The enum is unpacked from the QVariant and stored as int so that lists compare with the
    // plain numbers in the data table.
    States states() const
    {
        States list;
        for (const QList<QVariant>& arguments : stateChanges)
            list << int(arguments.at(0).value<BaseDevice::DeviceState>());
        return list;
    }

    // Must stay the first member: the spies below take its address in their initialisers.
    // Destruction runs in reverse, so the spies and the log are gone before the device is.
    ValueValidatorDevice device;
    EventLog log;
    QSignalSpy output{&device, qOverload<double>(&ValueValidatorDevice::output)};
    QSignalSpy alarmed{&device, &ValueValidatorDevice::alarmed};
    // Also records the changes made by _initialise() itself; a test interested in later changes
    // has to clear it first.
    QSignalSpy stateChanges{&device, &BaseDevice::deviceStateChanged};
};

// Lets an independent timer tick a number of times, so that a silent
// device has had every chance to report.
void letOtherTimerTick(int ticks, int period)
{
    // Waiting for the spy runs the event loop, which gives a timer inside the device its chance to
    // fire too. Three ticks of 100 ms cover about three times the short time-out.
    QTimer reference;
    QSignalSpy spy(&reference, &QTimer::timeout);
    reference.start(period);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticks, waitLimitMs);
}

// The 100 here, the text of timeoutEvent and the period given to letOtherTimerTick() belong
// together; change one and the others must follow.
const Settings shortTimeout{{"validateTimeout", "true"}, {"timeoutValue", "100"}};
const QString timeoutEvent = QStringLiteral("2 No data received within 100 ms");

} // namespace

// Lets QVariant carry the callable, which a QTest data column and QFETCH need.
Q_DECLARE_METATYPE(std::function<void(ValueValidatorDevice&)>)

class TestValueValidatorDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void checks_data();
    void checks();
    void senderName_data();
    void senderName();
    void timeoutAndResumedData_data();
    void timeoutAndResumedData();
    void alarmRestoredAfterReinitialisation();
    void pendingTimeoutRestored();
    void noTimeoutWhileNotInitialised();
};

void TestValueValidatorDevice::declaration()
{
    ValueValidatorDevice device;
    QStringList listed;
    // Flattens each parameter to "name=default|display name|description", so one comparison covers
    // order, defaults and texts. Parameters without texts end in "||".
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName() + '|' + param->description();
    QCOMPARE(listed,
             (QStringList{"displayName=|Display name|Displayed sender name for validator events. Device name is used "
                          "when empty.",
                          "catchNaNInf=false|Catch NaN/Inf|Catch NaN and infinity values, raise alarm, and do not pass "
                          "them to output.",
                          "validateTimeout=false||", "timeoutValue=2000||", "validateDeviation=false||",
                          "deviationValue=50||", "validateRange=false||", "minRangeValue=0||", "maxRangeValue=100||"}));
    QCOMPARE(device.getSlots(),
             (QStringList{"input(double)", "input(bool)", "input(int)", "input(QString)", "input(QByteArray)",
                          "input(QVariant)", "input(DoubleVec)"}));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "alarmed(bool)"}));
    // The untouched defaults must form a valid configuration.
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("ValueValidator"));
}

void TestValueValidatorDevice::checks_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("passed");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<Levels>("alarms");
    QTest::addColumn<States>("states");

    const int working = BaseDevice::Working;
    const int warning = BaseDevice::Warning;

    // With catchNaNInf off, NaN and both infinities are still withheld from the output, but raise
    // no event, alarm or state change.
    QTest::newRow("defaults pass finite values, drop the rest silently")
        << Settings() << Values{1.5, 1e6, notANumber, infinity, -infinity} << Values{1.5, 1e6} << QStringList()
        << Levels() << States();
    // 150 lies above the default maximum of 100 and raises the alarm, yet it is passed on: the
    // range check reports and does not filter. 50 then clears it.
    QTest::newRow("range entered and left")
        << Settings{{"validateRange", "true"}} << Values{150, 50} << Values{150, 50}
        << QStringList{"1 Value is out of range", "0 The value is within the range"} << Levels{true, false}
        << States{warning, working};
    // Values equal to a limit, here -1 and 1, count as inside and cause no event.
    QTest::newRow("range limits are inclusive")
        << Settings{{"validateRange", "true"}, {"minRangeValue", "-1"}, {"maxRangeValue", "1"}} << Values{-1, 1}
        << Values{-1, 1} << QStringList() << Levels() << States();
    // The second NaN adds neither an event nor an alarm, since the check has already failed; the
    // finite 5 ends the failure and is the one value passed on.
    QTest::newRow("NaN caught and cleared")
        << Settings{{"catchNaNInf", "true"}} << Values{notANumber, notANumber, 5} << Values{5}
        << QStringList{"1 Value is NaN or infinity", "0 The value is finite"} << Levels{true, false}
        << States{warning, working};
    // With a limit of 4, the steps between neighbouring values are 10, 5 and 0. The first raises
    // the alarm, the second keeps it without a new event, and the third clears it.
    QTest::newRow("deviation entered and left")
        << Settings{{"validateDeviation", "true"}, {"deviationValue", "4"}} << Values{0, 10, 5, 5}
        << Values{0, 10, 5, 5}
        << QStringList{"1 The deviation is greater than the permissible value",
                       "0 The deviation value has returned to normal"}
        << Levels{true, false} << States{warning, working};
    // While another check still fails, a recovery is an alert and the
    // device stays in Warning.
    QTest::newRow("overlapping range and NaN alarms")
        << Settings{{"validateRange", "true"}, {"catchNaNInf", "true"}} << Values{150, notANumber, 50}
        << Values{150, 50}
        << QStringList{"1 Value is out of range", "1 Value is NaN or infinity", "1 The value is finite",
                       "0 The value is within the range"}
        << Levels{true, false} << States{warning, working};
}

void TestValueValidatorDevice::checks()
{
    QFETCH(Settings, settings);
    QFETCH(Values, inputs);
    QFETCH(Values, passed);
    QFETCH(QStringList, events);
    QFETCH(Levels, alarms);
    QFETCH(States, states);

    Fixture fixture(settings);
    QVERIFY(fixture.device._initialise());
    // Drops the state changes caused by initialisation, so that the comparison below sees just
    // those caused by the inputs.
    fixture.stateChanges.clear();
    for (double value : inputs)
        fixture.device.input(value);
    QVERIFY2(sameValues(outputs(fixture.output), passed), qPrintable(show(outputs(fixture.output))));
    QCOMPARE(fixture.log.events, events);
    QCOMPARE(fixture.alarms(), alarms);
    QCOMPARE(fixture.states(), states);
    // Each row ends with its checks passing again, and no error text may be left over by then.
    QCOMPARE(fixture.device.getError(), QString());
}

void TestValueValidatorDevice::senderName_data()
{
    // deviceName tells that the object name is expected as sender instead of the display name.
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<bool>("deviceName");
    // The surrounding blanks must be gone in the event: "Tank level".
    QTest::newRow("trimmed display name") << "  Tank level " << false;
    QTest::newRow("blank display name") << "   " << true;
    QTest::newRow("empty display name") << "" << true;
}

void TestValueValidatorDevice::senderName()
{
    QFETCH(QString, displayName);
    QFETCH(bool, deviceName);

    Fixture fixture(Settings{{"validateRange", "true"}, {"displayName", displayName}});
    QVERIFY(fixture.device._initialise());
    // Below the default minimum of 0, so exactly one event arrives, and its sender can be
    // compared.
    fixture.device.input(-5.0);
    const QString expected = deviceName ? fixture.device.objectName() : QStringLiteral("Tank level");
    QCOMPARE(fixture.log.senders, QStringList{expected});
}

void TestValueValidatorDevice::timeoutAndResumedData_data()
{
    QTest::addColumn<std::function<void(ValueValidatorDevice&)>>("feed");
    using Feed = std::function<void(ValueValidatorDevice&)>;
    // The explicit Feed is needed because the streamed type must match the column type, and each
    // lambda has a type of its own. The rows together cover the seven input overloads.
    QTest::newRow("double") << Feed([](ValueValidatorDevice& device) { device.input(5.0); });
    QTest::newRow("bool") << Feed([](ValueValidatorDevice& device) { device.input(true); });
    QTest::newRow("int") << Feed([](ValueValidatorDevice& device) { device.input(7); });
    QTest::newRow("string") << Feed([](ValueValidatorDevice& device) { device.input(QStringLiteral("x")); });
    QTest::newRow("byte array") << Feed([](ValueValidatorDevice& device) { device.input(QByteArray("x")); });
    QTest::newRow("variant") << Feed([](ValueValidatorDevice& device) { device.input(QVariant(1)); });
    QTest::newRow("vector") << Feed([](ValueValidatorDevice& device) { device.input(DoubleVec{1, 2}); });
}

// No data for the time-out raises an error event and the alarm; data of any
// kind clears both, the device's error text with them.
void TestValueValidatorDevice::timeoutAndResumedData()
{
    QFETCH(std::function<void(ValueValidatorDevice&)>, feed);

    Fixture fixture(shortTimeout);
    QVERIFY(fixture.device._initialise());
    // No input was given since initialisation, so the time-out counts from there and not from a
    // first value.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events, QStringList{timeoutEvent}, waitLimitMs);
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    QCOMPARE(fixture.device.getError(), QStringLiteral("No data received within 100 ms"));
    QCOMPARE(fixture.alarms(), Levels{true});

    feed(fixture.device);
    // Compared without waiting: the recovery has to be reported inside the input() call itself.
    QCOMPARE(fixture.log.events, (QStringList{timeoutEvent, "0 The data started coming in"}));
    QCOMPARE(fixture.device.getState(), BaseDevice::Working);
    QCOMPARE(fixture.device.getError(), QString());
    QCOMPARE(fixture.alarms(), (Levels{true, false}));
}

// A value out of range raises its alarm again right after a
// re-initialisation, without a new input and without passing it on again.
void TestValueValidatorDevice::alarmRestoredAfterReinitialisation()
{
    Fixture fixture(Settings{{"validateRange", "true"}});
    QVERIFY(fixture.device._initialise());
    // Above the default maximum of 100, so the alarm is on when the device is deinitialised.
    fixture.device.input(150.0);
    QCOMPARE(fixture.alarms(), Levels{true});

    fixture.device._deinitialise();
    // Deinitialisation lowers the alarm but logs no recovery event, as the event list further down
    // shows.
    QCOMPARE(fixture.alarms(), (Levels{true, false}));
    QVERIFY(fixture.device._initialise());
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    QCOMPARE(fixture.alarms(), (Levels{true, false, true}));
    // The base announces the clean initialisation before the alarm returns.
    QCOMPARE(fixture.log.events,
             (QStringList{"1 Value is out of range", "0 Working normally", "1 Value is out of range"}));
    // The one emission is from the original input of 150.
    QCOMPARE(fixture.output.count(), 1);
}

// A time-out that was active at deinitialisation is reported again at once
// by the next initialisation; the next data clear it.
void TestValueValidatorDevice::pendingTimeoutRestored()
{
    Fixture fixture(shortTimeout);
    QVERIFY(fixture.device._initialise());
    // Makes sure that the time-out is active before the device is stopped; stopping earlier would
    // leave nothing to restore.
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events.size(), 1, waitLimitMs);
    fixture.device._deinitialise();

    QVERIFY(fixture.device._initialise());
    // The second time-out event is checked without a wait, so it has to come from _initialise()
    // and not from a fresh 100 ms run.
    QCOMPARE(fixture.log.events, (QStringList{timeoutEvent, "0 Working normally", timeoutEvent}));
    QCOMPARE(fixture.device.getState(), BaseDevice::Warning);
    QCOMPARE(fixture.alarms(), (Levels{true, false, true}));

    fixture.device.input(QStringLiteral("data"));
    QCOMPARE(fixture.log.events.constLast(), QStringLiteral("0 The data started coming in"));
    QCOMPARE(fixture.device.getState(), BaseDevice::Working);
}

// A device that is not initialised reports no time-out: neither after its
// deinitialisation nor after a failed initialisation.
void TestValueValidatorDevice::noTimeoutWhileNotInitialised()
{
    Fixture fixture(shortTimeout);
    QVERIFY(fixture.device._initialise());
    // Stops the device before control returns to the event loop, so its time-out cannot have
    // expired yet.
    fixture.device._deinitialise();
    letOtherTimerTick(3, 100);
    QCOMPARE(fixture.log.events, QStringList());
    QCOMPARE(fixture.alarms(), Levels());

    // The time-out was running, not failing: nothing to restore, and the
    // check starts afresh.
    QVERIFY(fixture.device._initialise());
    QCOMPARE(fixture.log.events, QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(fixture.log.events, QStringList{timeoutEvent}, waitLimitMs);
    fixture.device._deinitialise();

    // Not a number, so initialisation fails even though the range check is switched off.
    fixture.device.setParam(QStringLiteral("maxRangeValue"), QStringLiteral("high"));
    // The earlier time-out event contains "No data" as well and would otherwise be found by the
    // filter below.
    fixture.log.events.clear();
    QVERIFY(!fixture.device._initialise());
    QCOMPARE(fixture.device.getState(), BaseDevice::Failed);
    letOtherTimerTick(3, 100);
    // Other events are tolerated here, as the failed initialisation may report itself.
    QCOMPARE(fixture.log.events.filter(QStringLiteral("No data")), QStringList());
}

// Q_OBJECT classes are defined in this source file, so the moc output has to be included after
// them.
QUARN_TEST_MAIN(TestValueValidatorDevice)
#include "tst_valuevalidatordevice.moc"
