/*
 * The tests check a random number device in two ways: with a fixed seed its outputs must match
 * reference sequences, and without one they must keep within their limits. Settings go in through
 * apply() before _initialise(), and each update() then yields one value on output(), which a
 * signal spy records. Further cases cover when the device emits at all and how it refuses an
 * unknown distribution.
 */
#include "devicetesthelpers.h"
#include "devices/general/randomdevice.h"
#include "testenvironment.h"

#include <QSignalSpy>

using QuarnTest::Values;

namespace {

using Settings = QMap<QString, QString>;

// Must run before _initialise(), which reads and checks the parameters.
void apply(RandomDevice& device, const Settings& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
}

} // namespace

class TestRandomDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void seededSequences_data();
    void seededSequences();
    void bounds_data();
    void bounds();
    void firing();
    void unknownDistributionFails();
};

void TestRandomDevice::declaration()
{
    RandomDevice device;
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->options().join(',') + '|'
                      + param->enabledConditions().value("distribution").join(',');
    // An entry reads name=default|options|distributions that enable it. The last part is empty for
    // a parameter that does not depend on the distribution; minimum and maximum belong to uniform,
    // mean and standard deviation to normal.
    QCOMPARE(params, (QStringList{"emitOnInitalization=true||", "emitOnUpdate=true||", "emitOnConditionTrue=false||",
                                  "emitOnConditionFalse=false||", "distribution=uniform|normal,uniform|",
                                  "minimum=0||uniform", "maximum=100||uniform", "mean=50||normal",
                                  "standard deviation=15||normal"}));
    QCOMPARE(device.getSignals(), QStringList{"output(double)"});
    QCOMPARE(RandomDevice::typeInfo().categories, QStringList{"algorithms"});
    QVERIFY(RandomDevice::isSeeded);
}

void TestRandomDevice::seededSequences_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<Values>("expected");

    // From references/generators.py: numpy's MT19937 and the same arithmetic.
    QTest::newRow("uniform with swapped bounds")
        << Settings{{"minimum", "10"}, {"maximum", "5"}} << quint32(12345)
        << Values{9.45077356641369, 5.653536470276741, 5.198797482512797, 9.13218065887289, 7.66038958282178};
    QTest::newRow("uniform, wide range")
        << Settings{{"minimum", "-1e6"}, {"maximum", "1e6"}} << quint32(7)
        << Values{-545321.8500705863, -362055.54437827365, 956445.7924284085};
    QTest::newRow("normal, polar method")
        << Settings{{"distribution", "normal"}} << quint32(2025)
        << Values{17.853269671021643, 54.35530083159146, 47.185702619409746, 43.90191815803338, 45.7705238041756};
}

void TestRandomDevice::seededSequences()
{
    QFETCH(Settings, settings);
    QFETCH(quint32, seed);
    QFETCH(Values, expected);

    RandomDevice device;
    apply(device, settings);
    QVERIFY(device._initialise());
    // Seeding comes after initialisation and directly before the first draw, so the sequence
    // starts at its first number. A draw in between would shift all expected values.
    device.seedEngine(seed);
    QSignalSpy spy(&device, &RandomDevice::output);
    for (int i = 0; i < expected.size(); ++i)
        device.update();
    // The whole list is compared, so a missing or additional output fails as well as a wrong
    // number.
    const Values actual = QuarnTest::outputs(spy);
    QVERIFY2(QuarnTest::sameValues(actual, expected), qPrintable(QuarnTest::show(actual)));
}

void TestRandomDevice::bounds_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    QTest::newRow("swapped bounds") << Settings{{"minimum", "10"}, {"maximum", "5"}} << 5.0 << 10.0;
    // An interval without width is valid and gives the constant 3.
    QTest::newRow("equal bounds") << Settings{{"minimum", "3"}, {"maximum", "3"}} << 3.0 << 3.0;
    // With a standard deviation of 0 each draw must equal the mean, 50 by default.
    QTest::newRow("normal without spread")
        << Settings{{"distribution", "normal"}, {"standard deviation", "0"}} << 50.0 << 50.0;
}

void TestRandomDevice::bounds()
{
    QFETCH(Settings, settings);
    QFETCH(double, low);
    QFETCH(double, high);

    RandomDevice device;
    apply(device, settings);
    QVERIFY(device._initialise());
    QSignalSpy spy(&device, &RandomDevice::output);
    // No seed is set, so the numbers differ between runs; the limits must hold for any of them,
    // both ends included.
    for (int i = 0; i < 1000; ++i)
        device.update();
    for (const double value : QuarnTest::outputs(spy))
        QVERIFY2(value >= low && value <= high, qPrintable(QString::number(value)));
}

void TestRandomDevice::firing()
{
    RandomDevice first;
    RandomDevice second;
    QSignalSpy spy(&first, &RandomDevice::output);
    QSignalSpy other(&second, &RandomDevice::output);
    // Not yet initialised, so this update must not emit. The count of 1 further down would
    // otherwise be 2.
    first.update();
    QVERIFY(first._initialise());
    QVERIFY(second._initialise());
    first.postInitialisation();
    second.postInitialisation();
    // This one value comes from postInitialisation(), as emitOnInitalization is true by default.
    QCOMPARE(spy.count(), 1);
    first.update();
    QCOMPARE(spy.count(), 2);
    // Both condition parameters are false by default, so neither change of the condition emits and
    // the count stays at 2.
    first.updateCondition(true);
    first.updateCondition(false);
    QCOMPARE(spy.count(), 2);
    // Each device draws its own seed.
    QVERIFY(spy.first().at(0).toDouble() != other.first().at(0).toDouble());
}

void TestRandomDevice::unknownDistributionFails()
{
    RandomDevice device;
    // The name is matched exactly: a capital letter makes it unknown, and the device fails instead
    // of falling back to a default.
    device.setParam(QStringLiteral("distribution"), QStringLiteral("Uniform"));
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    // The message has to quote the rejected value and name both valid choices, so that a user can
    // correct the setting from it.
    QVERIFY2(device.getError().contains(QStringLiteral("\"Uniform\"")) && device.getError().contains("normal")
                 && device.getError().contains("uniform"),
             qPrintable(device.getError()));
}

QUARN_TEST_MAIN(TestRandomDevice)
#include "tst_randomdevice.moc"
