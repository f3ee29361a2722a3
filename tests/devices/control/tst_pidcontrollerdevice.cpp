/*
 * Plays short scripts of errors, time updates and lifecycle changes into a PID controller and
 * compares the emitted values with sums worked out by hand. The error and the time arrive
 * separately: input() only stores the error, and update() takes the interval since the previous
 * accepted time and emits. The first update after an initialisation therefore emits nothing, which
 * most scripts have to allow for. Expected warnings are registered before a script runs, and
 * unusable gains are checked on their own because they stop the initialisation.
 */
#include "devices/control/pidcontrollerdevice.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

using namespace QuarnTest;

namespace {

using Settings = QMap<QString, QString>;

// Steps: 'E' an error input, 'U' an update at a time value, 'I' an
// initialisation, 'D' a deinitialisation.
void play(PidControllerDevice& device, const Steps& steps)
{
    // This is a plain function, so a failing QVERIFY or QFAIL returns from here only. The failure
    // is recorded, but the calling test goes on to its own comparison.
    for (const Step& step : steps) {
        switch (step.what) {
        case 'E':
            device.input(step.value);
            break;
        case 'U':
            device.update(step.value);
            break;
        case 'I':
            QVERIFY(device._initialise());
            break;
        case 'D':
            device._deinitialise();
            break;
        default:
            QFAIL("unknown step");
        }
    }
}

} // namespace

class TestPidControllerDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void sequences_data();
    void sequences();
    void refusedGain();
};

// Names, default texts and order are all compared, so reordering or renaming a parameter or slot
// fails here.
void TestPidControllerDevice::declaration()
{
    PidControllerDevice device;
    QStringList listed;
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw();
    QCOMPARE(listed, (QStringList{"Kp=1", "Ki=0", "Kd=0"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)", "update(double)"}));
}

void TestPidControllerDevice::sequences_data()
{
    QTest::addColumn<Settings>("gains");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Values>("expected");
    // How many warnings the row has to produce.
    QTest::addColumn<int>("warnings");

    // Each of these sets leaves a single gain non-zero, so the expected numbers show one term
    // alone.
    const Settings proportional{{"Kp", "2"}, {"Ki", "0"}, {"Kd", "0"}};
    const Settings integral{{"Kp", "0"}, {"Ki", "1"}, {"Kd", "0"}};
    const Settings derivative{{"Kp", "0"}, {"Ki", "0"}, {"Kd", "1"}};

    // The update at 0 sets the time base, and the one at 1 emits 2 * 3 = 6.
    QTest::newRow("proportional: the first update only records its time")
        << proportional << Steps{{'I', 0}, {'E', 3}, {'U', 0}, {'U', 1}} << Values{6} << 0;
    // The error 2 over the interval 10 to 11 gives 2, and over 11 to 13 it adds 2 * 2, which makes
    // 6.
    QTest::newRow("integral over the intervals")
        << integral << Steps{{'I', 0}, {'E', 2}, {'U', 10}, {'U', 11}, {'U', 13}} << Values{2, 6} << 0;
    // The previous error starts at 0 and the update that only records its time leaves it there. So
    // the update at 1 gives (1 - 0) / 1 = 1, and the one at 2 sees no change and gives 0.
    QTest::newRow("derivative of the error between updates")
        << derivative << Steps{{'I', 0}, {'E', 1}, {'U', 0}, {'U', 1}, {'U', 2}} << Values{1, 0} << 0;
    QTest::newRow("inputs without updates emit nothing")
        << proportional << Steps{{'I', 0}, {'E', 1}, {'E', 2}, {'E', 3}} << Values{} << 0;
    // The dropped updates at 0 and 1 do not set a time base. The one at 5 does, and the one at 6
    // emits 2 * 4 = 8 from the error stored before the initialisation.
    QTest::newRow("inputs are stored while not initialised, updates dropped")
        << proportional << Steps{{'E', 4}, {'U', 0}, {'U', 1}, {'I', 0}, {'U', 5}, {'U', 6}} << Values{8} << 0;
    // From 5 back to 3 is an interval of -2, so the integral becomes 2 * -2 = -4.
    QTest::newRow("negative interval is used as it is")
        << integral << Steps{{'I', 0}, {'E', 2}, {'U', 5}, {'U', 3}} << Values{-4} << 0;
    // Re-initialisation restarts integral and time base but keeps the
    // previous error for the first derivative term.
    QTest::newRow("re-initialisation keeps the previous error")
        << Settings{{"Kp", "0"}, {"Ki", "1"}, {"Kd", "1"}}
        << Steps{{'I', 0}, {'E', 1}, {'U', 0}, {'U', 1}, {'D', 0}, {'E', 3}, {'I', 0}, {'U', 10}, {'U', 12}}
        << Values{1 + 1, 6 + 1} << 0;
    // A zero interval would divide by zero: no output, nothing changes, and
    // the next update spans the change since the last output.
    QTest::newRow("zero interval emits nothing")
        << Settings{{"Kp", "1"}, {"Ki", "1"}, {"Kd", "1"}}
        << Steps{{'I', 0}, {'E', 1}, {'U', 4}, {'U', 5}, {'E', 3}, {'U', 5}, {'U', 7}} << Values{1 + 1 + 1, 3 + 7 + 1}
        << 1;
    // A time or an error that is not finite would spoil the integral for
    // good; such updates are skipped.
    QTest::newRow("time not a number is skipped")
        << integral << Steps{{'I', 0}, {'E', 2}, {'U', 0}, {'U', notANumber}, {'U', 1}} << Values{2} << 1;
    // The update at 1 is skipped and leaves the time base at 0. The next one at 3 therefore
    // integrates the error 1 over the whole interval of 3 and gives 3, not 2.
    QTest::newRow("infinite error is skipped")
        << integral << Steps{{'I', 0}, {'E', 2}, {'U', 0}, {'E', infinity}, {'U', 1}, {'E', 1}, {'U', 3}}
        << Values{3} << 1;
}

void TestPidControllerDevice::sequences()
{
    QFETCH(Settings, gains);
    QFETCH(Steps, steps);
    QFETCH(Values, expected);
    QFETCH(int, warnings);

    PidControllerDevice device;
    for (auto it = gains.cbegin(); it != gains.cend(); ++it)
        device.setParam(it.key(), it.value());
    QSignalSpy spy(&device, &PidControllerDevice::output);
    // Each call accounts for one warning with any non-empty text and must come before the script
    // runs. Qt Test fails the row if a registered message does not arrive, so a row that expects a
    // warning also proves that it was given.
    for (int i = 0; i < warnings; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    play(device, steps);
    QVERIFY2(sameValues(outputs(spy), expected), qPrintable(show(outputs(spy))));
}

// setParam() reports nothing for a text that is not a number. The refusal comes from
// _initialise(), which leaves the device in the Failed state with an error that quotes the
// parameter.
void TestPidControllerDevice::refusedGain()
{
    PidControllerDevice device;
    device.setParam(QStringLiteral("Kd"), QStringLiteral("strong"));
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY(device.getError().contains(QStringLiteral("\"Kd\"")));
}

QUARN_TEST_MAIN(TestPidControllerDevice)
#include "tst_pidcontrollerdevice.moc"
