/*
 * Checks the device that turns an arm angle and a linkage angle into a bucket angle, and its
 * calibration, which goes the other way, from a known bucket angle back to the shift setting. The
 * tests set parameters through initialise(), feed poses through bucket() and read results from a
 * signal spy. Order matters: parameters are set before _initialise(), and calibrate() works on the
 * angles fed last. NaN stands for "nothing emitted" in bucket() and for "no answer" from
 * calibrate().
 */
#include "devices/instruments/bucketlinkage.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

constexpr double tolerance = 1e-3;

bool initialise(BucketLinkage& device, const QString& axes, double shift = 0)
{
    device.setParam(QStringLiteral("axes"), axes);
    // Seventeen significant digits carry a double through text without loss, so the text form adds
    // no rounding to a shift found by calibrate() and fed to another device.
    device.setParam(QStringLiteral("shift"), QString::number(shift, 'g', 17));
    return device._initialise();
}

// The bucket angle for one pair of angles, NaN when nothing is emitted.
double bucket(BucketLinkage& device, double arm, double linkage)
{
    // The spy lives for this call alone, so outputs of earlier pairs are not seen. The arm angle
    // goes first, and the output is expected once the linkage angle completes the pair.
    QSignalSpy spy(&device, &BucketLinkage::output);
    device.armAngle(arm);
    device.linkageAngle(linkage);
    return spy.isEmpty() ? std::nan("") : spy.first().first().toDouble();
}

} // namespace

class TestBucketLinkage : public QObject
{
    Q_OBJECT
private slots:
    void bucketAngle_data();
    void bucketAngle();
    void calibrateInvertsTheCalculation_data();
    void calibrateInvertsTheCalculation();
    void anglesPairUp();
    void impossibleGeometryEmitsNothing();
    void axesMatchedWithCase();
    void calibrateWithoutAnglesIsNotANumber();
};

void TestBucketLinkage::bucketAngle_data()
{
    QTest::addColumn<QString>("axes");
    QTest::addColumn<double>("arm");
    QTest::addColumn<double>("linkage");
    QTest::addColumn<double>("shift");
    QTest::addColumn<double>("expected");

    QTest::newRow("tamsel at rest") << "tamsel" << 0.0 << 0.0 << 0.0 << -72.5967;
    QTest::newRow("tamsel") << "tamsel" << 10.0 << 20.0 << 0.0 << -49.2330;
    QTest::newRow("brivo") << "brivo" << 10.0 << 20.0 << 0.0 << -99.7025;
    QTest::newRow("korvinel") << "korvinel" << 10.0 << 20.0 << 0.0 << -172.8560;
    // Differs from the "tamsel" row in the shift alone. A shift of 5 moves the result by about
    // 6.87 degrees, from -49.2330 to -42.3635, so the shift is not simply added to the bucket
    // angle.
    QTest::newRow("tamsel shifted") << "tamsel" << 10.0 << 20.0 << 5.0 << -42.3635;
}

void TestBucketLinkage::bucketAngle()
{
    QFETCH(QString, axes);
    QFETCH(double, arm);
    QFETCH(double, linkage);
    QFETCH(double, shift);
    QFETCH(double, expected);

    BucketLinkage device;
    QVERIFY(initialise(device, axes, shift));
    const double actual = bucket(device, arm, linkage);
    QVERIFY2(std::fabs(actual - expected) < tolerance, qPrintable(QString::number(actual, 'g', 10)));
    // The pair has already been used up for the output, yet calibrate() still works from it. It
    // returns the whole shift and not a change to the one set: the row with shift 5 expects 5, not
    // 0.
    QVERIFY2(std::fabs(device.calibrate(actual) - shift) < tolerance, qPrintable(QString::number(device.calibrate(actual))));
}

void TestBucketLinkage::calibrateInvertsTheCalculation_data()
{
    QTest::addColumn<QString>("axes");
    for (const char* axes : {"tamsel", "brivo", "korvinel"})
        QTest::newRow(axes) << QString::fromLatin1(axes);
}

// A device with shift 0 finds a shift that gives back the bucket angle of a
// device with another shift, over a grid of poses.
void TestBucketLinkage::calibrateInvertsTheCalculation()
{
    QFETCH(QString, axes);

    int checked = 0;
    for (double shift : {-15.0, -4.0, 0.0, 5.0, 12.0}) {
        BucketLinkage reference;
        BucketLinkage calibrating;
        QVERIFY(initialise(reference, axes, shift));
        QVERIFY(initialise(calibrating, axes));
        for (double arm : {-30.0, 0.0, 10.0, 40.0}) {
            for (double linkage : {-20.0, 0.0, 20.0, 50.0}) {
                const double angle = bucket(reference, arm, linkage);
                if (std::isnan(angle))
                    continue;
                // Run only to leave the pose in the device for calibrate(). The returned angle is
                // dropped, since with shift 0 it differs from the reference or may not exist.
                bucket(calibrating, arm, linkage);
                const double found = calibrating.calibrate(angle);
                // Several shifts may close the linkage at one bucket angle;
                // the one found must give the angle back.
                BucketLinkage check;
                QVERIFY(initialise(check, axes, found));
                const double again = bucket(check, arm, linkage);
                QVERIFY2(std::fabs(found - shift) < tolerance || std::fabs(again - angle) < tolerance,
                         qPrintable(QStringLiteral("arm %1 linkage %2 shift %3 gave %4")
                                        .arg(arm).arg(linkage).arg(shift).arg(found)));
                ++checked;
            }
        }
    }
    // The grid has 5 x 4 x 4 = 80 poses for each axis set. Poses that emit nothing are skipped, so
    // this keeps the test from passing with hardly anything compared.
    QVERIFY(checked > 40);
}

void TestBucketLinkage::anglesPairUp()
{
    BucketLinkage device;
    QVERIFY(initialise(device, QStringLiteral("tamsel")));
    QSignalSpy spy(&device, &BucketLinkage::output);
    device.armAngle(50);
    device.armAngle(0);
    device.armAngle(10);
    // Three arm angles without a linkage angle make no pair. The value checked below is that of
    // the "tamsel" row for 10 and 20, so the latest arm angle replaces the waiting ones.
    QCOMPARE(spy.count(), 0);
    device.linkageAngle(20);
    QCOMPARE(spy.count(), 1);
    QVERIFY(std::fabs(spy.first().first().toDouble() + 49.2330) < tolerance);
    // The first pair used up the arm angle, so a linkage angle alone gives no second output.
    device.linkageAngle(20);
    QCOMPARE(spy.count(), 1);
}

void TestBucketLinkage::impossibleGeometryEmitsNothing()
{
    for (const char* axes : {"tamsel", "brivo", "korvinel"}) {
        BucketLinkage device;
        QVERIFY(initialise(device, QString::fromLatin1(axes)));
        device.D(0);
        // The pose 10 and 20 gives a finite angle for all three axis sets in bucketAngle_data(),
        // so the NaN here comes from the changed geometry and not from the pose.
        QVERIFY2(std::isnan(bucket(device, 10, 20)), axes);
        // The pair was consumed all the same.
        QSignalSpy spy(&device, &BucketLinkage::output);
        device.D(0.5);
        // If the linkage angle 20 were still waiting, this arm angle would complete a pair.
        device.armAngle(10);
        QCOMPARE(spy.count(), 0);
    }
}

void TestBucketLinkage::axesMatchedWithCase()
{
    BucketLinkage device;
    QVERIFY(!initialise(device, QStringLiteral("Tamsel")));
    QCOMPARE(device.getError(), QStringLiteral("Unknown axis type"));
}

void TestBucketLinkage::calibrateWithoutAnglesIsNotANumber()
{
    BucketLinkage device;
    // Two ways of having no full pose: no angles at all before initialisation, then an arm angle
    // without a linkage angle.
    QVERIFY(std::isnan(device.calibrate(0)));
    QVERIFY(initialise(device, QStringLiteral("brivo")));
    device.armAngle(10);
    QVERIFY(std::isnan(device.calibrate(0)));
}

QTEST_GUILESS_MAIN(TestBucketLinkage)
#include "tst_bucketlinkage.moc"
