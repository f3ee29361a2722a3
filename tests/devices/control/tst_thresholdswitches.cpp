/*
 * Checks two switches with a band between two limits, one that emits a configurable number and one
 * that emits a bool. Both answer each input with their current state, changed or not, so the
 * expected lists are as long as the inputs. Inside the band the answer depends on what came
 * before, which is why the rows feed sequences and not single values. They also compare the
 * description that the device builds from its limits at initialisation. The last test shows that
 * an initialisation puts both switches back to their starting state.
 */
#include "devices/control/hysteresisfunction.h"
#include "devices/control/schmitttrigger.h"
#include "devicetesthelpers.h"
#include "testenvironment.h"

#include <QSignalSpy>

using namespace QuarnTest;

namespace {

using Settings = QMap<QString, QString>;
using Levels = QList<bool>;

// Call this before _initialise(), which turns the texts into the limits and the description.
void apply(BaseDevice& device, const Settings& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
}

} // namespace

class TestThresholdSwitches : public QObject
{
    Q_OBJECT
private slots:
    void declarations();
    void schmitt_data();
    void schmitt();
    void hysteresis_data();
    void hysteresis();
    void stateRestartsAtInitialisation();
};

void TestThresholdSwitches::declarations()
{
    SchmittTrigger schmitt;
    QStringList listed;
    for (const Param* param : schmitt.params())
        listed << param->name() + '=' + param->raw();
    // The raw texts are compared, so a default of "0.2" written as "0.20" would fail.
    QCOMPARE(listed, (QStringList{"lowThreshold=0.2", "highThreshold=0.8", "lowOutput=0", "highOutput=1"}));

    HysteresisFunction hysteresis;
    listed.clear();
    for (const Param* param : hysteresis.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName();
    QCOMPARE(listed, (QStringList{"lowerLimit=0.0|Lower limit", "upperLimit=1.0|Upper limit"}));
}

void TestThresholdSwitches::schmitt_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");
    QTest::addColumn<QString>("description");

    // The trigger starts low, so 0.5 gives 0. Then 0.9 is above 0.8 and gives 1, 0.5 keeps it, 0.1
    // is below 0.2 and gives 0, and the last 0.5 keeps that.
    QTest::newRow("defaults") << Settings() << Values{0.5, 0.9, 0.5, 0.1, 0.5} << Values{0, 1, 1, 0, 0}
                              << QStringLiteral("\u238E(0.2-0.8)");
    // An input equal to a threshold does not switch: 0.8 stays low, and 0.2 stays high after 0.9.
    QTest::newRow("ties keep the state") << Settings() << Values{0.8, 0.9, 0.2, 0.1} << Values{0, 1, 1, 0}
                                         << QStringLiteral("\u238E(0.2-0.8)");
    // The configured outputs change only what is emitted. The switching and the description stay
    // those of the defaults.
    QTest::newRow("configured outputs")
        << Settings{{"lowOutput", "-5"}, {"highOutput", "5"}} << Values{0.9, 0.1} << Values{5, -5}
        << QStringLiteral("\u238E(0.2-0.8)");
    // NaN is neither above nor below a threshold, so nothing switches, but the current state is
    // still emitted for it.
    QTest::newRow("NaN keeps the state") << Settings() << Values{notANumber, 0.9, notANumber} << Values{0, 1, 1}
                                         << QStringLiteral("\u238E(0.2-0.8)");
    // Up and straight back down within one call.
    QTest::newRow("reversed thresholds")
        << Settings{{"lowThreshold", "0.8"}, {"highThreshold", "0.2"}} << Values{0.5, 0.9, 0.1}
        << Values{0, 1, 0} << QStringLiteral("\u238E(0.8-0.2)");
    // No inputs are fed, as this row is only about the description: 0.1234567 is rounded to
    // 0.123457 and 1234567 changes to exponent form.
    QTest::newRow("six significant digits")
        << Settings{{"lowThreshold", "0.1234567"}, {"highThreshold", "1234567"}} << Values{} << Values{}
        << QStringLiteral("\u238E(0.123457-1.23457e+06)");
}

void TestThresholdSwitches::schmitt()
{
    QFETCH(Settings, settings);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);
    QFETCH(QString, description);

    SchmittTrigger device;
    apply(device, settings);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    QSignalSpy spy(&device, &SchmittTrigger::output);
    for (double value : inputs)
        device.input(value);
    QVERIFY2(sameValues(outputs(spy), expected), qPrintable(show(outputs(spy))));
}

void TestThresholdSwitches::hysteresis_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Levels>("expected");
    QTest::addColumn<QString>("description");

    // The sense is the opposite of the trigger above: false above the upper limit and true below
    // the lower one. The start is false, so 0.5 gives false at first and true once -0.5 has been
    // seen.
    QTest::newRow("defaults") << Settings() << Values{0.5, 1.5, 0.5, -0.5, 0.5}
                              << Levels{false, false, false, true, true} << QStringLiteral("HYSTERESIS(0..1)");
    // With the limits swapped, 1.5 gives true and -0.5 gives false. The description shows them in
    // ascending order with a leading "!". The starting state is not inverted, as the first 0.5
    // still gives false.
    QTest::newRow("reversed limits invert the sense")
        << Settings{{"lowerLimit", "1"}, {"upperLimit", "0"}} << Values{0.5, 1.5, 0.5, -0.5}
        << Levels{false, true, true, false} << QStringLiteral("!HYSTERESIS(0..1)");
    // Here the band is the single value 2.5, which keeps whatever state there is: false at the
    // start and true after 2.4. Equal limits do not count as reversed, so the description has no
    // "!".
    QTest::newRow("equal limits") << Settings{{"lowerLimit", "2.5"}, {"upperLimit", "2.5"}}
                                  << Values{2.5, 2.4, 2.5, 2.6} << Levels{false, true, true, false}
                                  << QStringLiteral("HYSTERESIS(2.5..2.5)");
    QTest::newRow("NaN keeps the state")
        << Settings() << Values{-1, notANumber} << Levels{true, true} << QStringLiteral("HYSTERESIS(0..1)");
}

void TestThresholdSwitches::hysteresis()
{
    QFETCH(Settings, settings);
    QFETCH(Values, inputs);
    QFETCH(Levels, expected);
    QFETCH(QString, description);

    HysteresisFunction device;
    apply(device, settings);
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), description);
    QSignalSpy spy(&device, &HysteresisFunction::output);
    for (double value : inputs)
        device.input(value);
    // This device emits bools, so they are gathered into a list of their own in order of emission.
    Levels levels;
    for (const QList<QVariant>& arguments : spy)
        levels << arguments.at(0).toBool();
    QCOMPARE(levels, expected);
}

void TestThresholdSwitches::stateRestartsAtInitialisation()
{
    SchmittTrigger schmitt;
    HysteresisFunction hysteresis;
    QSignalSpy schmittSpy(&schmitt, &SchmittTrigger::output);
    QSignalSpy hysteresisSpy(&hysteresis, &HysteresisFunction::output);
    QVERIFY(schmitt._initialise());
    QVERIFY(hysteresis._initialise());
    // Drive both switches away from their starting state: the trigger to high, and the other one
    // to true with an input below its lower limit.
    schmitt.input(0.9);
    hysteresis.input(-1);
    schmitt._deinitialise();
    hysteresis._deinitialise();
    // Dropped while not initialised.
    schmitt.input(0.9);
    hysteresis.input(-1);
    QVERIFY(schmitt._initialise());
    QVERIFY(hysteresis._initialise());
    // 0.5 lies inside both bands, so the answer shows the stored state itself. A fresh start gives
    // 0 and false, while states kept from before would give 1 and true.
    schmitt.input(0.5);
    hysteresis.input(0.5);
    QVERIFY2(sameValues(outputs(schmittSpy), Values{1, 0}), qPrintable(show(outputs(schmittSpy))));
    // One emission before the deinitialisation and one after the restart. The input in between
    // added none.
    QCOMPARE(hysteresisSpy.count(), 2);
    QCOMPARE(hysteresisSpy.at(1).at(0).toBool(), false);
}

QUARN_TEST_MAIN(TestThresholdSwitches)
#include "tst_thresholdswitches.moc"
