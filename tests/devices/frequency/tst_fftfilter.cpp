/*
 * Checks a filter that transforms a real series, keeps or removes a frequency band and transforms
 * back to a complex signal. Bins of negative frequency are cleared and the passing bins between 0
 * Hz and half the rate are doubled, so a real wave becomes a rotating complex one. Settings are
 * given as text and take effect when the device is initialised, which has to happen before input
 * is filtered. The tests compare whole output series with reference data or with results worked
 * out by hand, and check which inputs and settings are refused.
 */
#include "devices/frequency/fftfilter.h"
#include "complexseries.h"
#include "frequencyreference.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <complex>

using Complex = std::complex<double>;

namespace {

using Settings = QMap<QString, QString>;

// Only the listed parameters change; the others keep their defaults. The map hands them over
// sorted by key, whatever order they were written in, so no test can depend on the order of
// setting.
void apply(FFTFilter& device, const Settings& settings)
{
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.setParam(it.key(), it.value());
}

} // namespace

class TestFftFilter : public QObject
{
    Q_OBJECT
private slots:
    void declaration();
    void againstNumpy_data();
    void againstNumpy();
    void filters_data();
    void filters();
    void emptyInput();
    void inputBeforeInitialisationIsDropped();
    void refusedSettings_data();
    void refusedSettings();
};

void TestFftFilter::declaration()
{
    FFTFilter device;
    // Each parameter becomes one string of name, raw text and options. Nothing follows the bar
    // when there are no options to choose from.
    QStringList params;
    for (const Param* param : device.params())
        params << param->name() + '=' + param->raw() + '|' + param->options().join(',');
    QCOMPARE(params, (QStringList{"samplingFrequencyHz=48000|", "startFrequencyHz=900|", "endFrequencyHz=1100|",
                                  "filterType=band pass|band pass,band stop"}));
    QCOMPARE(device.getSlots(), QStringList{"input(DoubleVec)"});
    QCOMPARE(device.getSignals(), QStringList{"output(ComplexVec)"});
    QVERIFY(device._initialise());
    QCOMPARE(device.description(), QStringLiteral("FFT Filter(900-1100 Hz)"));

    // The defaults on 1024 samples: bins 19 (19.2) to 23 (23.47) pass.
    std::vector<Complex> spectrum(1024, Complex(1, -1));
    device.applyFilter(spectrum);
    for (int i = 0; i < 1024; ++i) {
        // Passing bins are doubled from (1, -1) to (2, -2). The mirrored bins 1001 to 1005 are not
        // in the range and must be 0.
        const Complex expected = (i >= 19 && i <= 23) ? Complex(2, -2) : Complex(0, 0);
        QVERIFY2(spectrum[std::size_t(i)] == expected, qPrintable(QStringLiteral("bin %1").arg(i)));
    }
}

void TestFftFilter::againstNumpy_data()
{
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(FrequencyReference::filters.size()); ++row)
        QTest::newRow(FrequencyReference::filters[std::size_t(row)].name) << row;
}

void TestFftFilter::againstNumpy()
{
    QFETCH(int, row);
    const FrequencyReference::Filter& reference = FrequencyReference::filters[std::size_t(row)];
    FFTFilter device;
    apply(device, {{"samplingFrequencyHz", QString::number(reference.sampling)},
                   {"startFrequencyHz", QString::number(reference.start)},
                   {"endFrequencyHz", QString::number(reference.end)},
                   {"filterType", reference.bandStop ? "band stop" : "band pass"}});
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &FFTFilter::output);

    DoubleVec input;
    for (int n = 0; n < reference.length; ++n)
        input.append(FrequencyReference::realSample(n));
    device.input(input);
    QCOMPARE(output.count(), 1);
    const ComplexVec actual = output.at(0).at(0).value<ComplexVec>();
    const ComplexVec expected(reference.expected.cbegin(), reference.expected.cend());
    // The sizes must match first, as largestDistance indexes both series by the length of the
    // first.
    QCOMPARE(actual.size(), expected.size());
    QVERIFY2(largestDistance(actual, expected) < 1e-12, "filtered signal differs");
}

void TestFftFilter::filters_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<DoubleVec>("input");
    QTest::addColumn<ComplexVec>("expected");

    DoubleVec cosine;
    ComplexVec exponential;
    // Two periods in 16 samples. At a rate of 16 Hz one bin is 1 Hz, so the cosine sits in bins 2
    // and 14. The band of 1 to 3 Hz doubles bin 2, and bin 14 is cleared, which leaves an
    // exponential of amplitude 1.
    for (int n = 0; n < 16; ++n) {
        cosine.append(std::cos(2 * M_PI * 2 * n / 16));
        exponential.append(std::polar(1.0, 2 * M_PI * 2 * n / 16));
    }
    // From 0 Hz to half the sampling rate, so that the band itself removes no positive frequency.
    const Settings wholeBand{{"samplingFrequencyHz", "8"}, {"startFrequencyHz", "0"}, {"endFrequencyHz", "4"}};

    QTest::newRow("cosine becomes a complex exponential")
        << Settings{{"samplingFrequencyHz", "16"}, {"startFrequencyHz", "1"}, {"endFrequencyHz", "3"}} << cosine
        << exponential;
    // The constant keeps its value: the real part is the input, not twice it.
    QTest::newRow("constant over the whole band") << wholeBand << DoubleVec(8, 1.0) << ComplexVec(8, Complex(1, 0));
    // A constant has only a 0 Hz part, which lies below the start of 1 Hz. The end stays at its
    // default of 1100 Hz, far above half the rate.
    QTest::newRow("constant outside the band") << Settings{{"samplingFrequencyHz", "8"}, {"startFrequencyHz", "1"}}
                                               << DoubleVec(8, 1.0) << ComplexVec(8, Complex(0, 0));
    // One sample stands for the whole rate, which no band holds.
    QTest::newRow("one sample, default band") << Settings() << DoubleVec{3} << ComplexVec{0};
    QTest::newRow("one sample, band with 0 Hz") << wholeBand << DoubleVec{3} << ComplexVec{0};
    // Three samples are filtered as four, the fourth being 0: the whole band
    // gives back the padded input with its Hilbert transform.
    QTest::newRow("three samples padded to four")
        << wholeBand << DoubleVec{1, 0, -1} << ComplexVec{Complex(1, 0), Complex(0, 1), Complex(-1, 0), Complex(0, -1)};
    // With bins 2 Hz apart the stop band removes bins 0 to 2. Bin 3 is the negative frequency and
    // is cleared in band stop as well, so nothing is left.
    QTest::newRow("band stop over everything") << Settings{{"samplingFrequencyHz", "8"}, {"endFrequencyHz", "4"},
                                                           {"startFrequencyHz", "0"}, {"filterType", "band stop"}}
                                               << DoubleVec{1, 2, 3, 4} << ComplexVec(4, Complex(0, 0));
}

void TestFftFilter::filters()
{
    QFETCH(Settings, settings);
    QFETCH(DoubleVec, input);
    QFETCH(ComplexVec, expected);

    FFTFilter device;
    apply(device, settings);
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &FFTFilter::output);
    device.input(input);
    QCOMPARE(output.count(), 1);
    const ComplexVec actual = output.at(0).at(0).value<ComplexVec>();
    QCOMPARE(actual.size(), expected.size());
    QVERIFY2(largestDistance(actual, expected) < 1e-12, "filtered signal differs");
}

void TestFftFilter::emptyInput()
{
    FFTFilter device;
    // The object name prefixes the device's messages, which the expected texts below rely on.
    device.setObjectName(QStringLiteral("band"));
    QVERIFY(device._initialise());
    QSignalSpy output(&device, &FFTFilter::output);
    QTest::ignoreMessage(QtDebugMsg, "band: cant't do FFT");
    device.input(DoubleVec());
    QCOMPARE(output.count(), 0);

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("band: cant't do FFT of 4194305 samples"));
    // One sample more than 2^22, the longest transform.
    device.input(DoubleVec(4194305));
    QCOMPARE(output.count(), 0);
}

void TestFftFilter::inputBeforeInitialisationIsDropped()
{
    FFTFilter device;
    QSignalSpy output(&device, &FFTFilter::output);
    // No band has been read yet, so the samples are dropped without any output.
    device.input(DoubleVec{1, 2, 3, 4});
    QCOMPARE(output.count(), 0);

    // Once the band is read the filter works in every state.
    QVERIFY(device._initialise());
    device._deinitialise();
    device.input(DoubleVec{1, 2, 3, 4});
    QCOMPARE(output.count(), 1);
}

void TestFftFilter::refusedSettings_data()
{
    QTest::addColumn<Settings>("settings");
    // A part of the message is enough, so the rest of its wording may change.
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("sampling frequency 0") << Settings{{"samplingFrequencyHz", "0"}} << "must be above 0";
    QTest::newRow("negative sampling frequency") << Settings{{"samplingFrequencyHz", "-8"}} << "must be above 0";
    QTest::newRow("not a number") << Settings{{"startFrequencyHz", "low"}} << "cannot be parsed as integer";
    QTest::newRow("unknown filter type") << Settings{{"filterType", "notch"}} << "doesn't match any available option";
}

void TestFftFilter::refusedSettings()
{
    QFETCH(Settings, settings);
    QFETCH(QString, errorPart);
    FFTFilter device;
    // The device first gets a valid band from its defaults. The bad setting is read only by the
    // next initialisation, hence the deinitialise call between them. When that fails, the earlier
    // band must be gone too, or the input at the end would still be filtered with it.
    QVERIFY(device._initialise());
    apply(device, settings);
    device._deinitialise();
    QVERIFY(!device._initialise());
    QVERIFY2(device.getError().contains(errorPart), qPrintable(device.getError()));

    // A refused band is no band: nothing is filtered with it.
    QSignalSpy output(&device, &FFTFilter::output);
    device.input(DoubleVec{1, 2});
    QCOMPARE(output.count(), 0);
}

QUARN_TEST_MAIN(TestFftFilter)
#include "tst_fftfilter.moc"
