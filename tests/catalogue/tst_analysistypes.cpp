/*
 * Runs the same list of built-in types through two data-driven tests. One compares the catalogue's
 * record of a type with the expected categories and policies; the other creates the device with
 * its default parameters and feeds extreme values to its slots, found through the meta-object. The
 * second has no expected outputs: it passes when the calls can be made, the process survives them
 * and the device can afterwards be initialised or says why not.
 */
#include "manager/devicemanager.h"
#include "model/basedevice.h"
#include "model/vectortype.h"
#include "testenvironment.h"

#include <QMetaMethod>

#include <complex>
#include <limits>

// The spectral and vector-analysis types in the built-in catalogue, and what
// each survives at its default settings.
class TestAnalysisTypes : public QObject
{
    Q_OBJECT
private slots:
    void registration_data();
    void registration();
    void hostileInputs_data();
    void hostileInputs();

private:
    void addRows();
};

// Both _data() functions call this, so a type added to the table gets both tests. hostileInputs()
// leaves the categories column unread.
void TestAnalysisTypes::addRows()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("categories");
    // The type name, then its categories in order.
    const char* const rows[] = {
        "RangePass filters",
        "fft filters dataProcessing",
        "ifft filters dataProcessing",
        "FftFilter filters",
        "complex_decompose array",
        "dx_di array dataProcessing",
        "CenterOfGravity array algorithms",
        "PeakDetector algorithms",
        "PulseWidth array algorithms",
        "ZeroCrossingCount algorithms",
        "ShiftFreqency algorithms filters",
        "DetectFreqency algorithms",
        "LeastSquareMethod algorithms",
        "ComplexCompose array",
        "DownSampling array",
        "EdgeDetector algorithms",
    };
    for (const char* row : rows) {
        // "fft filters dataProcessing" becomes type "fft" with categories {"filters",
        // "dataProcessing"}; a space therefore cannot be part of a name.
        const QStringList words = QString::fromLatin1(row).split(QLatin1Char(' '));
        QTest::newRow(qPrintable(words.first())) << words.first() << QStringList(words.mid(1));
    }
}

void TestAnalysisTypes::registration_data()
{
    addRows();
}

void TestAnalysisTypes::registration()
{
    QFETCH(QString, type);
    QFETCH(QStringList, categories);
    DeviceManager manager(false);
    QVERIFY(manager.getDeviceTypes(false).contains(type));
    const DeviceTypeInfo info = manager.getDeviceTypeInfo(type);
    QCOMPARE(info.categories, categories);
    QCOMPARE(info.threadingPolicy, DeviceTypeInfo::SharedThread);
    QCOMPARE(info.connectionPolicy, DeviceTypeInfo::Immediate);
    QVERIFY(info.title.isEmpty());
    QVERIFY(info.description.isEmpty());
    // With true the list holds category paths, so a type with two categories must be found under
    // both: "filters/fft" and "dataProcessing/fft".
    const QStringList paths = manager.getDeviceTypes(true);
    for (const QString& category : categories)
        QVERIFY2(paths.contains(category + '/' + type), qPrintable(category + '/' + type));
}

void TestAnalysisTypes::hostileInputs_data()
{
    addRows();
}

void TestAnalysisTypes::hostileInputs()
{
    QFETCH(QString, type);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // lowest() is the most negative finite double; min() would be the smallest positive normal
    // one.
    const double doubles[] = {0.0, nan, inf, -inf, std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest()};
    const int ints[] = {0, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    DoubleVec millionReal(1000000);
    // Cycles through -3, -2 and so on up to 3, so the long vector averages zero over a period of
    // seven and keeps changing sign.
    for (int i = 0; i < millionReal.size(); ++i)
        millionReal[i] = (i % 7) - 3.0;
    const DoubleVec doubleVectors[] = {DoubleVec(), millionReal, DoubleVec{nan, inf, -inf, 0, 0, nan},
                                       DoubleVec{1}, DoubleVec(1000000, 0.0)};
    const ComplexVec complexVectors[] = {ComplexVec(), ComplexVec(1000000, std::complex<double>(1, -1)),
                                         ComplexVec{{nan, inf}, {-inf, 0}}};

    DeviceManager manager(false);
    const QString name = manager.createDevice(type, false);
    QVERIFY(!name.isEmpty());
    BaseDevice* device = manager.getDevice(name);
    QVERIFY(device);
    // Defaults may fail, but then with a reason.
    QVERIFY2(device->_initialise() || !device->getError().isEmpty(), qPrintable(type));

    // Every slot with its parameter types taken from the meta-object, with
    // the device initialised and again after a deinitialisation.
    for (int round = 0; round < 2; ++round) {
        const QMetaObject* meta = device->metaObject();
        // Starting at BaseDevice's method count skips the slots inherited from it and leaves those
        // of the type itself and of classes in between.
        for (int i = BaseDevice::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Slot || method.parameterCount() != 1)
                continue;
            const QByteArray parameter = method.parameterTypes().first();
            if (parameter == "DoubleVec") {
                // A direct connection runs the slot in this thread before invoke() returns. The
                // result only says whether the call was made. Q_ARG's type name has to match the
                // slot's parameter, hence one branch per type; slots taking another type are
                // passed over.
                for (const DoubleVec& value : doubleVectors)
                    QVERIFY(method.invoke(device, Qt::DirectConnection, Q_ARG(DoubleVec, value)));
            } else if (parameter == "ComplexVec") {
                for (const ComplexVec& value : complexVectors)
                    QVERIFY(method.invoke(device, Qt::DirectConnection, Q_ARG(ComplexVec, value)));
            } else if (parameter == "double") {
                for (const double value : doubles)
                    QVERIFY(method.invoke(device, Qt::DirectConnection, Q_ARG(double, value)));
            } else if (parameter == "int") {
                for (const int value : ints)
                    QVERIFY(method.invoke(device, Qt::DirectConnection, Q_ARG(int, value)));
            }
        }
        // Round 0 ends here with the device deinitialised, so round 1 sends the same values to a
        // device that is not initialised, then deinitialises it a second time.
        device->_deinitialise();
    }
    QVERIFY(device->_initialise() || !device->getError().isEmpty());
}

QUARN_TEST_MAIN(TestAnalysisTypes)
#include "tst_analysistypes.moc"
