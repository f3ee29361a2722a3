#pragma once

#include "model/vectortype.h"

#include <algorithm>
#include <complex>

/// The largest distance between the samples of two equally long series.
inline double largestDistance(const ComplexVec& actual, const ComplexVec& expected)
{
    double worst = 0;
    for (int i = 0; i < actual.size(); ++i)
        worst = std::max(worst, std::abs(actual.at(i) - expected.at(i)));
    return worst;
}
