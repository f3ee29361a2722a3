/*
 * Counts in one pass by comparing each sample's sign with the last one remembered, then emits the
 * total through both overloads.
 */
#include "devices/vectors/zerocrossingcount.h"

#include <cmath>

ZeroCrossingCount::ZeroCrossingCount() = default;

ZeroCrossingCount::~ZeroCrossingCount() = default;

int ZeroCrossingCount::countCrossings(const DoubleVec& data)
{
    int count = 0;
    // -1 or 1: the sign of the last sample that was not 0; 0 when none.
    int lastSign = 0;
    for (const double value : data) {
        if (value == 0.0)
            continue;
        if (std::isnan(value)) {
            lastSign = 0;
            continue;
        }
        const int sign = value < 0.0 ? -1 : 1;
        // The first sign after the start or a not-a-number sample has no partner; 1, 0, -1, -1, 2
        // counts two.
        if (lastSign != 0 && sign != lastSign)
            ++count;
        lastSign = sign;
    }
    return count;
}

void ZeroCrossingCount::input(DoubleVec data)
{
    const int count = countCrossings(data);
    emit output(count);
    emit output(double(count));
}
