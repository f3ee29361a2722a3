/*
 * Exercises four small blocks that differ in what they keep between inputs: a limited running
 * total, an event counter, a one-value delay and a plain logical inversion. All of them drop
 * inputs until they are initialised. They part ways at a re-initialisation, where the total and
 * the count start afresh but the delayed value stays. The accumulator has enough cases to be
 * driven by scripts of steps, while the other blocks are called directly.
 */
#include "devices/control/accumulatingdevice.h"
#include "devices/control/counterdevice.h"
#include "devices/control/invertordevice.h"
#include "devices/control/shiftregister.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

using namespace QuarnTest;

namespace {

using Settings = QMap<QString, QString>;

} // namespace

class TestStatefulBlocks : public QObject
{
    Q_OBJECT
private slots:
    void accumulatorDeclaration();
    void accumulator_data();
    void accumulator();
    void accumulatorLimitNotANumber_data();
    void accumulatorLimitNotANumber();
    void counter();
    void shiftRegister();
    void invertor();
};

void TestStatefulBlocks::accumulatorDeclaration()
{
    AccumulatingDevice device;
    QStringList listed;
    // Key, default text, display name and description are joined into one string per parameter, so
    // a single comparison covers them all and their order.
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName() + '|' + param->description();
    QCOMPARE(listed, (QStringList{"minValue=no|Min value|Minimum accumulated value limit. Set to 'no' to disable",
                                  "maxValue=no|Max value|Maximum accumulated value limit. Set to 'no' to disable"}));
}

void TestStatefulBlocks::accumulator_data()
{
    // Steps: 'A' an input, 'S' setCurrentValue, 'R' reset, 'I' an
    // initialisation, 'D' a deinitialisation.
    QTest::addColumn<Settings>("limits");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<Values>("expected");

    // The running total is 0 + 1 = 1, then 1 + 2 = 3, then 3 - 4 = -1, and each input emits it.
    QTest::newRow("no limits") << Settings() << Steps{{'I', 0}, {'A', 1}, {'A', 2}, {'A', -4}} << Values{1, 3, -1};
    // 3 + 3 = 6 is cut to 5, and the cut value is what is stored: the next input gives 5 - 1 = 4
    // and not 6 - 1 = 5.
    QTest::newRow("maximum, the excess is lost")
        << Settings{{"maxValue", "5"}} << Steps{{'I', 0}, {'A', 3}, {'A', 3}, {'A', -1}} << Values{3, 5, 4};
    // The total -1 is raised to 0 and stored as 0, so adding 2 gives 2 and not 1.
    QTest::newRow("minimum") << Settings{{"minValue", "0"}} << Steps{{'I', 0}, {'A', -1}, {'A', 2}} << Values{0, 2};
    // 7 exceeds the maximum 5 and lies below the minimum 10. The result 10 shows that the minimum
    // has the last word when the limits contradict each other.
    QTest::newRow("minimum above maximum wins")
        << Settings{{"minValue", "10"}, {"maxValue", "5"}} << Steps{{'I', 0}, {'A', 7}} << Values{10};
    // Neither setCurrentValue nor reset emits anything, so only the two inputs show. The first
    // gives 50 because of the maximum, and the second gives 0 + 1 = 1 after the reset.
    QTest::newRow("set and reset")
        << Settings{{"maxValue", "50"}}
        << Steps{{'I', 0}, {'S', 100}, {'A', 1}, {'R', 0}, {'A', 1}} << Values{50, 1};
    // The one output is 1 and not 8, so a total of 7 set before the initialisation has no effect.
    // The three steps after the deinitialisation emit nothing.
    QTest::newRow("inputs are dropped while not initialised")
        << Settings() << Steps{{'S', 7}, {'A', 1}, {'I', 0}, {'A', 1}, {'D', 0}, {'S', 4}, {'A', 1}, {'R', 0}}
        << Values{1};
    // The second initialisation gives 0 + 3 = 3 where a kept total would give 5.
    QTest::newRow("initialisation restarts at 0")
        << Settings() << Steps{{'I', 0}, {'A', 2}, {'D', 0}, {'I', 0}, {'A', 3}} << Values{2, 3};
    // A NaN would replace the total for good.
    QTest::newRow("NaN is dropped")
        << Settings() << Steps{{'I', 0}, {'A', 2}, {'A', notANumber}, {'S', notANumber}, {'A', 1}} << Values{2, 3};
    // An infinity and the opposite one would make the total NaN for good;
    // a limit on one side does not stop the other.
    QTest::newRow("infinities are dropped")
        << Settings() << Steps{{'I', 0}, {'A', infinity}, {'A', -infinity}, {'S', infinity}, {'A', 1}, {'A', 2}}
        << Values{1, 3};
    // The infinity is dropped, not cut to the limit: -4 on an untouched total gives -4, while a
    // total of 10 would have led to 6.
    QTest::newRow("infinity is dropped also with a limit")
        << Settings{{"maxValue", "10"}} << Steps{{'I', 0}, {'A', infinity}, {'A', -4}} << Values{-4};
}

void TestStatefulBlocks::accumulator()
{
    QFETCH(Settings, limits);
    QFETCH(Steps, steps);
    QFETCH(Values, expected);

    AccumulatingDevice device;
    // Limits are set before the script starts, because its 'I' step is where they take effect.
    for (auto it = limits.cbegin(); it != limits.cend(); ++it)
        device.setParam(it.key(), it.value());
    QSignalSpy spy(&device, &AccumulatingDevice::output);
    for (const Step& step : steps) {
        switch (step.what) {
        case 'A':
            device.input(step.value);
            break;
        case 'S':
            device.setCurrentValue(step.value);
            break;
        case 'R':
            device.reset();
            break;
        case 'I':
            // Here the check stands in the test function itself, so a failed initialisation ends
            // the row at once.
            QVERIFY(device._initialise());
            break;
        case 'D':
            device._deinitialise();
            break;
        }
    }
    QVERIFY2(sameValues(outputs(spy), expected), qPrintable(show(outputs(spy))));
}

void TestStatefulBlocks::accumulatorLimitNotANumber_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // The display name in quotes, as the error message has to contain it.
    QTest::addColumn<QString>("named");
    // The disabling word is compared with case.
    QTest::newRow("No in other case") << "maxValue" << "No" << "\"Max value\"";
    // Neither a number nor the disabling word, so the initialisation must fail instead of running
    // without a limit.
    QTest::newRow("text") << "minValue" << "low" << "\"Min value\"";
}

void TestStatefulBlocks::accumulatorLimitNotANumber()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, named);
    AccumulatingDevice device;
    device.setParam(key, value);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY2(device.getError().contains(named), qPrintable(device.getError()));
}

void TestStatefulBlocks::counter()
{
    CounterDevice device;
    QStringList emitted;
    // The signal exists for int and for double, so qOverload picks one for each connection. Both
    // lambdas write to the same list, which also fixes that the int comes before the double.
    connect(&device, qOverload<int>(&CounterDevice::output), this,
            [&emitted](int value) { emitted << QStringLiteral("int %1").arg(value); });
    connect(&device, qOverload<double>(&CounterDevice::output), this,
            [&emitted](double value) { emitted << QStringLiteral("double %1").arg(value, 0, 'f', 1); });
    // Dropped, as the first recorded count after the initialisation is 1.
    device.input();
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("CNT"));
    device.input();
    // The value does not matter: an input counts as one event, whether it is 42 or NaN.
    device.input(42.0);
    device.input(notANumber);
    QCOMPARE(emitted, (QStringList{"int 1", "double 1.0", "int 2", "double 2.0", "int 3", "double 3.0"}));

    emitted.clear();
    device._deinitialise();
    device.input();
    // The count restarts: the next input gives 1, not 4.
    QVERIFY(device._initialise());
    device.input();
    QCOMPARE(emitted, (QStringList{"int 1", "double 1.0"}));
}

void TestStatefulBlocks::shiftRegister()
{
    ShiftRegister device;
    QSignalSpy spy(&device, &ShiftRegister::output);
    // Dropped and not stored. Otherwise the first input after the initialisation would push out 9.
    device.input(9);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("Shift RG"));
    // Each input emits the one before it. Nothing is stored yet at this point, so 1 emits nothing,
    // 2 emits 1 and 3 emits 2.
    device.input(1);
    device.input(2);
    device.input(3);
    QVERIFY2(sameValues(outputs(spy), Values{1, 2}), qPrintable(show(outputs(spy))));
    // The stored value survives a re-initialisation.
    device._deinitialise();
    // Dropped while deinitialised, so the stored 3 is not replaced and comes out when 4 arrives.
    device.input(8);
    QVERIFY(device._initialise());
    device.input(4);
    QVERIFY2(sameValues(outputs(spy), Values{1, 2, 3}), qPrintable(show(outputs(spy))));
}

void TestStatefulBlocks::invertor()
{
    InvertorDevice device;
    QSignalSpy spy(&device, &InvertorDevice::output);
    // No output before the initialisation. The count of 2 further down would be 3 if this call got
    // through.
    device.read(true);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("NOT(A)"));
    device.read(true);
    device.read(false);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
    QCOMPARE(spy.at(1).at(0).toBool(), true);
}

QUARN_TEST_MAIN(TestStatefulBlocks)
#include "tst_statefulblocks.moc"
