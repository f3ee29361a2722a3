/*
 * Checks the device that turns a frequency into a density along a calibration curve, either
 * piecewise linear or a natural cubic spline. The curve is scaled to a correction point and
 * shrinks along the frequency axis as the source decays from the correction date. initialise()
 * supplies settings and a replaceable "today", and densityOf() feeds one frequency and returns the
 * density or NaN. Expected values are worked out by hand for linear mode and come from a script
 * for the spline.
 */
#include "devices/instruments/densimeterdevice.h"
#include "devicetesthelpers.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

// A fixed date keeps the decay, and so the expected densities, independent of the day the tests
// run.
const QDate today(2026, 3, 10);
const QString rangeError = QStringLiteral("Correction data must be inside the calibration range");
const QString dataError = QStringLiteral("Invalid calibration data! Format: f0,d0;f1,d1;...");
const QString splineError = QStringLiteral("Spline mode requires at least 3 points");

// Settings as "name=value|name=value"; the correction date counts days back
// from the test's today unless a setting names it.
bool initialise(DensimeterDevice& device, const QString& settings, int daysAgo, const QDate* day)
{
    // The device asks through the pointer, so a test can move the date after initialisation. The
    // pointed-to date has to outlive the device's use of it.
    device.setToday([day] { return *day; });
    // Set before the loop, so that a correctionDate among the settings replaces it. The days count
    // back from the constant today, not from *day.
    device.setParam(QStringLiteral("correctionDate"), today.addDays(-daysAgo).toString(Qt::ISODate));
    for (const QString& setting : settings.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        // Only the first equals sign separates name from value. The bar separates settings because
        // calibration data already uses commas and semicolons.
        const int equals = setting.indexOf(QLatin1Char('='));
        device.setParam(setting.left(equals), setting.mid(equals + 1));
    }
    return device._initialise();
}

double densityOf(DensimeterDevice& device, double frequency)
{
    QSignalSpy spy(&device, &DensimeterDevice::outputDensity);
    device.input(frequency);
    // NaN lets callers tell "no density emitted" from a real reading. It also fails the tolerance
    // comparisons, so a silent device cannot pass them.
    return spy.isEmpty() ? std::nan("") : spy.first().first().toDouble();
}

} // namespace

class TestDensimeterDevice : public QObject
{
    Q_OBJECT
private slots:
    void densities_data();
    void densities();
    void refused_data();
    void refused();
    void splineFollowsNaturalCubic_data();
    void splineFollowsNaturalCubic();
    void debugCurve();
    void dayChangeMovesTheCurve();
    void inputsBeforeInitialisationIgnored();
};

void TestDensimeterDevice::densities_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("expected");

    // The rows fit a default curve through 1350 at 50 Hz, 1250 at 70, 1150 at 80 and 1000 at 100.
    // 75 Hz lies halfway between 1250 and 1150.
    QTest::newRow("75 Hz") << "" << 0 << 75.0 << 1200.0;
    QTest::newRow("90.4 Hz") << "" << 0 << 90.4 << 1072.0;
    QTest::newRow("69.4 Hz") << "" << 0 << 69.4 << 1253.0;
    // 69.6 rounds to 70, which is a calibration point, so its 1250 is taken as it is;
    // interpolation would give 1252. 69.4 in the row above rounds to 69, which is no point, and is
    // interpolated unrounded: 1250 + 0.6 x 5 = 1253.
    QTest::newRow("69.6 Hz rounds to a point") << "" << 0 << 69.6 << 1250.0;
    // Below 50 Hz the first segment's slope of -5 per Hz continues: 1350 + 10 x 5 = 1400.
    QTest::newRow("40 Hz extrapolated") << "" << 0 << 40.0 << 1400.0;
    QTest::newRow("0 Hz extrapolated") << "" << 0 << 0.0 << 1600.0;
    // The slope would give 2100 here, and 850 for 120 Hz in the next row. Results stop at 1800 and
    // 1000.
    QTest::newRow("-100 Hz clamped") << "" << 0 << -100.0 << 1800.0;
    QTest::newRow("120 Hz clamped") << "" << 0 << 120.0 << 1000.0;
    // Scaling acts on the excess over 1000: 1000 + 2 x 200 = 1400.
    QTest::newRow("scaling 2") << "scalingFactor=2" << 0 << 75.0 << 1400.0;
    // After 949 days the curve's frequencies are halved to 25, 35, 40 and 50 Hz. 45 Hz is then
    // midway between 1150 and 1000, and 75 Hz lies past the end.
    QTest::newRow("half-life ago 45 Hz") << "" << 949 << 45.0 << 1075.0;
    QTest::newRow("half-life ago 75 Hz") << "" << 949 << 75.0 << 1000.0;
    // The default curve reaches 1200 at 75 Hz, so a correction at 90 Hz stretches the frequencies
    // by 1.2 to 60, 84, 96 and 120. At 72 Hz that is halfway between 1350 and 1250.
    QTest::newRow("correction 90 Hz at 1200, 72 Hz")
        << "correctionFrequency=90|correctionDensity=1200" << 0 << 72.0 << 1300.0;
    QTest::newRow("correction 90 Hz at 1200, 93 Hz")
        << "correctionFrequency=90|correctionDensity=1200" << 0 << 93.0 << 1175.0;
    QTest::newRow("changed: old correction point decays, 75 Hz")
        << "correctionFrequency=90|correctionDensity=1200" << 949 << 75.0 << 1000.0;
    // The stretched points 60, 84, 96 and 120 halve to 30, 42, 48 and 60. Hence 1250 - 4.5 x 100 /
    // 6 = 1175.
    QTest::newRow("changed: old correction point decays, 46.5 Hz")
        << "correctionFrequency=90|correctionDensity=1200" << 949 << 46.5 << 1175.0;
    // With 1250 kept for 50 Hz, 65 Hz gives 1200; keeping 1350 would give 1250.
    QTest::newRow("later pair for one frequency wins")
        << "calibrationData=50,1350;50,1250;80,1150|correctionFrequency=80|correctionDensity=1150" << 0 << 65.0
        << 1200.0;
}

void TestDensimeterDevice::densities()
{
    QFETCH(QString, settings);
    QFETCH(int, daysAgo);
    QFETCH(double, frequency);
    QFETCH(double, expected);

    DensimeterDevice device;
    QVERIFY2(initialise(device, settings, daysAgo, &today), qPrintable(device.getError()));
    QSignalSpy frequencies(&device, &DensimeterDevice::outputFrequency);
    const double actual = densityOf(device, frequency);
    QVERIFY2(std::fabs(actual - expected) < 1e-9, qPrintable(QString::number(actual, 'g', 17)));
    QCOMPARE(frequencies.count(), 1);
    // The frequency is passed on as it came in, even where the density is looked up at a rounded
    // one, as for 69.6 Hz.
    QCOMPARE(frequencies.first().first().toDouble(), frequency);
}

void TestDensimeterDevice::refused_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("error");

    QTest::newRow("correction density below") << "correctionDensity=900" << rangeError;
    QTest::newRow("correction density above") << "correctionDensity=1400" << rangeError;
    QTest::newRow("one pair in linear mode") << "calibrationData=50,1350"
                                             << QStringLiteral("Linear mode requires at least 2 points");
    QTest::newRow("two pairs in spline mode") << "mode=spline|calibrationData=50,1350;70,1250" << splineError;
    QTest::newRow("part without two fields") << "calibrationData=50;70,1250" << dataError;
    QTest::newRow("no parts") << "calibrationData=;;" << dataError;
    // The two good pairs would be enough for linear mode, so a bad pair refuses the whole list and
    // is not skipped.
    QTest::newRow("field not a number") << "calibrationData=50,abc;70,1250;100,1000" << dataError;
    // Both the date and the data are bad, which pins the order of the checks: the date error is
    // reported first.
    QTest::newRow("month 13") << "correctionDate=2024-13-01|calibrationData=50" << QStringLiteral(
        "Correction date cannot be parsed! Correct format: YYYY-MM-DD");
    QTest::newRow("half-life 0") << "halfLifePeriod=0" << QStringLiteral("Half-life period must be above 0 days");
    // 50 and 50.2 both round to 50, leaving two points, so the spline minimum applies after
    // merging.
    QTest::newRow("spline points merged by rounding")
        << "mode=spline|calibrationData=50,1350;50.2,1250;100,1000" << splineError;
    // 0 and 0.3 both round to 0 and leave a single frequency. The range error is expected here,
    // not the one about too few points.
    QTest::newRow("single frequency 0")
        << "calibrationData=0,1000;0.3,1000|correctionFrequency=0" << rangeError;
}

void TestDensimeterDevice::refused()
{
    QFETCH(QString, settings);
    QFETCH(QString, error);

    DensimeterDevice device;
    QVERIFY(!initialise(device, settings, 0, &today));
    QCOMPARE(device.getError(), error);
    QVERIFY(std::isnan(densityOf(device, 75)));
}

void TestDensimeterDevice::splineFollowsNaturalCubic_data()
{
    // From make_densimeter_spline.py.
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("expected");
    QTest::newRow("50 Hz") << 50.0 << 1350.0;
    QTest::newRow("55.5 Hz") << 55.5 << 1331.9418303571429;
    QTest::newRow("62 Hz") << 62.0 << 1304.262857142857;
    QTest::newRow("70 Hz") << 70.0 << 1250.0;
    QTest::newRow("74.25 Hz") << 74.25 << 1209.0840736607145;
    // Close to the calibration point at 80 Hz but not 1150, so spline mode does not snap to a
    // point the way linear mode does.
    QTest::newRow("79.9 Hz") << 79.9 << 1150.9802707142856;
    QTest::newRow("88 Hz") << 88.0 << 1081.2228571428573;
    QTest::newRow("95.5 Hz") << 95.5 << 1028.8674999999998;
    QTest::newRow("100 Hz") << 100.0 << 1000.0;
}

void TestDensimeterDevice::splineFollowsNaturalCubic()
{
    QFETCH(double, frequency);
    QFETCH(double, expected);

    DensimeterDevice device;
    QVERIFY2(initialise(device, QStringLiteral("mode=spline"), 0, &today), qPrintable(device.getError()));
    const double actual = densityOf(device, frequency);
    QVERIFY2(std::fabs(actual - expected) < 1e-6, qPrintable(QString::number(actual, 'g', 17)));
}

void TestDensimeterDevice::debugCurve()
{
    DensimeterDevice device;
    // The curve is emitted during initialisation, so the spy has to be in place before it.
    QSignalSpy spy(&device, &DensimeterDevice::outputDebugVector);
    QVERIFY(initialise(device, QString(), 0, &today));
    QCOMPARE(spy.count(), 1);
    const DoubleVec curve = spy.first().first().value<DoubleVec>();
    QCOMPARE(curve.size(), 30);
    // 1412.5 is where the first segment's slope leads at 37.5 Hz: 1350 + 12.5 x 5. The last value
    // is the lower limit.
    QCOMPARE(curve.first(), 1412.5);
    QCOMPARE(curve.last(), 1000.0);
}

void TestDensimeterDevice::dayChangeMovesTheCurve()
{
    QDate day = today;
    DensimeterDevice device;
    QVERIFY(initialise(device, QString(), 0, &day));
    QCOMPARE(densityOf(device, 45), 1400.0 - 5 * 5);
    // The device is not initialised again: the next input alone has to notice the new date and use
    // the decayed curve.
    day = today.addDays(949);
    QCOMPARE(densityOf(device, 45), 1075.0);
}

void TestDensimeterDevice::inputsBeforeInitialisationIgnored()
{
    DensimeterDevice device;
    QSignalSpy frequencies(&device, &DensimeterDevice::outputFrequency);
    QVERIFY(std::isnan(densityOf(device, 75)));
    QCOMPARE(frequencies.count(), 0);
}

QTEST_GUILESS_MAIN(TestDensimeterDevice)
#include "tst_densimeterdevice.moc"
