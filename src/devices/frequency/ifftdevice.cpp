/*
 * Pads complex bins at the end to a power of two, transforms them backward in place and emits the
 * complex result. Since transform() applies the 1/N scaling itself, feeding it the output of a
 * forward transform returns the padded samples, up to rounding.
 */
#include "devices/frequency/ifftdevice.h"

#include "devices/frequency/simplefft.h"

#include <QDebug>

#include <complex>
#include <vector>

IFFTDevice::IFFTDevice() = default;

IFFTDevice::~IFFTDevice() = default;

void IFFTDevice::input(ComplexVec input)
{
    const std::uint64_t length = simple_fft::transformLength(std::uint64_t(input.size()));
    setDescription(QStringLiteral("IFFT(%1)").arg(length));
    if (length == 0) {
        qDebug("FFTDevice: cant't do FFT");
        return;
    }
    if (length > simple_fft::maxTransformLength) {
        qDebug("IFFTDevice: cant't do inverse FFT of %lld bins, the longest transform is %llu points",
               static_cast<long long>(input.size()), static_cast<unsigned long long>(simple_fft::maxTransformLength));
        return;
    }

    std::vector<std::complex<double>> data(length);
    // The copy fills the front only; the value-initialised rest of data serves as the zero
    // padding.
    std::copy(input.cbegin(), input.cend(), data.begin());
    const char* error = nullptr;
    if (!simple_fft::transform(data, unsigned(length), simple_fft::impl::FFT_BACKWARD, error)) {
        qDebug("FFTDevice: cant't do FFT");
        return;
    }
    emit output(ComplexVec(data.cbegin(), data.cend()));
}
