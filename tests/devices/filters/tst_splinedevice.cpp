/*
 * Checks a device that turns numbers into calibrated ones along a curve through given points,
 * either as straight segments or as a cubic spline. Tests pass the points as text with a mode,
 * initialise the device, then send inputs and compare the emitted numbers. Initialisation also
 * emits the curve itself once, sampled as a vector, so a listener for it has to be connected
 * beforehand. Further cases compare against reference results, go through the rejected
 * configurations and check that sampling ends for very large x.
 */
#include "devices/filters/splinedevice.h"
#include "filterreference.h"
#include "filtertesthelpers.h"
#include "testenvironment.h"

#include <cmath>

using FilterTest::Vectors;
using QuarnTest::notANumber;
using QuarnTest::Values;

namespace {

void configure(SplineDevice& device, const QString& data, const QString& mode)
{
    // A null text keeps the default, while an empty one is set. The failure row with empty data
    // depends on that difference.
    if (!data.isNull())
        device.setParam(QStringLiteral("data"), data);
    if (!mode.isNull())
        device.setParam(QStringLiteral("mode"), mode);
}

// A spline through (0, 0), (1, 10), (2, 0) with zero curvature at the ends:
// its first piece is −5x³ + 15x.
constexpr double peakSplineAtHalf = 6.875;

} // namespace

class TestSplineDevice : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void defaults();
    void curves_data();
    void curves();
    void references_data();
    void references();
    void failures_data();
    void failures();
    void farOffPointsEndTheSampledCurve();
};

void TestSplineDevice::declaration()
{
    SplineDevice device;
    QCOMPARE(device.params().size(), 2);
    const Param* data = device.params().first();
    QCOMPARE(data->name(), QStringLiteral("data"));
    QCOMPARE(data->raw(), QStringLiteral("0,0;0.5,0.5;1,1"));
    QCOMPARE(data->displayName(), QStringLiteral("Data"));
    QCOMPARE(data->description(), QStringLiteral("Calibration data points in format: x0,f0;x1,f1;x2,f2;..."));
    const Param* mode = device.params().last();
    QCOMPARE(mode->name(), QStringLiteral("mode"));
    QCOMPARE(mode->raw(), QStringLiteral("spline"));
    QCOMPARE(mode->options(), (QStringList{"spline", "linear"}));
    QVERIFY(mode->getStrictOptions());
    QCOMPARE(mode->displayName(), QStringLiteral("Mode"));
    QCOMPARE(mode->description(), QStringLiteral("Interpolation mode: spline (requires at least 3 points) or "
                                                 "linear (requires at least 2 points)"));
    QCOMPARE(device.getSignals(), (QStringList{"output(double)", "outputDebugVector(DoubleVec)"}));
    QCOMPARE(device.getSlots(), (QStringList{"input(double)"}));
    QCOMPARE(SplineDevice::typeInfo().categories, QStringList{"maths"});
    QCOMPARE(SplineDevice::typeInfo().threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(SplineDevice::typeInfo().connectionPolicy, DeviceTypeInfo::Immediate);
}

void TestSplineDevice::defaults()
{
    SplineDevice device;
    device.setObjectName(QStringLiteral("curve"));
    Vectors curves;
    // Connected before initialise(), because the sampled curve is emitted during initialisation
    // and a later connection would miss it.
    QObject::connect(&device, &SplineDevice::outputDebugVector,
                     [&curves](const DoubleVec& curve) { curves.append(curve); });
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);

    // Not initialised yet, so this adds nothing to the three results expected below.
    device.input(0.25);
    static_cast<BaseDevice&>(device).initialise(true);
    QVERIFY(device.isInitialised());
    QCOMPARE(device.description(), QStringLiteral("curve"));
    for (double input : {0.25, 2.0, -1.0})
        device.input(input);
    // The default points lie on y = x, and the curve continues past both ends: 2 gives 2 and -1
    // gives -1, not the end values 1 and 0.
    QVERIFY2(QuarnTest::sameValues(emitted, {0.25, 2, -1}), qPrintable(QuarnTest::show(emitted)));

    // The straight line sampled from 0.25 before the first point in steps of 0.05.
    QCOMPARE(curves.size(), 1);
    const DoubleVec& curve = curves.first();
    // From -0.25 to 1.25 there are 30 steps of 0.05, which makes 31 samples. Since 0.05 is not
    // exact in binary, rounding can put the last one just past the end, so 30 is accepted too.
    QVERIFY2(curve.size() == 30 || curve.size() == 31, qPrintable(QString::number(curve.size())));
    for (int i = 0; i < curve.size(); ++i)
        QVERIFY(std::fabs(curve.at(i) - (-0.25 + 0.05 * i)) < 1e-12);
}

void TestSplineDevice::curves_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");

    const Values inputs{0.5, 1, 3, -1};
    // The outer segments are extended beyond the points: 3 follows the falling segment to -10, and
    // -1 follows the rising one to -10.
    const Values segments{5, 10, -10, -10};
    QTest::newRow("linear") << "0,0;1,10;2,0" << "linear" << inputs << segments;
    QTest::newRow("linear, descending pairs") << "2,0;1,10;0,0" << "linear" << inputs << segments;
    // The point (1, 10) replaces (1, 5); with the earlier pair, 0.5 would give 2.5 instead of 5.
    // The text-file table does the reverse and keeps the first pair.
    QTest::newRow("linear, later pair for an x wins") << "0,0;1,5;2,0;1,10" << "linear" << inputs << segments;
    // Covers empty parts between semicolons as well as the trailing comma in 1,10, which still
    // counts as two fields.
    QTest::newRow("linear, empty parts skipped") << ";0,0;;1,10,;2,0;" << "linear" << inputs << segments;
    // The two modes differ for NaN: linear emits 0, and the spline row further down expects NaN.
    QTest::newRow("linear, NaN gives 0") << "0,0;1,10;2,0" << "linear" << Values{notANumber} << Values{0};
    // The points are symmetric about x = 1, so 0.5 and 1.5 give the same value. Straight segments
    // would give 5 there, which tells the modes apart.
    QTest::newRow("spline") << "0,0;1,10;2,0" << "spline" << Values{0.5, 1.5, 1} << Values{peakSplineAtHalf,
                                                                                            peakSplineAtHalf, 10};
    QTest::newRow("spline, unsorted pairs") << "1,10;2,0;0,0" << "spline" << Values{0.5} << Values{peakSplineAtHalf};
    QTest::newRow("spline, NaN gives NaN") << "0,0;1,10;2,0" << "spline" << Values{notANumber} << Values{notANumber};
    // The option check ignores case, the mode test does not.
    QTest::newRow("Linear selects spline") << "0,0;1,10;2,0" << "Linear" << Values{0.5} << Values{peakSplineAtHalf};
}

void TestSplineDevice::curves()
{
    QFETCH(QString, data);
    QFETCH(QString, mode);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);

    SplineDevice device;
    configure(device, data, mode);
    QVERIFY2(device._initialise(), qPrintable(device.getError()));
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    for (double input : inputs)
        device.input(input);
    QVERIFY2(QuarnTest::sameValues(emitted, expected), qPrintable(QuarnTest::show(emitted)));
}

void TestSplineDevice::references_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<Values>("expected");
    // Both modes run over the same points and inputs, so the expected lists have to match
    // calibrationInputs in length and order.
    QTest::newRow("linear against numpy.interp") << "linear" << FilterReference::calibrationLinear;
    QTest::newRow("spline against CubicSpline") << "spline" << FilterReference::calibrationSpline;
}

void TestSplineDevice::references()
{
    QFETCH(QString, mode);
    QFETCH(Values, expected);

    SplineDevice device;
    configure(device, QString::fromLatin1(FilterReference::calibrationText), mode);
    QVERIFY(device._initialise());
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    for (double input : FilterReference::calibrationInputs)
        device.input(input);
    QVERIFY2(QuarnTest::sameValues(emitted, expected), qPrintable(QuarnTest::show(emitted)));
}

void TestSplineDevice::failures_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("errorText");

    const QString invalid = QStringLiteral("Invalid calibration data! Format: x0,f0;x1,f1;...");
    const QString spline = QStringLiteral("Spline mode requires at least 3 points");
    const QString linear = QStringLiteral("Linear mode requires at least 2 points");
    // One malformed part rejects the whole text; the valid pair before it is not used on its own.
    QTest::newRow("pair without y") << "1,2;3" << "spline" << invalid;
    QTest::newRow("x not a number") << "a,1;2,3;4,5" << "spline" << invalid;
    // Qt's number parsing accepts nan as a value, so successful parsing alone does not make an x
    // usable.
    QTest::newRow("NaN x") << "nan,1;2,3;4,5" << "linear" << invalid;
    QTest::newRow("three fields") << "1,2,3;4,5;6,7" << "linear" << invalid;
    QTest::newRow("no part") << ";;" << "spline" << invalid;
    QTest::newRow("empty") << "" << "linear" << invalid;
    QTest::newRow("spline, two points") << "0,0;1,1" << "spline" << spline;
    // Points are counted after pairs with the same x have been merged: three pairs, but just the
    // two positions 0 and 1.
    QTest::newRow("spline, two distinct x") << "0,0;1,1;1,2" << "spline" << spline;
    QTest::newRow("linear, one point") << "0,0" << "linear" << linear;
    // Two pairs that share x = 0 leave one point, too few for a segment.
    QTest::newRow("linear, one distinct x") << "0,0;0,1" << "linear" << linear;
    // The points are valid here, so the option list of the mode parameter is what stops
    // initialisation.
    QTest::newRow("unknown mode") << "0,0;1,1;2,2" << "cubic"
                                  << "Parameter \"mode\" (\"Mode\") doesn't match any available option: \"spline\", \"linear\".";
}

void TestSplineDevice::failures()
{
    QFETCH(QString, data);
    QFETCH(QString, mode);
    QFETCH(QString, errorText);

    SplineDevice device;
    configure(device, data, mode);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getError(), errorText);
    QCOMPARE(device.getState(), BaseDevice::Failed);
    Values emitted;
    FilterTest::recordNumbers(&device, emitted);
    // After a failed initialisation the device stays silent instead of falling back to its default
    // curve.
    device.input(1);
    QVERIFY(emitted.isEmpty());
}

// Steps of 1.6 do not move a start near 1e17, where doubles lie 16 apart.
void TestSplineDevice::farOffPointsEndTheSampledCurve()
{
    SplineDevice device;
    // The three points span 32, and a twentieth of that is the step of 1.6. Added to 1e17 it
    // rounds back to the same number, so a loop waiting for x to pass the end would never finish.
    configure(device, QStringLiteral("1e17,0;100000000000000016,1;100000000000000032,2"), QStringLiteral("linear"));
    Vectors curves;
    QObject::connect(&device, &SplineDevice::outputDebugVector,
                     [&curves](const DoubleVec& curve) { curves.append(curve); });
    QVERIFY(device._initialise());
    QCOMPARE(curves.size(), 1);
    // An upper bound suffices, since the samples cannot advance evenly here: the curve may be
    // shorter, but not longer than the 31 samples of an ordinary range.
    QVERIFY(curves.first().size() <= 31);
}

QUARN_TEST_MAIN(TestSplineDevice)
#include "tst_splinedevice.moc"
