// Forward transforms of 4096 complex points: the full transform alone (a
// copy of the input into the working array, then the transform in place),
// and the "fft" device's input path with its padding, copies and emission.
// bench_fft_numpy.py times numpy.fft.fft on the same points for comparison.

#include "devices/frequency/fftdevice.h"
#include "devices/frequency/simplefft.h"

#include <QtTest>

#include <complex>
#include <vector>

namespace {

constexpr int points = 4096;

double sample(int n)
{
    return ((n * 37 + 11) % 101) / 50.0 - 1.0;
}

} // namespace

class BenchFft : public QObject
{
    Q_OBJECT
private slots:
    void fullTransform();
    void deviceInput();
};

void BenchFft::fullTransform()
{
    std::vector<std::complex<double>> input(points);
    for (int n = 0; n < points; ++n)
        input[std::size_t(n)] = {sample(n), sample(n + 1)};
    std::vector<std::complex<double>> data(points);
    const char* error = nullptr;
    QBENCHMARK {
        std::copy(input.cbegin(), input.cend(), data.begin());
        simple_fft::transform(data, points, simple_fft::impl::FFT_FORWARD, error);
    }
    QVERIFY(!error);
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
