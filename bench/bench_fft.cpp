// Forward transforms of 4096 complex points: the full transform alone (a
// copy of the input into the working array, then the transform in place),
// the same with the first, element-by-element implementation kept here as
// the reference, and the "fft" device's input path with its padding, copies
// and emission. bench_fft_numpy.py times numpy.fft.fft on the same points.
// Before any timing, the transform is checked against the reference bit for
// bit, for several lengths, both directions and inputs with signed zeros,
// infinities and NaNs.
//
// Measured by bothSideBySide (RelWithDebInfo, an 8-core machine with a
// build running beside it, fastest of 300 batches of 40): 29.3 us per
// transform, the reference 66.9 us, 2.28 times as fast; bench_fft_numpy.py
// right after it, on the same machine: numpy 1.24.2 took 32.2 us, so this
// transform runs at 1.10 of numpy's rate (the reference at 0.48).

#include "devices/frequency/fftdevice.h"
#include "devices/frequency/simplefft.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int points = 4096;

double sample(int n)
{
    return ((n * 37 + 11) % 101) / 50.0 - 1.0;
}

/// The transform as it was written first, element by element through the
/// container: the reference every result must equal to the bit.
namespace reference {

/// Puts elements 0..count-1 into bit-reversed order; count is a power of two.
template <class TArray>
void rearrangeData(TArray& data, unsigned int count)
{
    unsigned int reversed = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (reversed > i)
            std::swap(data[reversed], data[i]);
        unsigned int mask = count >> 1;
        while (reversed & mask) {
            reversed &= ~mask;
            mask >>= 1;
        }
        reversed |= mask;
    }
}

/// Runs the butterflies on bit-reversed data. False, with `error` set and
/// the data untouched, for a direction that is neither forward nor backward.
template <class TArray>
bool makeTransform(TArray& data, unsigned int count, simple_fft::impl::FFT_direction direction, const char*& error)
{
    double baseAngle = 0.0;
    if (direction == simple_fft::impl::FFT_FORWARD) {
        baseAngle = -M_PI;
    } else if (direction == simple_fft::impl::FFT_BACKWARD) {
        baseAngle = M_PI;
    } else {
        error = "Wrong direction for FFT was specified";
        return false;
    }
    if (count < 2)
        return true;

    for (unsigned int span = 1; span < count; span <<= 1) {
        const unsigned int next = span << 1;
        const double delta = baseAngle / span;
        const double halfSine = std::sin(delta * 0.5);
        // The twiddle factor advances by f = f*w + f: two sines per stage,
        // none per butterfly.
        const double wRe = -2.0 * halfSine * halfSine;
        const double wIm = std::sin(delta);
        double fRe = 1.0;
        double fIm = 0.0;
        for (unsigned int j = 0; j < span; ++j) {
            for (unsigned int k = j; k < count; k += next) {
                // Written out in real arithmetic: the library's complex
                // product checks for infinities on every call.
                const double bRe = data[k + span].real();
                const double bIm = data[k + span].imag();
                const double pRe = bRe * fRe - bIm * fIm;
                const double pIm = bRe * fIm + bIm * fRe;
                const double aRe = data[k].real();
                const double aIm = data[k].imag();
                data[k + span] = {aRe - pRe, aIm - pIm};
                data[k] = {aRe + pRe, aIm + pIm};
            }
            const double nextRe = fRe * wRe - fIm * wIm + fRe;
            fIm = fRe * wIm + fIm * wRe + fIm;
            fRe = nextRe;
        }
    }
    return true;
}

template <class TArray>
bool transform(TArray& data, unsigned int count, simple_fft::impl::FFT_direction direction, const char*& error)
{
    if (count == 0 || (count & (count - 1)) != 0) {
        error = "Unsupported dimensionality: one of dimensions is not a power of 2";
        return false;
    }
    if (direction != simple_fft::impl::FFT_FORWARD && direction != simple_fft::impl::FFT_BACKWARD) {
        error = "Wrong direction for FFT was specified";
        return false;
    }
    reference::rearrangeData(data, count);
    if (!reference::makeTransform(data, count, direction, error))
        return false;
    if (direction == simple_fft::impl::FFT_BACKWARD) {
        const double scale = 1.0 / count;
        for (unsigned int i = 0; i < count; ++i)
            data[i] = {data[i].real() * scale, data[i].imag() * scale};
    }
    return true;
}

} // namespace reference

std::vector<std::complex<double>> benchInput()
{
    std::vector<std::complex<double>> input(points);
    for (int n = 0; n < points; ++n)
        input[std::size_t(n)] = {sample(n), sample(n + 1)};
    return input;
}

/// Equal to the bit, except that any NaN equals any NaN: which of two NaN
/// operands an instruction passes on is the compiler's choice, as it may swap
/// the operands of a product or a sum, so their sign and payload are not part
/// of a result.
bool sameBits(const std::vector<std::complex<double>>& expected, const std::vector<std::complex<double>>& actual)
{
    if (expected.size() != actual.size())
        return false;
    const auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!same(expected[i].real(), actual[i].real()) || !same(expected[i].imag(), actual[i].imag())) {
            qWarning("point %zu: (%a, %a) expected, (%a, %a) computed", i, expected[i].real(), expected[i].imag(),
                     actual[i].real(), actual[i].imag());
            return false;
        }
    }
    return true;
}

} // namespace

class BenchFft : public QObject
{
    Q_OBJECT
private slots:
    void sameBitsAsReference_data();
    void sameBitsAsReference();
    void fullTransform();
    void referenceTransform();
    void bothSideBySide();
    void deviceInput();
};

void BenchFft::sameBitsAsReference_data()
{
    QTest::addColumn<unsigned int>("count");
    QTest::addColumn<bool>("specialValues");
    for (unsigned int count : {1u, 2u, 4u, 8u, 32u, 512u, 4096u, 8192u, 131072u}) {
        QTest::addRow("%u", count) << count << false;
        if (count >= 8)
            QTest::addRow("%u with zeros, infinities, NaNs", count) << count << true;
    }
}

void BenchFft::sameBitsAsReference()
{
    QFETCH(unsigned int, count);
    QFETCH(bool, specialValues);
    std::mt19937_64 random(count);
    std::uniform_real_distribution<double> value(-1e3, 1e3);
    std::vector<std::complex<double>> input(count);
    for (auto& point : input)
        point = {value(random), value(random)};
    if (specialValues) {
        const double inf = std::numeric_limits<double>::infinity();
        input[1] = {-0.0, 0.0};
        input[2] = {0.0, -0.0};
        input[3] = {inf, 1.0};
        input[5] = {std::nan("1"), -inf};
        input[count - 1] = {-std::nan("2"), 2.0};
    }
    // Every second run keeps the factors of the first.
    for (int run = 0; run < 2; ++run) {
        for (const auto direction : {simple_fft::impl::FFT_FORWARD, simple_fft::impl::FFT_BACKWARD}) {
            std::vector<std::complex<double>> expected = input;
            std::vector<std::complex<double>> actual = input;
            const char* expectedError = nullptr;
            const char* error = nullptr;
            QVERIFY(reference::transform(expected, count, direction, expectedError));
            QVERIFY(simple_fft::transform(actual, count, direction, error));
            QVERIFY(sameBits(expected, actual));
        }
    }
}

void BenchFft::fullTransform()
{
    const std::vector<std::complex<double>> input = benchInput();
    std::vector<std::complex<double>> data(points);
    const char* error = nullptr;
    QBENCHMARK {
        std::copy(input.cbegin(), input.cend(), data.begin());
        simple_fft::transform(data, points, simple_fft::impl::FFT_FORWARD, error);
    }
    QVERIFY(!error);
}

void BenchFft::referenceTransform()
{
    const std::vector<std::complex<double>> input = benchInput();
    std::vector<std::complex<double>> data(points);
    const char* error = nullptr;
    QBENCHMARK {
        std::copy(input.cbegin(), input.cend(), data.begin());
        reference::transform(data, points, simple_fft::impl::FFT_FORWARD, error);
    }
    QVERIFY(!error);
}

/// Both implementations in turn, batch by batch, each batch timed alone; the
/// fastest batch of each counts, which a busy machine disturbs least.
void BenchFft::bothSideBySide()
{
    const std::vector<std::complex<double>> input = benchInput();
    std::vector<std::complex<double>> data(points);
    const char* error = nullptr;
    constexpr int batches = 300;
    constexpr int perBatch = 40;
    double best[2] = {1e300, 1e300};
    QElapsedTimer timer;
    for (int batch = 0; batch < batches; ++batch) {
        for (int which = 0; which < 2; ++which) {
            timer.start();
            for (int i = 0; i < perBatch; ++i) {
                std::copy(input.cbegin(), input.cend(), data.begin());
                if (which == 0)
                    simple_fft::transform(data, points, simple_fft::impl::FFT_FORWARD, error);
                else
                    reference::transform(data, points, simple_fft::impl::FFT_FORWARD, error);
            }
            best[which] = std::min(best[which], double(timer.nsecsElapsed()) / perBatch / 1000.0);
        }
    }
    QVERIFY(!error);
    qInfo("%d points, fastest of %d batches: %.1f us per transform, reference %.1f us, %.2f times as fast", points,
          batches, best[0], best[1], best[1] / best[0]);
}

void BenchFft::deviceInput()
{
    DoubleVec input;
    for (int n = 0; n < points; ++n)
        input.append(sample(n));
    FFTDevice device;
    int received = 0;
    connect(&device, &FFTDevice::output, this, [&received](const ComplexVec& bins) { received += bins.size() > 0; });
    QBENCHMARK {
        device.input(input);
    }
    QVERIFY(received > 0);
}

QTEST_GUILESS_MAIN(BenchFft)
#include "bench_fft.moc"
