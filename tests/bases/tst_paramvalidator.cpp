/*
 * Tests the validator that watches a device's input for silence, range, deviation and non-finite
 * values. A small device, Probe, owns the validator and passes it each input; Recorder collects
 * the events sent under one sender name, and a signal spy follows the device state. The tests set
 * parameters first, then call _initialise(), then feed inputs and compare events, state and error
 * text. A failing check is reported once when it starts and once when it ends, and the device
 * returns to Working only when no failure is left.
 */
#include "model/basedevice.h"
#include "bases/paramvalidator.h"
#include "testenvironment.h"
#include "model/zoevents.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

// Upper bound for waiting, not a delay: the QTRY macros return as soon as the condition holds, so
// a slow machine costs time but does not fail the test.
constexpr int waitTimeoutMs = 10000;
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Checks its one numeric input with a validator, as the value-validator
// device does.
class Probe : public BaseDevice
{
    Q_OBJECT
public:
    Probe()
        : validator(this)
    {
        // The event channel remembers each sender's last level, so every
        // test case gets a name of its own.
        setObjectName(QStringLiteral("%1 %2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        // These starting values come back as text in parameters(). Tests that switch the range
        // check on without setting limits rely on 0 to 100.
        validator.addParam(ParamValidator::Timeout, 2000);
        validator.addParam(ParamValidator::Deviation, 50);
        validator.addParam(ParamValidator::MinRange, 0);
        validator.addParam(ParamValidator::MaxRange, 100);
    }

    // Tests fill the fields below after construction and before _initialise(), so they are handed
    // to the validator here, ahead of its own initialise().
    bool initialise() override
    {
        validator.setDisplayName(displayName);
        validator.setCatchNaNInf(catchNaNInf);
        validator.initialise();
        return foreignError.isEmpty() || alert(foreignError);
    }

    // An error text that the device itself writes, not the validator.
    void reportOwnProblem(const QString& text) { alert(text); }

    ParamValidator validator;
    QString displayName;
    QString foreignError;
    bool catchNaNInf = false;

public slots:
    // validateFiniteInput() returns true for NaN and infinity while catching is off, so its result
    // alone does not prove a finite value. The extra isfinite() keeps such values away from the
    // range and deviation checks in either mode.
    void input(double value)
    {
        if (validator.validateFiniteInput(value) && std::isfinite(value))
            validator.validateInput(value);
    }
};

// The sender is left out because Recorder has already filtered on it. QCOMPARE needs operator==
// both for one event and for whole lists.
struct Event
{
    QString text;
    ZoEvent::Level level;
    bool operator==(const Event& other) const { return text == other.text && level == other.level; }
};

// Collects the events of one sender.
class Recorder : public ZoEventListener
{
    Q_OBJECT
public:
    // Registers on construction, so only later events are seen. A test that wants events from
    // initialisation on has to create its Recorder before _initialise().
    explicit Recorder(const QString& sender)
        : m_sender(sender)
    {
        ZoEvents::registerEventListener(this);
    }
    // The listener list would otherwise keep a pointer to a destroyed stack object when the next
    // test runs.
    ~Recorder() override { ZoEvents::removeEventListener(this); }

    QList<Event> events;

public slots:
    // The channel carries events of other senders as well. Without this filter they would upset
    // the exact counts and list comparisons.
    void onEventReceived(ZoEvent event) override
    {
        if (event.sender == m_sender)
            events.append({event.text, event.level});
    }

private:
    QString m_sender;
};

using Events = QList<Event>;
using Settings = QMap<QString, QString>;

} // namespace

// Has to stand at global scope, after the unnamed namespace is closed. With Event declared, Qt
// accepts QList<Event> as a metatype too, which the "events" column needs.
Q_DECLARE_METATYPE(Event)

namespace QTest {
// Lets a failed QCOMPARE print the event, with its level as a number, instead of giving no values.
template <>
char* toString(const Event& event)
{
    // Qt Test releases the text with delete[], which matches the allocation made by qstrdup().
    return qstrdup(qPrintable(QStringLiteral("%1 (%2)").arg(event.text).arg(int(event.level))));
}
} // namespace QTest

class TestParamValidator : public QObject
{
    Q_OBJECT
private slots:
    void parameters();
    void checks_data();
    void checks();
    void timeoutAndRecovery();
    void timeoutRecoversWhileRangeFails();
    void restoredTimeout();
    void foreignErrorKeepsWarning();
    void uncaughtNaNPasses();
    void senderName_data();
    void senderName();
};

// Flattens each parameter to "name=value", plus " if switch=value" where it is enabled by another
// one, so that one list comparison covers names, defaults, order and conditions. Probe adds four
// limits but seven entries result: three switches and four values.
void TestParamValidator::parameters()
{
    Probe device;
    QStringList listed;
    for (const Param* param : device.params()) {
        QString entry = param->name() + '=' + param->raw();
        const auto conditions = param->enabledConditions();
        for (auto it = conditions.cbegin(); it != conditions.cend(); ++it)
            entry += " if " + it.key() + '=' + it.value().join('/');
        listed << entry;
        QVERIFY(param->getStrictOptions());
    }
    // The range switch is shared and added once.
    QCOMPARE(listed, (QStringList{"validateTimeout=false", "timeoutValue=2000 if validateTimeout=true",
                                  "validateDeviation=false", "deviationValue=50 if validateDeviation=true",
                                  "validateRange=false", "minRangeValue=0 if validateRange=true",
                                  "maxRangeValue=100 if validateRange=true"}));
}

void TestParamValidator::checks_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<bool>("catchNaNInf");
    QTest::addColumn<QList<double>>("inputs");
    QTest::addColumn<Events>("events");
    QTest::addColumn<QList<int>>("states");

    // Shared by the rows that keep Probe's default limits of 0 and 100.
    const Settings range{{"validateRange", "true"}};
    const QString outOfRange = QStringLiteral("Value is out of range");
    const QString inRange = QStringLiteral("The value is within the range");
    const QString notFinite = QStringLiteral("Value is NaN or infinity");
    const QString finite = QStringLiteral("The value is finite");
    const QString scattered = QStringLiteral("The deviation is greater than the permissible value");
    const QString settled = QStringLiteral("The deviation value has returned to normal");
    const int working = BaseDevice::Working;
    const int warning = BaseDevice::Warning;

    // 160 is still out of range after 150 and adds no event; 90 ends the failure. Each change of
    // state is likewise expected once.
    QTest::newRow("out of range and back, once each")
        << range << false << QList<double>{50, 150, 160, 90}
        << Events{{outOfRange, ZoEvent::Alert}, {inRange, ZoEvent::Normal}} << QList<int>{warning, working};
    // The first two inputs equal the limits exactly, and neither may raise an event.
    QTest::newRow("range limits are inclusive")
        << Settings{{"validateRange", "true"}, {"minRangeValue", "-1.5"}, {"maxRangeValue", "2"}} << false
        << QList<double>{-1.5, 2, 0} << Events{} << QList<int>{};
    QTest::newRow("range off ignores the limits") << Settings{} << false << QList<double>{-5, 500} << Events{}
                                                  << QList<int>{};
    // 0.1 has no exact binary form, so a mean taken from a rounded sum can miss it by a hair. With
    // limit 0 even that tiny deviation would raise an alert.
    QTest::newRow("deviation of one value is zero")
        << Settings{{"validateDeviation", "true"}, {"deviationValue", "0"}} << false << QList<double>{0.1, 0.1, 0.1}
        << Events{} << QList<int>{};
    // 5 alone has deviation 0. With 6 it becomes 0.5, which is above 0 and fails; 7 keeps it
    // failing without a second event.
    QTest::newRow("deviation limit 0 fails on two different values")
        << Settings{{"validateDeviation", "true"}, {"deviationValue", "0"}} << false << QList<double>{5, 6, 7}
        << Events{{scattered, ZoEvent::Alert}} << QList<int>{warning};
    // Population deviation of 2,4,4,4,5,5,7,9 is 2, the sample deviation 2.14.
    QTest::newRow("population deviation within the limit")
        << Settings{{"validateDeviation", "true"}, {"deviationValue", "2.1"}} << false
        << QList<double>{2, 4, 4, 4, 5, 5, 7, 9} << Events{} << QList<int>{};
    // Taken over all values so far, the deviation is 5 after 0 and 10, 3.16 after five values and
    // 2.89 after six, so it drops below the limit 3 before the inputs end.
    QTest::newRow("deviation returns to normal")
        << Settings{{"validateDeviation", "true"}, {"deviationValue", "3"}} << false
        << QList<double>{0, 10, 5, 5, 5, 5, 5}
        << Events{{scattered, ZoEvent::Alert}, {settled, ZoEvent::Normal}} << QList<int>{warning, working};
    // The second NaN and the infinity belong to the same run, so they stay silent until 1 ends it.
    QTest::newRow("run of NaN and infinity reported once")
        << Settings{} << true << QList<double>{notANumber, notANumber, -infinity, 1}
        << Events{{notFinite, ZoEvent::Alert}, {finite, ZoEvent::Normal}} << QList<int>{warning, working};
    // When 50 arrives, the finite check recovers first while the range failure from 150 still
    // stands, so that recovery is sent at level Alert. The range check then passes and sends
    // Normal. The state stays Warning in between, hence only two state changes.
    QTest::newRow("recoveries while another check fails")
        << range << true << QList<double>{150, notANumber, 50}
        << Events{{outOfRange, ZoEvent::Alert},
                  {notFinite, ZoEvent::Alert},
                  {finite, ZoEvent::Alert},
                  {inRange, ZoEvent::Normal}}
        << QList<int>{warning, working};
}

void TestParamValidator::checks()
{
    QFETCH(Settings, settings);
    QFETCH(bool, catchNaNInf);
    QFETCH(QList<double>, inputs);
    QFETCH(Events, events);
    QFETCH(QList<int>, states);

    Probe device;
    device.catchNaNInf = catchNaNInf;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
    QVERIFY(device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Working);

    // Recorder and spy start after _initialise(), so the change to Working during initialisation
    // is not counted and the lists hold only what the inputs caused.
    Recorder recorder(device.objectName());
    QSignalSpy stateSpy(&device, &BaseDevice::deviceStateChanged);
    for (double value : inputs)
        device.input(value);

    QCOMPARE(recorder.events, events);
    QList<int> seenStates;
    for (const QList<QVariant>& arguments : stateSpy)
        seenStates.append(arguments.at(0).value<BaseDevice::DeviceState>());
    QCOMPARE(seenStates, states);
    // A device that ends in Working must have dropped its error text. One that ends in Warning
    // shows the text of the last event.
    if (states.isEmpty() || states.last() == BaseDevice::Working)
        QVERIFY2(device.getError().isEmpty(), qPrintable(device.getError()));
    else
        QCOMPARE(device.getError(), events.last().text);
}

void TestParamValidator::timeoutAndRecovery()
{
    Probe device;
    device.setParam(QStringLiteral("validateTimeout"), QStringLiteral("true"));
    device.setParam(QStringLiteral("timeoutValue"), QStringLiteral("40"));
    // Created before _initialise() because the wait for data begins there: the first event is due
    // without a single input.
    Recorder recorder(device.objectName());
    QVERIFY(device._initialise());
    QVERIFY(!device.validator.hasTimeoutValidationError());

    // The macro runs the event loop while it waits, which lets the timeout fire. Silence is
    // reported at level Error, yet the device only goes to Warning.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.size(), 1, waitTimeoutMs);
    QCOMPARE(recorder.events.first(), (Event{"No data received within 40 ms", ZoEvent::Error}));
    QCOMPARE(device.getError(), QStringLiteral("No data received within 40 ms"));
    QCOMPARE(device.getState(), BaseDevice::Warning);
    QVERIFY(device.validator.hasTimeoutValidationError());

    // Attached after the timeout, so the single change it counts is the recovery.
    QSignalSpy stateSpy(&device, &BaseDevice::deviceStateChanged);

    device.input(5);
    QCOMPARE(recorder.events.size(), 2);
    QCOMPARE(recorder.events.last(), (Event{"The data started coming in", ZoEvent::Normal}));
    QCOMPARE(device.getState(), BaseDevice::Working);
    QVERIFY(device.getError().isEmpty());
    QCOMPARE(stateSpy.count(), 1);

    // The timer restarted: silence fails again.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.size(), 3, waitTimeoutMs);
    QCOMPARE(recorder.events.last().level, ZoEvent::Error);
}

void TestParamValidator::timeoutRecoversWhileRangeFails()
{
    Probe device;
    device.setParam(QStringLiteral("validateTimeout"), QStringLiteral("true"));
    // A fractional value shows that the message repeats the setting as entered, "30.9", and not a
    // rounded number of milliseconds.
    device.setParam(QStringLiteral("timeoutValue"), QStringLiteral("30.9"));
    device.setParam(QStringLiteral("validateRange"), QStringLiteral("true"));
    Recorder recorder(device.objectName());
    QVERIFY(device._initialise());

    // The range failure is the first event. The wait below is for the timeout that follows it, so
    // both failures are then active.
    device.input(150);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.size(), 2, waitTimeoutMs);
    QCOMPARE(recorder.events.at(1), (Event{"No data received within 30.9 ms", ZoEvent::Error}));

    // The same bad value ends the silence but not the range failure. The recovery text is
    // therefore sent at level Alert and becomes the device's error, and the range check does not
    // report a second time.
    device.input(150);
    QCOMPARE(recorder.events.size(), 3);
    QCOMPARE(recorder.events.at(2), (Event{"The data started coming in", ZoEvent::Alert}));
    QCOMPARE(device.getError(), QStringLiteral("The data started coming in"));
    QCOMPARE(device.getState(), BaseDevice::Warning);

    device.input(50);
    QCOMPARE(recorder.events.size(), 4);
    QCOMPARE(recorder.events.at(3), (Event{"The value is within the range", ZoEvent::Normal}));
    QCOMPARE(device.getState(), BaseDevice::Working);
    QVERIFY(device.getError().isEmpty());
}

void TestParamValidator::restoredTimeout()
{
    Probe device;
    device.setParam(QStringLiteral("validateTimeout"), QStringLiteral("true"));
    // One minute is far longer than the test runs, so the one event expected below can only come
    // from the restore call.
    device.setParam(QStringLiteral("timeoutValue"), QStringLiteral("60000"));
    Recorder recorder(device.objectName());
    QVERIFY(device._initialise());

    // Has to look just like a real timeout, with the same text, level and state, and the next
    // input has to clear it in the same way.
    device.validator.restoreTimeoutValidationError();
    QVERIFY(device.validator.hasTimeoutValidationError());
    QCOMPARE(recorder.events, (Events{{"No data received within 60000 ms", ZoEvent::Error}}));
    QCOMPARE(device.getState(), BaseDevice::Warning);

    device.input(1);
    QCOMPARE(device.getState(), BaseDevice::Working);
    QVERIFY(!device.validator.hasTimeoutValidationError());
}

void TestParamValidator::foreignErrorKeepsWarning()
{
    Probe device;
    device.setParam(QStringLiteral("validateRange"), QStringLiteral("true"));
    QVERIFY(device._initialise());

    device.input(500);
    QCOMPARE(device.getState(), BaseDevice::Warning);
    // Replaces the validator's error text with one of the device's own while the range failure is
    // still active.
    device.reportOwnProblem(QStringLiteral("Sensor cable loose"));
    // 50 ends the range failure, but the validator may only clear an error it wrote itself. The
    // device keeps its text and its Warning, although the validator has nothing left to report.
    device.input(50);
    QCOMPARE(device.getState(), BaseDevice::Warning);
    QCOMPARE(device.getError(), QStringLiteral("Sensor cable loose"));
    QVERIFY(!device.validator.hasValidationError());
}

void TestParamValidator::uncaughtNaNPasses()
{
    Probe device;
    QVERIFY(device._initialise());
    Recorder recorder(device.objectName());
    // Calls the validator directly, since Probe::input() has its own isfinite() and would hide
    // this result.
    QVERIFY(device.validator.validateFiniteInput(notANumber));
    QVERIFY(device.validator.validateFiniteInput(infinity));
    QVERIFY(recorder.events.isEmpty());

    // Takes effect without another initialise(). Both NaN calls are refused, but only the first
    // sends an event.
    device.validator.setCatchNaNInf(true);
    QVERIFY(!device.validator.validateFiniteInput(notANumber));
    QVERIFY(!device.validator.validateFiniteInput(notANumber));
    QCOMPARE(recorder.events.size(), 1);
}

void TestParamValidator::senderName_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("sender");

    QTest::newRow("none") << QString() << QString();
    QTest::newRow("blanks only") << "   " << QString();
    QTest::newRow("trimmed") << " Level sensor " << "Level sensor";
}

void TestParamValidator::senderName()
{
    QFETCH(QString, displayName);
    QFETCH(QString, sender);

    Probe device;
    device.displayName = displayName;
    device.setParam(QStringLiteral("validateRange"), QStringLiteral("true"));
    QVERIFY(device._initialise());
    // An empty column stands for the object name, which Probe builds from the running test and row
    // and which is therefore not written in the table.
    if (sender.isEmpty())
        sender = device.objectName();
    QCOMPARE(device.validator.eventSenderName(), sender);

    Recorder recorder(sender);
    // -1 lies below the default minimum 0. The event must arrive under the expected name, since
    // Recorder drops the others.
    device.input(-1);
    QCOMPARE(recorder.events.size(), 1);
}

QUARN_TEST_MAIN(TestParamValidator)
#include "tst_paramvalidator.moc"
