/*
 * Fills four vectors of the input's length in one pass and emits them after the loop, so index i
 * in each belongs to sample i.
 */
#include "devices/frequency/complexdecompose.h"

#include <cmath>

ComplexDecompose::ComplexDecompose() = default;

ComplexDecompose::~ComplexDecompose() = default;

bool ComplexDecompose::initialise()
{
    return true;
}

void ComplexDecompose::input(ComplexVec input)
{
    const int count = input.size();
    DoubleVec realParts(count);
    DoubleVec imaginaryParts(count);
    DoubleVec amplitudes(count);
    DoubleVec angles(count);
    for (int i = 0; i < count; ++i) {
        const double re = input.at(i).real();
        const double im = input.at(i).imag();
        realParts[i] = re;
        imaginaryParts[i] = im;
        // hypot rather than the root of the sum of squares, which overflows
        // for components above 1e154.
        amplitudes[i] = std::hypot(re, im);
        // atan2 uses the signs of both components and so covers the full circle; the factor turns
        // radians into degrees, giving 90 for 0 + 1i.
        angles[i] = std::atan2(im, re) * 57.29577951308232;
    }
    emit real(realParts);
    emit imaginary(imaginaryParts);
    emit amplitude(amplitudes);
    emit angleDeg(angles);
}
