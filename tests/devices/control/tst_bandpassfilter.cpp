/*
 * Feeds number sequences to BandPassFilter and compares the emitted values with hand-worked
 * responses and with reference tables. The tests set both frequencies through configure(),
 * initialise the device and pass the inputs through run(), which returns what was emitted
 * meanwhile. The filter keeps a history between inputs, so results depend on the earlier ones
 * until the device is initialised again. Further tests cover frequencies that must be refused and
 * what the filter does before and after initialisation.
 */
#include "devices/control/bandpassfilter.h"
#include "devicetesthelpers.h"
#include "referencevalues.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>

using namespace QuarnTest;

namespace {

// Takes the frequencies as text, so that rows can also pass values such as "nan" or "fast". The
// tests call it before _initialise().
void configure(BandPassFilter& device, const QString& passFrequency, const QString& samplingFrequency)
{
    device.setParam(QStringLiteral("pass frequency"), passFrequency);
    device.setParam(QStringLiteral("discretization frequency"), samplingFrequency);
}

// The spy exists for this call alone, so the result holds just the outputs of this batch, while
// the filter's history carries over to the next one. Outputs must be emitted during input(), as no
// event loop runs here; an empty result means the device stayed silent.
Values run(BandPassFilter& device, const Values& inputs)
{
    QSignalSpy spy(&device, &BandPassFilter::output);
    for (double value : inputs)
        device.input(value);
    return outputs(spy);
}

// Within floating-point error of a result scaled like the signal.
bool close(const Values& actual, const Values& expected)
{
    if (actual.size() != expected.size())
        return false;
    // The tolerance is 1e-9 for expected values up to 1 in size and grows with them beyond that:
    // 1e-6 for an expected 1000.
    for (int i = 0; i < actual.size(); ++i) {
        // Handled apart because arithmetic with NaN or infinity yields NaN or an infinite
        // tolerance, and the greater-than test would then accept a wrong value.
        if (std::isnan(expected.at(i)) || std::isinf(expected.at(i))) {
            if (!sameValue(actual.at(i), expected.at(i)))
                return false;
        } else if (std::fabs(actual.at(i) - expected.at(i)) > 1e-9 * qMax(1.0, std::fabs(expected.at(i)))) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestBandPassFilter : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void responses_data();
    void responses();
    void reference_data();
    void reference();
    void reinitialisingClearsHistory();
    void lifecycle();
    void refusedFrequencies_data();
    void refusedFrequencies();
};

void TestBandPassFilter::declaration()
{
    BandPassFilter device;
    QStringList listed;
    for (const Param* param : device.params())
        listed << param->name() + '=' + param->raw() + '|' + param->displayName();
    // Nothing follows the bar, so both display names are empty.
    QCOMPARE(listed, (QStringList{"pass frequency=1000|", "discretization frequency=44000|"}));
}

void TestBandPassFilter::responses_data()
{
    QTest::addColumn<QString>("passFrequency");
    QTest::addColumn<QString>("samplingFrequency");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");

    // The rows fit y[n] = x[n] - x[n-2] - c*y[n-1] - y[n-2]. With pass frequency 0, c is 1: the
    // third output is 0 - 1 + 1 - 1 = -1 and the fourth 0 - 0 + 1 + 1 = 2. In the next row c is
    // 0.5, the cosine of a sixth of a turn.
    QTest::newRow("impulse, pass 0") << "0" << "44000" << Values{1, 0, 0, 0, 0, 0} << Values{1, -1, -1, 2, -1, -1};
    QTest::newRow("impulse, a sixth of the sampling frequency")
        << "1000" << "6000" << Values{1, 0, 0, 0} << Values{1, -0.5, -1.75, 1.375};
    // A value that is not finite passes unchanged and leaves the section as
    // it was: the rest is the plain impulse response.
    QTest::newRow("NaN bypasses the section")
        << "0" << "44000" << Values{1, notANumber, 0, 0, 0} << Values{1, notANumber, -1, -1, 2};
    QTest::newRow("infinity bypasses the section")
        << "0" << "44000" << Values{1, 0, -infinity, 0} << Values{1, -1, -infinity, -1};
    // An overflow is passed on, and the section restarts from rest.
    QTest::newRow("overflow restarts the section")
        << "0" << "44000" << Values{1.5e308, -1.5e308, 1, 0} << Values{1.5e308, -infinity, 1, -1};
}

void TestBandPassFilter::responses()
{
    QFETCH(QString, passFrequency);
    QFETCH(QString, samplingFrequency);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);

    BandPassFilter device;
    configure(device, passFrequency, samplingFrequency);
    QVERIFY(device._initialise());
    const Values actual = run(device, inputs);
    QVERIFY2(close(actual, expected), qPrintable(show(actual)));
}

void TestBandPassFilter::reference_data()
{
    QTest::addColumn<double>("passFrequency");
    QTest::addColumn<double>("samplingFrequency");
    QTest::addColumn<Values>("inputs");
    QTest::addColumn<Values>("expected");
    for (const Reference::BandPassCase& row : Reference::bandPass) {
        QTest::newRow(row.name) << row.passFrequency << row.samplingFrequency
                                << Values(row.input.cbegin(), row.input.cend())
                                << Values(row.output.cbegin(), row.output.cend());
    }
}

void TestBandPassFilter::reference()
{
    QFETCH(double, passFrequency);
    QFETCH(double, samplingFrequency);
    QFETCH(Values, inputs);
    QFETCH(Values, expected);

    BandPassFilter device;
    // 17 significant digits bring a double through text and back unchanged, so the device works
    // with exactly the frequencies of the reference row.
    configure(device, QString::number(passFrequency, 'g', 17), QString::number(samplingFrequency, 'g', 17));
    QVERIFY(device._initialise());
    const Values actual = run(device, inputs);
    QVERIFY2(close(actual, expected), qPrintable(show(actual)));
}

void TestBandPassFilter::reinitialisingClearsHistory()
{
    BandPassFilter device;
    configure(device, QStringLiteral("1000"), QStringLiteral("6000"));
    QVERIFY(device._initialise());
    // The sequence leaves a history that would show: if it were kept, the second run would start
    // with 0.609375 instead of 0.5.
    const Values inputs{0.5, -2, 3, 0.25, 1};
    const Values first = run(device, inputs);
    device._deinitialise();
    QVERIFY(device._initialise());
    QVERIFY2(sameValues(run(device, inputs), first), qPrintable(show(first)));
}

void TestBandPassFilter::lifecycle()
{
    BandPassFilter device;
    configure(device, QStringLiteral("0"), QStringLiteral("44000"));
    // Before the first initialisation there is no coefficient yet.
    QVERIFY(run(device, Values{1, 2}).isEmpty());
    QVERIFY(device._initialise());
    QCOMPARE(run(device, Values{1}), (Values{1}));
    // Afterwards the filter runs on in any state, with its history.
    device._deinitialise();
    // These are the second and third values of the impulse response 1, -1, -1, so the 1 fed before
    // deinitialising still counts.
    QCOMPARE(run(device, Values{0, 0}), (Values{-1, -1}));
}

void TestBandPassFilter::refusedFrequencies_data()
{
    // The last column is the parameter the error must name. Zero is refused for the sampling
    // frequency but is a valid pass frequency, as the response rows show.
    QTest::addColumn<QString>("passFrequency");
    QTest::addColumn<QString>("samplingFrequency");
    QTest::addColumn<QString>("named");

    QTest::newRow("sampling frequency 0") << "1000" << "0" << "discretization frequency";
    QTest::newRow("negative sampling frequency") << "1000" << "-44000" << "discretization frequency";
    QTest::newRow("sampling frequency NaN") << "1000" << "nan" << "discretization frequency";
    QTest::newRow("infinite sampling frequency") << "1000" << "inf" << "discretization frequency";
    QTest::newRow("infinite pass frequency") << "inf" << "44000" << "pass frequency";
    QTest::newRow("pass frequency not a number") << "fast" << "44000" << "pass frequency";
}

void TestBandPassFilter::refusedFrequencies()
{
    QFETCH(QString, passFrequency);
    QFETCH(QString, samplingFrequency);
    QFETCH(QString, named);

    BandPassFilter device;
    configure(device, passFrequency, samplingFrequency);
    QVERIFY(!device._initialise());
    QCOMPARE(device.getState(), BaseDevice::Failed);
    QVERIFY2(device.getError().contains(named), qPrintable(device.getError()));
    // A refused initialisation leaves a new device without a coefficient, so inputs produce no
    // output.
    QVERIFY(run(device, Values{1, 0, 0}).isEmpty());
}

QUARN_TEST_MAIN(TestBandPassFilter)
#include "tst_bandpassfilter.moc"
