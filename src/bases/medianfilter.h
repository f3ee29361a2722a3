#pragma once

#include "quarn_export.h"

#include <QtGlobal>

#include <cstdlib>
#include <memory>
#include <vector>

/// The running median of the last `size` finite samples of a stream. A window
/// of 2 or less passes every sample through; NaN and infinities are passed
/// through without entering the window. Memory is taken by `resize` only.
class QUARN_EXPORT MedianFilter
{
public:
    MedianFilter();
    explicit MedianFilter(int size);
    ~MedianFilter();
    MedianFilter(const MedianFilter&) = delete;
    MedianFilter& operator=(const MedianFilter&) = delete;

    /// Forgets every sample and sets the window length. False when the
    /// memory for the window cannot be had; the filter is then pass-through.
    bool resize(int size);
    /// Takes one sample and returns the median of the window: with an even
    /// number of samples the upper of the two middle ones.
    double append(double value);
    /// The result of the last append(); NaN after a resize() to a window
    /// above 2 that no sample has followed.
    double value() const { return m_current; }

private:
    struct FreeDeleter
    {
        void operator()(double* p) const { std::free(p); }
    };

    std::vector<double> m_sorted;
    // The window in arrival order.
    std::unique_ptr<double[], FreeDeleter> m_ring;
    qint32 m_size = 0;
    qint32 m_writePosition = 0;
    qint32 m_fillCount = 0;
    double m_current;
};
