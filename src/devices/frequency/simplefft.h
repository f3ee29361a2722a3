#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// An iterative, in-place, decimation-in-time radix-2 FFT on a power-of-two
// number of complex doubles. The array holds std::complex<double> next to
// each other and gives them by operator[], as a vector does.
namespace simple_fft {

namespace impl {

enum FFT_direction : int { FFT_FORWARD = 0, FFT_BACKWARD = 1 };

/// Puts elements 0..count-1 into bit-reversed order; count is a power of two.
template <class TArray>
void rearrangeData(TArray& data, unsigned int count)
{
    if (count == 0)
        return;
    auto* points = &data[0];
    unsigned int reversed = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (reversed > i)
            std::swap(points[reversed], points[i]);
        unsigned int mask = count >> 1;
        while (reversed & mask) {
            reversed &= ~mask;
            mask >>= 1;
        }
        reversed |= mask;
    }
}

/// One twiddle factor, f = cos + i sin of its angle.
struct Twiddle
{
    double re;
    double im;
};

/// The twiddle factors of one stage: span of them, from f = 1 advanced by
/// f = f*w + f, with two sines per stage and none per butterfly.
inline void stageTwiddles(Twiddle* factors, unsigned int span, double baseAngle)
{
    const double delta = baseAngle / span;
    const double halfSine = std::sin(delta * 0.5);
    const double wRe = -2.0 * halfSine * halfSine;
    const double wIm = std::sin(delta);
    double fRe = 1.0;
    double fIm = 0.0;
    for (unsigned int j = 0; j < span; ++j) {
        factors[j] = {fRe, fIm};
        const double nextRe = fRe * wRe - fIm * wIm + fRe;
        fIm = fRe * wIm + fIm * wRe + fIm;
        fRe = nextRe;
    }
}

/// One butterfly on the complex numbers at a and b (real and imaginary part
/// next to each other), written out in real arithmetic: the library's complex
/// product checks for infinities on every call.
inline void butterfly(double* a, double* b, const Twiddle& f)
{
    const double bRe = b[0];
    const double bIm = b[1];
    const double pRe = bRe * f.re - bIm * f.im;
    const double pIm = bRe * f.im + bIm * f.re;
    const double aRe = a[0];
    const double aIm = a[1];
    b[0] = aRe - pRe;
    b[1] = aIm - pIm;
    a[0] = aRe + pRe;
    a[1] = aIm + pIm;
}

/// The twiddle factors of every stage of one length and direction. Stages
/// go in pairs, span s and 2s: the pair's factors for j < s are kept
/// together, [s's j] then [2s's j, 2s's j + s], as the paired butterflies
/// use them. An odd last stage has its own list.
struct TwiddleTables
{
    unsigned int count = 0;
    double baseAngle = 0.0;
    /// Per pair, per j: s's factor, 2s's factor at j, 2s's factor at j + s.
    std::vector<Twiddle> pairs;
    std::vector<Twiddle> lastStage;

    void build(unsigned int length, double angle)
    {
        count = length;
        baseAngle = angle;
        pairs.clear();
        lastStage.clear();
        std::vector<Twiddle> first(length);
        std::vector<Twiddle> second(length);
        unsigned int span = 1;
        for (; 2 * span < length; span <<= 2) {
            stageTwiddles(first.data(), span, angle);
            stageTwiddles(second.data(), 2 * span, angle);
            for (unsigned int j = 0; j < span; ++j) {
                pairs.push_back(first[j]);
                pairs.push_back(second[j]);
                pairs.push_back(second[j + span]);
            }
        }
        if (span < length) {
            lastStage.resize(span);
            stageTwiddles(lastStage.data(), span, angle);
        }
    }
};

/// The longest transform whose factors a thread keeps for its next
/// transform of the same length: about 1.4 MB of them.
constexpr unsigned int keptTwiddleLength = 1u << 16;

/// The factors for a length and direction: a thread's last ones when they
/// fit, otherwise made in `scratch`. The factors come out of the same
/// recurrence every time, so keeping them changes no result.
inline const TwiddleTables& twiddleTables(unsigned int count, double baseAngle, TwiddleTables& scratch)
{
    thread_local TwiddleTables kept;
    TwiddleTables& tables = count <= keptTwiddleLength ? kept : scratch;
    if (tables.count != count || tables.baseAngle != baseAngle)
        tables.build(count, baseAngle);
    return tables;
}

/// All stages on bit-reversed data of count >= 2 complex numbers, read as
/// pairs of doubles (which std::complex guarantees). Stages s and 2s run in
/// one sweep over the data: the four numbers k, k+s, k+2s, k+3s go through
/// their two butterflies of stage s and then their two of stage 2s. Every
/// butterfly sees the same operands and does the same operations as when
/// the stages run one after the other, so the results are the same to the
/// bit; it only saves a pass over memory, and with SSE2 two butterflies run
/// side by side, each in its own lane, with the scalar operations.
inline void runStages(double* data, unsigned int count, const TwiddleTables& tables)
{
    const Twiddle* factors = tables.pairs.data();
    unsigned int span = 1;
    for (; 2 * span < count; span <<= 2) {
        const unsigned int stride = 2 * span;
        for (unsigned int k = 0; k < count; k += 4 * span) {
            double* p0 = data + 2 * k;
            double* p1 = p0 + stride;
            double* p2 = p1 + stride;
            double* p3 = p2 + stride;
            for (unsigned int j = 0; j < span; ++j) {
                const Twiddle* f = factors + 3 * j;
#ifdef __SSE2__
                // Lane 0 holds one butterfly, lane 1 the other.
                const __m128d x0 = _mm_loadu_pd(p0 + 2 * j);
                const __m128d x1 = _mm_loadu_pd(p1 + 2 * j);
                const __m128d x2 = _mm_loadu_pd(p2 + 2 * j);
                const __m128d x3 = _mm_loadu_pd(p3 + 2 * j);
                __m128d aRe = _mm_unpacklo_pd(x0, x2);
                __m128d aIm = _mm_unpackhi_pd(x0, x2);
                __m128d bRe = _mm_unpacklo_pd(x1, x3);
                __m128d bIm = _mm_unpackhi_pd(x1, x3);
                __m128d fRe = _mm_set1_pd(f[0].re);
                __m128d fIm = _mm_set1_pd(f[0].im);
                __m128d pRe = _mm_sub_pd(_mm_mul_pd(bRe, fRe), _mm_mul_pd(bIm, fIm));
                __m128d pIm = _mm_add_pd(_mm_mul_pd(bRe, fIm), _mm_mul_pd(bIm, fRe));
                // Stage s: (k, k+s) in lane 0, (k+2s, k+3s) in lane 1.
                const __m128d y0y2Re = _mm_add_pd(aRe, pRe);
                const __m128d y0y2Im = _mm_add_pd(aIm, pIm);
                const __m128d y1y3Re = _mm_sub_pd(aRe, pRe);
                const __m128d y1y3Im = _mm_sub_pd(aIm, pIm);
                // Stage 2s: (k, k+2s) in lane 0, (k+s, k+3s) in lane 1.
                aRe = _mm_unpacklo_pd(y0y2Re, y1y3Re);
                aIm = _mm_unpacklo_pd(y0y2Im, y1y3Im);
                bRe = _mm_unpackhi_pd(y0y2Re, y1y3Re);
                bIm = _mm_unpackhi_pd(y0y2Im, y1y3Im);
                fRe = _mm_set_pd(f[2].re, f[1].re);
                fIm = _mm_set_pd(f[2].im, f[1].im);
                pRe = _mm_sub_pd(_mm_mul_pd(bRe, fRe), _mm_mul_pd(bIm, fIm));
                pIm = _mm_add_pd(_mm_mul_pd(bRe, fIm), _mm_mul_pd(bIm, fRe));
                const __m128d z0z1Re = _mm_add_pd(aRe, pRe);
                const __m128d z0z1Im = _mm_add_pd(aIm, pIm);
                const __m128d z2z3Re = _mm_sub_pd(aRe, pRe);
                const __m128d z2z3Im = _mm_sub_pd(aIm, pIm);
                _mm_storeu_pd(p0 + 2 * j, _mm_unpacklo_pd(z0z1Re, z0z1Im));
                _mm_storeu_pd(p1 + 2 * j, _mm_unpackhi_pd(z0z1Re, z0z1Im));
                _mm_storeu_pd(p2 + 2 * j, _mm_unpacklo_pd(z2z3Re, z2z3Im));
                _mm_storeu_pd(p3 + 2 * j, _mm_unpackhi_pd(z2z3Re, z2z3Im));
#else
                butterfly(p0 + 2 * j, p1 + 2 * j, f[0]);
                butterfly(p2 + 2 * j, p3 + 2 * j, f[0]);
                butterfly(p0 + 2 * j, p2 + 2 * j, f[1]);
                butterfly(p1 + 2 * j, p3 + 2 * j, f[2]);
#endif
            }
        }
        factors += 3 * span;
    }
    if (span < count) {
        const Twiddle* last = tables.lastStage.data();
        for (unsigned int k = 0; k < count; k += 2 * span) {
            double* p0 = data + 2 * k;
            double* p1 = p0 + 2 * span;
            for (unsigned int j = 0; j < span; ++j)
                butterfly(p0 + 2 * j, p1 + 2 * j, last[j]);
        }
    }
}

/// Runs the butterflies on bit-reversed data. False, with `error` set and
/// the data untouched, for a direction that is neither forward nor backward.
/// The array's elements must lie next to each other, as in a vector.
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

    // The elements are reached through one pointer: an access through the
    // container per element costs more than the butterfly itself (a shared
    // container checks for sharing on every one).
    std::complex<double>* points = &data[0];
    TwiddleTables scratch;
    runStages(reinterpret_cast<double*>(points), count, twiddleTables(count, baseAngle, scratch));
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
        std::complex<double>* points = &data[0];
        for (unsigned int i = 0; i < count; ++i)
            points[i] = {points[i].real() * scale, points[i].imag() * scale};
    }
    return true;
}

} // namespace simple_fft
