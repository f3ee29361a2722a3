/*
 * Copies real samples into a complex working array, transforms it forward in place and emits the
 * bins unscaled. The output has the padded length, so 1000 samples give 1024 bins.
 */
#include "devices/frequency/fftdevice.h"

#include "devices/frequency/simplefft.h"

#include <QDebug>

#include <complex>
#include <vector>

FFTDevice::FFTDevice() = default;

FFTDevice::~FFTDevice() = default;

void FFTDevice::input(DoubleVec input)
{
    const std::uint64_t length = simple_fft::transformLength(std::uint64_t(input.size()));
    setDescription(QStringLiteral("FFT(%1)").arg(length));
    if (length == 0) {
        qDebug("FFTDevice: cant't do FFT");
        return;
    }
    // Checked before the array is allocated and the length is narrowed to unsigned: an oversized
    // input costs no memory, and the cast below cannot cut the value.
    if (length > simple_fft::maxTransformLength) {
        qDebug("FFTDevice: cant't do FFT of %lld samples, the longest transform is %llu points",
               static_cast<long long>(input.size()), static_cast<unsigned long long>(simple_fft::maxTransformLength));
        return;
    }

    // The padding is the zero-initialised tail of the working array.
    std::vector<std::complex<double>> data(length);
    for (int i = 0; i < input.size(); ++i)
        data[std::size_t(i)] = {input.at(i), 0.0};
    const char* error = nullptr;
    if (!simple_fft::transform(data, unsigned(length), simple_fft::impl::FFT_FORWARD, error)) {
        qDebug("FFTDevice: cant't do FFT");
        return;
    }
    emit output(ComplexVec(data.cbegin(), data.cend()));
}
