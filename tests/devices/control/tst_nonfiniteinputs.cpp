// A single infinite or NaN input must not spoil the state that a device
// keeps from one input to the next: once finite values come again, every
// device that holds a running total, window, filter state or reference
// answers finite values.

#include "manager/devicemanager.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

using Settings = QMap<QString, QString>;

// The settings of a row are parameter names mapped to their text values. The name given here only
// labels the created device, and no check depends on it.
const QString probeName = QStringLiteral("probe");

// The order matters: a running sum that takes infinity and then -infinity becomes NaN, and no
// later finite value can repair it. The last infinity comes after the NaN, so a device that merely
// remembers its latest input is left holding an infinity.
QList<double> poison()
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return {infinity, -infinity, std::numeric_limits<double>::quiet_NaN(), infinity};
}

} // namespace

class TestNonFiniteInputs : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls the _data function first and then runs stateRecovers() once for each row it
    // added.
    void stateRecovers_data();
    void stateRecovers();
};

void TestNonFiniteInputs::stateRecovers_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<Settings>("settings");
    // The slot is a bare method name, as QMetaObject::invokeMethod() wants it, while the signal
    // column holds the full signature that QSignalSpy needs.
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QByteArray>("signal");

    QTest::newRow("accumulator total") << "accumulating" << Settings() << QByteArray("input") << QByteArray("output(double)");
    // Only the non-finite values go through setCurrentValue here. The finite ones before and after
    // still use input(), since setting a total is a second way into the same state.
    QTest::newRow("accumulator set to a non-finite total")
        << "accumulating" << Settings() << QByteArray("setCurrentValue") << QByteArray("output(double)");
    QTest::newRow("accumulator with limits")
        << "accumulating" << Settings{{"minValue", "-100"}, {"maxValue", "100"}} << QByteArray("input")
        << QByteArray("output(double)");
    QTest::newRow("statistics mean") << "statistics" << Settings() << QByteArray("input") << QByteArray("average(double)");
    QTest::newRow("statistics deviation")
        << "statistics" << Settings() << QByteArray("input") << QByteArray("deviation(double)");
    QTest::newRow("moving average") << "average_filter" << Settings() << QByteArray("input") << QByteArray("output(double)");
    QTest::newRow("moving dispersion") << "average_filter" << Settings{{"Calc dispersion", "true"}}
                                       << QByteArray("input") << QByteArray("dispersion(double)");
    QTest::newRow("exponential filter")
        << "exponentialfilter" << Settings() << QByteArray("input") << QByteArray("output(double)");
    QTest::newRow("median filter") << "medianfilter" << Settings() << QByteArray("input") << QByteArray("output(double)");
    QTest::newRow("band-pass filter")
        << "bandpass_filter" << Settings() << QByteArray("input") << QByteArray("output(double)");
    // With threshold 0 any change of value passes, so a missing output points to a spoiled
    // reference and not to a change that was too small.
    QTest::newRow("smoothing reference")
        << "smoothing" << Settings{{"threshold", "0"}} << QByteArray("input") << QByteArray("output(double)");
    QTest::newRow("shift register") << "ShiftRegister" << Settings() << QByteArray("input") << QByteArray("output(double)");
}

void TestNonFiniteInputs::stateRecovers()
{
    QFETCH(QString, type);
    QFETCH(Settings, settings);
    QFETCH(QByteArray, slot);
    QFETCH(QByteArray, signal);

    DeviceManager manager(false);
    BaseDevice* device = manager.createDevice(type, probeName, false);
    QVERIFY(device);
    // Settings must be in place before _initialise(), so that the state under test is built with
    // them.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device->setParam(it.key(), it.value());
    QVERIFY2(device->_initialise(), qPrintable(device->getError()));
    // The leading "2" is the code that the SIGNAL() macro puts before a signature. A signature the
    // device does not have makes the spy invalid, which the next check catches.
    QSignalSpy outputs(device, QByteArray("2" + signal).constData());
    QVERIFY(outputs.isValid());
    // The direct connection runs the slot before the call returns. The result is false when the
    // device has no such method taking a double, so a misspelt slot fails the test instead of
    // feeding nothing.
    const auto feed = [&](const char* method, double value) {
        return QMetaObject::invokeMethod(device, method, Qt::DirectConnection, Q_ARG(double, value));
    };

    // Fill the state with finite values first, so that the non-finite ones meet a device already
    // at work.
    for (double value : {1.0, 2.0, 3.0})
        QVERIFY(feed("input", value));
    for (double value : poison())
        QVERIFY(feed(slot.constData(), value));
    // Forget what was emitted so far, so that only answers to the following finite inputs are
    // judged.
    outputs.clear();
    // The values cycle through 4, 5 and 6, so neighbours always differ and a device that reports
    // changes has something to report. Twelve of them give windows and filters time to move on.
    for (int i = 0; i < 12; ++i)
        QVERIFY(feed("input", 4.0 + (i % 3)));

    // A device that falls silent has not recovered either. The check also protects last(), which
    // needs a non-empty list.
    QVERIFY2(!outputs.isEmpty(), "no output once finite values came again");
    // Only the final output counts, so a device may still emit non-finite values while the old
    // ones work their way out.
    const double last = outputs.last().at(0).toDouble();
    QVERIFY2(std::isfinite(last), qPrintable(QStringLiteral("still %1").arg(last)));
}

QUARN_TEST_MAIN(TestNonFiniteInputs)
#include "tst_nonfiniteinputs.moc"
