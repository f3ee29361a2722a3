/*
 * Finds the peak in one pass by remembering only its index, where -1 means no number seen yet,
 * then emits position before amplitude.
 */
#include "devices/vectors/peakdetector.h"

#include <cmath>

PeakDetector::PeakDetector() = default;

PeakDetector::~PeakDetector() = default;

void PeakDetector::input(DoubleVec data)
{
    int peak = -1;
    for (int i = 0; i < data.size(); ++i) {
        const double value = data.at(i);
        if (std::isnan(value))
            continue;
        if (peak < 0 || value > data.at(peak))
            peak = i;
    }
    if (peak < 0)
        return;
    emit position(double(peak));
    emit amplitude(data.at(peak));
}
