#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

// An iterative, in-place, decimation-in-time radix-2 FFT on a power-of-two
// number of complex doubles. The array type only needs operator[] giving a
// std::complex<double>.
namespace simple_fft {

namespace impl {

enum FFT_direction : int { FFT_FORWARD = 0, FFT_BACKWARD = 1 };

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
bool makeTransform(TArray& data, unsigned int count, FFT_direction direction, const char*& error)
{
    double baseAngle = 0.0;
    if (direction == FFT_FORWARD) {
        baseAngle = -M_PI;
    } else if (direction == FFT_BACKWARD) {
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

} // namespace impl

/// The longest transform the devices run: 2^22 points of 16 bytes each.
/// A longer one would ask for gigabytes and more than a vector can index.
constexpr std::uint64_t maxTransformLength = std::uint64_t(1) << 22;

/// The transform length for n samples: the smallest power of two not below
/// n, 0 for 0.
inline std::uint64_t transformLength(std::uint64_t n)
{
    if (n == 0)
        return 0;
    std::uint64_t length = 1;
    while (length < n)
        length <<= 1;
    return length;
}

/// The full transform: count check, bit reversal, butterflies and, for the
/// inverse after success, the scaling by 1/count. False with `error` set,
/// the data untouched, when count is 0 or not a power of two or the
/// direction is invalid.
template <class TArray>
bool transform(TArray& data, unsigned int count, impl::FFT_direction direction, const char*& error)
{
    if (count == 0 || (count & (count - 1)) != 0) {
        error = "Unsupported dimensionality: one of dimensions is not a power of 2";
        return false;
    }
    if (direction != impl::FFT_FORWARD && direction != impl::FFT_BACKWARD) {
        error = "Wrong direction for FFT was specified";
        return false;
    }
    impl::rearrangeData(data, count);
    if (!impl::makeTransform(data, count, direction, error))
        return false;
    if (direction == impl::FFT_BACKWARD) {
        const double scale = 1.0 / count;
        for (unsigned int i = 0; i < count; ++i)
            data[i] = {data[i].real() * scale, data[i].imag() * scale};
    }
    return true;
}

} // namespace simple_fft
