/*
 * Checks the forward and inverse FFT devices together with the simple_fft functions for length,
 * reordering and transform. Device tests send a series into an input slot and compare the spied
 * output with reference bins, with spectra known by hand, or with the original samples after a
 * round trip. Inputs are padded with zeros to a power of two, so expected sizes follow the padded
 * length. The function tests work on plain arrays and also check that a refused call leaves the
 * data as it was.
 */
#include "devices/frequency/fftdevice.h"
#include "devices/frequency/ifftdevice.h"
#include "devices/frequency/simplefft.h"
#include "complexseries.h"
#include "frequencyreference.h"
#include "testenvironment.h"

#include <QSignalSpy>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

using Complex = std::complex<double>;
using Array = std::vector<Complex>;

namespace {

DoubleVec realInput(int length)
{
    DoubleVec input;
    for (int n = 0; n < length; ++n)
        input.append(FrequencyReference::realSample(n));
    return input;
}

ComplexVec complexInput(int length)
{
    ComplexVec input;
    for (int n = 0; n < length; ++n)
        input.append(Complex(FrequencyReference::realSample(n), FrequencyReference::imagSample(n)));
    return input;
}

// Needs at least one recorded emission, so callers check the spy's count first.
ComplexVec lastOutput(const QSignalSpy& spy)
{
    return spy.last().at(0).value<ComplexVec>();
}

// The largest distance between two equally long series, relative to `scale`.
double relativeError(const ComplexVec& actual, const ComplexVec& expected, double scale)
{
    // Both series must have the same size, which callers compare beforehand. With a scale of 1.0
    // the result is the plain absolute distance.
    return largestDistance(actual, expected) / scale;
}

} // namespace

// Each test builds its own devices, so no state passes from one to the next. The round trip alone
// could not reveal a scale factor that the two directions cancel out; the reference and small
// transforms pin down each direction by itself.
class TestFft : public QObject
{
    Q_OBJECT
private slots:
    void againstNumpy_data();
    void againstNumpy();
    void smallTransforms_data();
    void smallTransforms();
    void roundTripThroughConnectedDevices_data();
    void roundTripThroughConnectedDevices();
    void emptyInputEmitsNothing();
    void oversizedInputIsRefused();
    void millionSamples();
    void transformLength_data();
    void transformLength();
    void bitReversal();
    void makeTransformRefusesBadDirection();
    void makeTransformOfFewerThanTwo();
    void fullTransformRefusesCount_data();
    void fullTransformRefusesCount();
};

void TestFft::againstNumpy_data()
{
    // The rows carry an index into the reference table, so the table's struct need not be known to
    // Qt's meta-type system.
    QTest::addColumn<int>("row");
    for (int row = 0; row < int(FrequencyReference::transforms.size()); ++row)
        QTest::newRow(FrequencyReference::transforms[std::size_t(row)].name) << row;
}

void TestFft::againstNumpy()
{
    QFETCH(int, row);
    const FrequencyReference::Transform& reference = FrequencyReference::transforms[std::size_t(row)];
    // The row's name selects the device: names starting with "forward" go to the FFT, the others
    // to the inverse.
    const bool forward = QByteArray(reference.name).startsWith("forward");

    FFTDevice fft;
    IFFTDevice ifft;
    QSignalSpy fftOutput(&fft, &FFTDevice::output);
    QSignalSpy ifftOutput(&ifft, &IFFTDevice::output);
    if (forward)
        fft.input(realInput(reference.length));
    else
        ifft.input(complexInput(reference.length));
    QSignalSpy& spy = forward ? fftOutput : ifftOutput;
    QCOMPARE(spy.count(), 1);
    // The description shows the padded length, not the number of samples sent in.
    QCOMPARE((forward ? fft.description() : ifft.description()),
             QStringLiteral("%1(%2)").arg(forward ? "FFT" : "IFFT").arg(reference.padded));

    const ComplexVec bins = lastOutput(spy);
    QCOMPARE(bins.size(), reference.padded);
    for (const FrequencyReference::Bin& bin : reference.bins) {
        // Only the bins listed for the row are compared. Dividing by the row's scale makes the
        // limit of 1e-9 independent of how large the spectrum is.
        const double error = std::abs(bins.at(bin.index) - Complex(bin.re, bin.im)) / reference.scale;
        QVERIFY2(error < 1e-9, qPrintable(QStringLiteral("bin %1: relative error %2").arg(bin.index).arg(error)));
    }
}

void TestFft::smallTransforms_data()
{
    QTest::addColumn<bool>("forward");
    QTest::addColumn<ComplexVec>("input");
    QTest::addColumn<ComplexVec>("expected");

    ComplexVec cosine;
    // One full period over eight samples. A cosine is half the sum of two opposite exponentials,
    // so each half adds up to 8 / 2 = 4, one in bin 1 and the other in bin 7.
    for (int n = 0; n < 8; ++n)
        cosine.append(std::cos(2 * M_PI * n / 8));

    QTest::newRow("impulse") << true << ComplexVec{1, 0, 0, 0} << ComplexVec{1, 1, 1, 1};
    // The forward transform is not normalised: four ones add up to 4 in bin 0.
    QTest::newRow("constant") << true << ComplexVec{1, 1, 1, 1} << ComplexVec{4, 0, 0, 0};
    QTest::newRow("cosine of bin 1") << true << cosine << ComplexVec{0, 4, 0, 0, 0, 0, 0, 4};
    QTest::newRow("one sample") << true << ComplexVec{2.5} << ComplexVec{2.5};
    QTest::newRow("inverse of one bin") << false << ComplexVec{Complex(1.5, -2)} << ComplexVec{Complex(1.5, -2)};
    // The inverse divides by the length: the four bins add up to 16 at sample 0, and 16 / 4 = 4.
    // At the other samples they cancel.
    QTest::newRow("inverse of a flat spectrum") << false << ComplexVec{4, 4, 4, 4} << ComplexVec{4, 0, 0, 0};
}

void TestFft::smallTransforms()
{
    QFETCH(bool, forward);
    QFETCH(ComplexVec, input);
    QFETCH(ComplexVec, expected);

    FFTDevice fft;
    IFFTDevice ifft;
    QSignalSpy fftOutput(&fft, &FFTDevice::output);
    QSignalSpy ifftOutput(&ifft, &IFFTDevice::output);
    if (forward) {
        // The forward device takes real samples. Dropping the imaginary part loses nothing, as it
        // is 0 in the forward rows.
        DoubleVec samples;
        for (const Complex& value : input)
            samples.append(value.real());
        fft.input(samples);
    } else {
        ifft.input(input);
    }
    QSignalSpy& spy = forward ? fftOutput : ifftOutput;
    QCOMPARE(spy.count(), 1);
    const ComplexVec actual = lastOutput(spy);
    QCOMPARE(actual.size(), expected.size());
    QVERIFY2(relativeError(actual, expected, 1.0) < 1e-12, "transform differs");
}

void TestFft::roundTripThroughConnectedDevices_data()
{
    QTest::addColumn<int>("length");
    // Covers a single sample, lengths that need padding (3, 5 and 1000) and powers of two that
    // stay as they are.
    for (const int length : {1, 3, 5, 1000, 1024, 4096})
        QTest::addRow("%d samples", length) << length;
}

void TestFft::roundTripThroughConnectedDevices()
{
    QFETCH(int, length);
    FFTDevice fft;
    IFFTDevice ifft;
    QVERIFY(connect(&fft, &FFTDevice::output, &ifft, &IFFTDevice::input));
    QSignalSpy output(&ifft, &IFFTDevice::output);

    const DoubleVec input = realInput(length);
    fft.input(input);
    QCOMPARE(output.count(), 1);
    const ComplexVec actual = lastOutput(output);
    // The inverse returns the padded series, not the original length. For 5 samples it gives 8:
    // the first five are the input and the last three must be 0, as the vector below starts out
    // filled with zeros.
    const int padded = int(simple_fft::transformLength(std::uint64_t(length)));
    QCOMPARE(actual.size(), padded);
    ComplexVec expected(padded);
    for (int i = 0; i < length; ++i)
        expected[i] = input.at(i);
    QVERIFY2(relativeError(actual, expected, 1.0) < 1e-12, "the round trip changed the samples");
}

void TestFft::emptyInputEmitsNothing()
{
    FFTDevice fft;
    IFFTDevice ifft;
    QSignalSpy fftOutput(&fft, &FFTDevice::output);
    QSignalSpy ifftOutput(&ifft, &IFFTDevice::output);
    QSignalSpy fftDescription(&fft, &BaseDevice::descriptionChanged);

    // Each call covers one message and must come before the input that prints it; the test fails
    // if the message does not appear. The inverse device prints the same text, hence the second
    // call.
    QTest::ignoreMessage(QtDebugMsg, "FFTDevice: cant't do FFT");
    fft.input(DoubleVec());
    QTest::ignoreMessage(QtDebugMsg, "FFTDevice: cant't do FFT");
    ifft.input(ComplexVec());
    QCOMPARE(fftOutput.count(), 0);
    QCOMPARE(ifftOutput.count(), 0);
    QCOMPARE(fft.description(), QStringLiteral("FFT(0)"));
    QCOMPARE(ifft.description(), QStringLiteral("IFFT(0)"));
    // Announced on every input, also when the text stays the same.
    fft.input(DoubleVec{1});
    fft.input(DoubleVec{2});
    // One announcement for the empty input and one for each single sample, although the last two
    // both read FFT(1).
    QCOMPARE(fftDescription.count(), 3);
}

void TestFft::oversizedInputIsRefused()
{
    // One sample more than the longest transform would double the working
    // array beyond it.
    const int length = int(simple_fft::maxTransformLength) + 1;
    FFTDevice fft;
    QSignalSpy output(&fft, &FFTDevice::output);
    // The number is 2^22 + 1, which fixes the longest transform at 4194304. The pattern needs to
    // match only part of the message.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("cant't do FFT of 4194305 samples"));
    fft.input(DoubleVec(length));
    QCOMPARE(output.count(), 0);

    IFFTDevice ifft;
    QSignalSpy inverseOutput(&ifft, &IFFTDevice::output);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("cant't do inverse FFT of 4194305 bins"));
    ifft.input(ComplexVec(length));
    QCOMPARE(inverseOutput.count(), 0);
}

void TestFft::millionSamples()
{
    FFTDevice fft;
    QSignalSpy output(&fft, &FFTDevice::output);
    // A million samples are padded to 2^20 = 1048576. Bin 0 is the sum of the samples, to which
    // the padding adds nothing, and sums of ones are exact in a double, so it is compared without
    // a tolerance.
    DoubleVec input(1000000, 1.0);
    fft.input(input);
    QCOMPARE(output.count(), 1);
    const ComplexVec bins = lastOutput(output);
    QCOMPARE(bins.size(), 1 << 20);
    QCOMPARE(bins.at(0), Complex(1000000.0, 0.0));
    QCOMPARE(fft.description(), QStringLiteral("FFT(1048576)"));
}

void TestFft::transformLength_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("empty") << quint64(0) << quint64(0);
    QTest::newRow("one") << quint64(1) << quint64(1);
    QTest::newRow("three") << quint64(3) << quint64(4);
    QTest::newRow("five") << quint64(5) << quint64(8);
    QTest::newRow("1024 stays") << quint64(1024) << quint64(1024);
    QTest::newRow("1025") << quint64(1025) << quint64(2048);
    QTest::newRow("2^29 stays") << (quint64(1) << 29) << (quint64(1) << 29);
    // Addition binds tighter than the shift operator, so the 1 belongs to the count. These last
    // two rows lie far above maxTransformLength: transformLength only rounds up and does not apply
    // that limit.
    QTest::newRow("2^29 + 1") << (quint64(1) << 29) + 1 << (quint64(1) << 30);
}

void TestFft::transformLength()
{
    QFETCH(quint64, count);
    QFETCH(quint64, expected);
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(quint64(simple_fft::transformLength(count)), expected);
}

void TestFft::bitReversal()
{
    Array data;
    for (int i = 0; i < 8; ++i)
        data.push_back(i);
    simple_fft::impl::rearrangeData(data, 8);
    // Each value moves to the index whose three bits are reversed: 1 is 001 and goes to 100 = 4, 3
    // is 011 and goes to 110 = 6. The values 0, 2, 5 and 7 read the same both ways and stay.
    const Array expected{0, 4, 2, 6, 1, 5, 3, 7};
    QCOMPARE(data, expected);

    Array untouched{5};
    // A count of 0 must leave the array alone, even when it holds elements.
    simple_fft::impl::rearrangeData(untouched, 0);
    QCOMPARE(untouched, Array{5});
}

void TestFft::makeTransformRefusesBadDirection()
{
    Array data{1, 2, 3, 4};
    const Array before = data;
    const char* error = nullptr;
    QVERIFY(!simple_fft::impl::makeTransform(data, 4, static_cast<simple_fft::impl::FFT_direction>(2), error));
    QCOMPARE(QByteArray(error), QByteArray("Wrong direction for FFT was specified"));
    QCOMPARE(data, before);

    // Cleared so that the message checked below can only come from the second call, which goes
    // through the outer function instead of makeTransform.
    error = nullptr;
    QVERIFY(!simple_fft::transform(data, 4, static_cast<simple_fft::impl::FFT_direction>(-1), error));
    QCOMPARE(QByteArray(error), QByteArray("Wrong direction for FFT was specified"));
    QCOMPARE(data, before);
}

void TestFft::makeTransformOfFewerThanTwo()
{
    // The transform of one value is the value itself, so counts of 0 and 1 succeed in both
    // directions without changing the data or setting an error. The second element lies beyond
    // either count and must stay untouched too.
    for (const unsigned int count : {0u, 1u}) {
        Array data{Complex(3, -1), 2};
        const Array before = data;
        const char* error = nullptr;
        QVERIFY(simple_fft::impl::makeTransform(data, count, simple_fft::impl::FFT_FORWARD, error));
        QVERIFY(simple_fft::impl::makeTransform(data, count, simple_fft::impl::FFT_BACKWARD, error));
        QCOMPARE(data, before);
        QVERIFY(!error);
    }
}

void TestFft::fullTransformRefusesCount_data()
{
    QTest::addColumn<unsigned int>("count");
    // Zero is refused here although makeTransform accepts it. The count of six fits the array
    // below and is refused only because it is not a power of two.
    QTest::newRow("zero") << 0u;
    QTest::newRow("six") << 6u;
}

void TestFft::fullTransformRefusesCount()
{
    QFETCH(unsigned int, count);
    Array data{1, 2, 3, 4, 5, 6};
    const Array before = data;
    for (const auto direction : {simple_fft::impl::FFT_FORWARD, simple_fft::impl::FFT_BACKWARD}) {
        const char* error = nullptr;
        QVERIFY(!simple_fft::transform(data, count, direction, error));
        QCOMPARE(QByteArray(error), QByteArray("Unsupported dimensionality: one of dimensions is not a power of 2"));
        QCOMPARE(data, before);
    }
}

QUARN_TEST_MAIN(TestFft)
#include "tst_fft.moc"
