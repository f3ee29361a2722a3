// A chain of filter and transform devices loaded from a configuration by the
// manager, driven sample by sample, with a receiver of the test's own at its
// end.

#include "configfixture.h"
#include "manager/devicemanager.h"
#include "model/vectortype.h"
#include "testenvironment.h"
#include "testfiles.h"

#include <QTemporaryDir>

namespace {

// Each value passes scaling (4..20 onto 0..100), 1 + 2x, a median of 3,
// a mean of 2, exponential smoothing with k 0.5, a straight calibration
// line ×10 and a table ×0.1. Vectors pass a median of 3 and smoothing along
// the vector.
const char* const entries = R"(scale:
  type: scaling
  params:
    minIn: 4
    maxIn: 20
    maxOut: 100
poly:
  type: Polynome
  params:
    a0: 1
    a1: 2
  connections:
    this.input(double): scale.output(double)
median:
  type: medianfilter
  params:
    bufferSize: 3
  connections:
    this.input(double): poly.output(double)
average:
  type: average_filter
  params:
    Window_size: 2
  connections:
    this.input(double): median.output(double)
smooth:
  type: exponentialfilter
  params:
    oldCoeff: 0.5
    process vectors: by element
  connections:
    this.input(double): average.output(double)
    this.input(DoubleVec): median.output(DoubleVec)
curve:
  type: spline
  params:
    data: 0,0;100,1000
    mode: linear
  connections:
    this.input(double): smooth.output(double)
table:
  type: picewise_transformation
  params:
    Function_file: TABLE
  connections:
    this.input(double): curve.output(double)
)";

/// Collects what reaches it.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QVector<double> values;
    QVector<DoubleVec> vectors;

public slots:
    void takeValue(double value) { values.append(value); }
    void takeVector(DoubleVec value) { vectors.append(value); }
};

} // namespace

class TestFiltersGraph : public QObject
{
    Q_OBJECT
private slots:
    void valuesReachTheReceiver()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString table = dir.filePath(QStringLiteral("table.txt"));
        QuarnTest::writeFile(table, "0 0\n10000 1000\n");

        DeviceManager manager(false);
        QuarnTest::writeAndLoad(manager, dir.filePath(QStringLiteral("filters.yml")),
                                QByteArray(entries).replace("TABLE", table.toUtf8()));
        for (const char* name : {"scale", "poly", "median", "average", "smooth", "curve", "table"})
            QCOMPARE(manager.getDeviceState(QLatin1String(name)), BaseDevice::Working);

        Receiver receiver;
        manager.connectObject(QStringLiteral("table"), &receiver, QStringLiteral("output(double)"),
                              QStringLiteral("takeValue(double)"), false);
        manager.connectObject(QStringLiteral("smooth"), &receiver, QStringLiteral("output(DoubleVec)"),
                              QStringLiteral("takeVector(DoubleVec)"), false);

        BaseDevice* scale = manager.getDevice(QStringLiteral("scale"));
        QVERIFY(scale);
        for (double x : {4.0, 12.0, 20.0, 8.0, 16.0})
            QVERIFY(QMetaObject::invokeMethod(scale, "input", Q_ARG(double, x)));
        // scaled 0 50 100 25 75; 1 + 2x: 1 101 201 51 151; medians 1 101 101
        // 101 151; means from the second: 51 101 101 126; smoothed 51 76
        // 88.5 107.25; ×10 and ×0.1 give them back.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.values, (QVector<double>{51, 76, 88.5, 107.25}), QuarnTest::configWaitMs);

        BaseDevice* median = manager.getDevice(QStringLiteral("median"));
        QVERIFY(median);
        QVERIFY(QMetaObject::invokeMethod(median, "input", Q_ARG(DoubleVec, DoubleVec({5, 1, 9, 2, 8}))));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.vectors, (QVector<DoubleVec>{{5, 5, 3.5, 5.75, 6.875}}),
                                  QuarnTest::configWaitMs);

        manager.deinitialise(true);
    }
};

QUARN_TEST_MAIN(TestFiltersGraph)
#include "tst_filters_graph.moc"
