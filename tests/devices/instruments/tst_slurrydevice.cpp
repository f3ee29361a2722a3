/*
 * Checks the device that works out solid material flow from slurry speed and density and adds it
 * up over time. Speed, density and addProductivity() all lead to the same integration step, which
 * emits a volume once more than 50 ms have passed since the last counted step. Most tests replace
 * the clock with a local variable so that intervals are exact, while one runs the real timer.
 * Others cover parameter limits, the setters and the inverse formulas.
 */
#include "devices/instruments/slurrydevice.h"
#include "devicetesthelpers.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using QuarnTest::Values;

namespace {

constexpr int waitLimitMs = 10000;
// The default pipe with 5 m/s and 1200 kg/m³, in the two formulas.
constexpr double newModeRate = 0.9 * 1.1 * 3.141592653589793 * 0.25 * 5 * 200 / 1120;
// In both formulas 200 is the slurry's excess over water, 1200 - 1000. The new mode divides by
// 1120 = (2600 - 1000) x 0.7, from material density 2600 and porosity 0.3; the old one divides by
// 1900.
constexpr double oldModeRate = 0.9 * 1.1 * 3.141592653589793 * 0.25 * 5 * 200 / 1900;

// One thing happening to the device after some milliseconds: a speed ('v'),
// a density ('d') or an update ('u').
struct Event
{
    // Counted from the previous event, not from the start of the row.
    qint64 afterMs = 0;
    char what = 'u';
    double value = 0;
};

bool close(double actual, double expected)
{
    // Relative for large values, but the floor of 1 makes it absolute near zero, where a relative
    // limit would demand equality. NaN fails the comparison.
    return std::fabs(actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected));
}

} // namespace

// Lets the type travel through the QVariant behind addColumn and QFETCH. It has to stand at global
// scope and before the first use in a data function.
Q_DECLARE_METATYPE(QVector<Event>)

class TestSlurryDevice : public QObject
{
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void increments_data();
    void increments();
    void nothingIntegratedWhileNotInitialised();
    void timerKeepsIntegrating();
    void refusedParameters_data();
    void refusedParameters();
    void materialSettersKeepTheConfiguration();
    void inverses();
};

void TestSlurryDevice::figures_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("rate");

    QTest::newRow("new") << "new" << newModeRate;
    QTest::newRow("old") << "old" << oldModeRate;
    // Case is ignored in the mode, while "newest" in refusedParameters_data() is still refused.
    QTest::newRow("Old in other case") << "Old" << oldModeRate;
}

void TestSlurryDevice::figures()
{
    QFETCH(QString, mode);
    QFETCH(double, rate);

    SlurryDevice device;
    qint64 now = 0;
    device.setClock([&now] { return now; });
    device.setParam(QStringLiteral("productivityMode"), mode);
    QVERIFY(device._initialise());
    QSignalSpy volume(&device, &SlurryDevice::newProductivity);
    QSignalSpy kilograms(&device, &SlurryDevice::newProductivityKg);
    QSignalSpy perMinute(&device, &SlurryDevice::productivityM3Min);
    QSignalSpy perHour(&device, &SlurryDevice::productivityM3Hr);
    device.inputSpeed(5);
    // The device reads the time through the clock callback, so this makes exactly one second pass.
    // The emitted volume then equals the rate per second.
    now += 1000;
    device.inputDensity(1200);
    QCOMPARE(volume.count(), 1);
    QVERIFY(close(volume.first().first().toDouble(), rate));
    // 2600 is the default material density, which turns the volume into kilograms.
    QVERIFY(close(kilograms.first().first().toDouble(), rate * 2600));
    QVERIFY(close(perMinute.first().first().toDouble(), rate * 60));
    QVERIFY(close(perHour.first().first().toDouble(), rate * 3600));
    if (mode == QLatin1String("new")) {
        // Checks the constants against written-out figures, so that a slip shared by the constant
        // and the device would show. The limits are half a unit of the last digit given.
        QVERIFY(std::fabs(rate - 0.69424) < 5e-6);
        QVERIFY(std::fabs(rate * 60 - 41.654) < 5e-4);
        QVERIFY(std::fabs(rate * 3600 - 2499.2) < 5e-2);
    } else {
        QVERIFY(std::fabs(rate - 0.40923) < 5e-6);
    }
}

void TestSlurryDevice::increments_data()
{
    QTest::addColumn<QVector<Event>>("events");
    QTest::addColumn<Values>("expected");

    // The steps at 20 ms is too short to count, but its time is kept: the update at 60 ms covers
    // the whole 60 ms.
    QTest::newRow("20 ms apart counts once with the whole time")
        << QVector<Event>{{0, 'v', 5}, {20, 'd', 1200}, {40, 'u'}} << Values{0.060 * newModeRate};
    // The limit is strict: 50 ms gives nothing, and one more millisecond yields 51 ms in one step.
    QTest::newRow("exactly 50 ms does not count")
        << QVector<Event>{{0, 'v', 5}, {0, 'd', 1200}, {50, 'u'}, {1, 'u'}} << Values{0.051 * newModeRate};
    // The 30 ms step is held over and joined to the next 70 ms, giving the second 0.1 s.
    QTest::newRow("sequence of intervals")
        << QVector<Event>{{0, 'v', 5}, {0, 'd', 1200}, {100, 'u'}, {30, 'u'}, {70, 'u'}, {250, 'u'}}
        << Values{0.1 * newModeRate, 0.1 * newModeRate, 0.25 * newModeRate};
    // A density at or below that of water gives zero and not a negative volume, but the step is
    // still emitted.
    QTest::newRow("water only") << QVector<Event>{{0, 'v', 5}, {100, 'd', 1000}, {100, 'd', 900}} << Values{0, 0};
    // The density was 1000 for the whole 500 ms, yet the new value's rate is applied to all of it.
    QTest::newRow("rate at the end covers the interval")
        << QVector<Event>{{0, 'v', 5}, {0, 'd', 1000}, {500, 'd', 1200}} << Values{0.5 * newModeRate};
}

void TestSlurryDevice::increments()
{
    QFETCH(QVector<Event>, events);
    QFETCH(Values, expected);

    SlurryDevice device;
    qint64 now = 5000;
    device.setClock([&now] { return now; });
    QVERIFY(device._initialise());
    QSignalSpy volume(&device, &SlurryDevice::newProductivity);
    for (const Event& event : events) {
        now += event.afterMs;
        if (event.what == 'v')
            device.inputSpeed(event.value);
        else if (event.what == 'd')
            device.inputDensity(event.value);
        else
            device.addProductivity();
    }
    const Values actual = QuarnTest::outputs(volume);
    QVERIFY2(QuarnTest::sameValues(actual, expected), qPrintable(QuarnTest::show(actual)));
}

void TestSlurryDevice::nothingIntegratedWhileNotInitialised()
{
    SlurryDevice device;
    qint64 now = 0;
    device.setClock([&now] { return now; });
    QSignalSpy volume(&device, &SlurryDevice::newProductivity);
    QSignalSpy speed(&device, &SlurryDevice::speedChanged);
    // Inputs are taken in and reported by speedChanged while the device is not initialised, hence
    // the count of 2 below, but no time is integrated. Both gaps of 1000 ms would be long enough
    // to count.
    device.inputSpeed(5);
    now += 1000;
    device.inputDensity(1200);
    QVERIFY(device._initialise());
    device._deinitialise();
    now += 1000;
    device.inputSpeed(5);
    device.inputDensity(1200);
    device.addProductivity();
    QCOMPARE(volume.count(), 0);
    QCOMPARE(speed.count(), 2);
}

void TestSlurryDevice::timerKeepsIntegrating()
{
    SlurryDevice device;
    // No clock is set here, so the device's own timer and time source have to produce the volumes.
    QVERIFY(device._initialise());
    QSignalSpy volume(&device, &SlurryDevice::newProductivity);
    device.inputSpeed(5);
    device.inputDensity(1200);
    QTRY_VERIFY_WITH_TIMEOUT(volume.count() >= 2, waitLimitMs);
    QVERIFY(volume.last().first().toDouble() > 0);
    device._deinitialise();
    const int seen = volume.count();
    // A queued call runs after any timer event already due.
    QMetaObject::invokeMethod(&device, "addProductivity", Qt::QueuedConnection);
    QSignalSpy speed(&device, &SlurryDevice::speedChanged);
    // Queued calls to one object run in the order posted. When speedChanged arrives, the earlier
    // addProductivity() has therefore run too, and the unchanged count is a real result.
    QMetaObject::invokeMethod(&device, "inputSpeed", Qt::QueuedConnection, Q_ARG(double, 4));
    QVERIFY(speed.wait(waitLimitMs));
    QCOMPARE(volume.count(), seen);
}

void TestSlurryDevice::refusedParameters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    QTest::newRow("radius 0") << "radius" << "0";
    QTest::newRow("negative radius") << "radius" << "-5";
    // Porosity must be at least 0 and below 1, and material density above 1000. Otherwise the
    // new-mode divisor, (density - 1000) x (1 - porosity), would be zero or negative.
    QTest::newRow("porosity 1") << "materialPorosity" << "1";
    QTest::newRow("negative porosity") << "materialPorosity" << "-0.1";
    QTest::newRow("material as dense as water") << "materialDensity" << "1000";
    QTest::newRow("material lighter than water") << "materialDensity" << "900";
    QTest::newRow("mode not an option") << "productivityMode" << "newest";
    QTest::newRow("coefficient not a number") << "coeff1" << "abc";
}

void TestSlurryDevice::refusedParameters()
{
    QFETCH(QString, name);
    QFETCH(QString, value);

    SlurryDevice device;
    device.setParam(name, value);
    QVERIFY(!device._initialise());
    QVERIFY(!device.getError().isEmpty());
}

void TestSlurryDevice::materialSettersKeepTheConfiguration()
{
    SlurryDevice device;
    QVERIFY(device._initialise());
    device.setMaterialDensity(2650);
    // The setter also writes the parameter, so the stored configuration and the value used in the
    // formula stay the same.
    QCOMPARE(QString(*device.getParam(QStringLiteral("materialDensity"))), QStringLiteral("2650"));
    QVERIFY(close(device.calcProductivity(5, 1200), 0.9 * 1.1 * 3.141592653589793 * 0.25 * 5 * 200 / (1650 * 0.7)));
    device.setMaterialPorosity(0.25);
    QCOMPARE(QString(*device.getParam(QStringLiteral("materialPorosity"))), QStringLiteral("0.25"));
    // Values that would make every rate meaningless are not taken.
    device.setMaterialPorosity(1);
    // Refused without an error: the earlier 0.25 and 2650 remain in force.
    device.setMaterialDensity(500);
    QCOMPARE(device.getMaterialPorosity(), 0.25);
    QCOMPARE(device.getMaterialDensity(), 2650.0);
}

void TestSlurryDevice::inverses()
{
    SlurryDevice device;
    QVERIFY(device._initialise());
    const double rate = device.calcProductivity(5, 1200);
    QVERIFY(close(device.calcSpeed(rate, 1200), 5));
    QVERIFY(close(device.calcDensity(rate, 5), 1200));
    // At the density of water there is no excess to divide by, and at speed 0 no flow. Both
    // inverses return 0 instead of infinity or NaN.
    QCOMPARE(device.calcSpeed(rate, 1000), 0.0);
    QCOMPARE(device.calcDensity(rate, 0), 0.0);
}

QTEST_GUILESS_MAIN(TestSlurryDevice)
#include "tst_slurrydevice.moc"
