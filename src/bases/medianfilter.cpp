#include "bases/medianfilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Up to this window, counting ranks in one pass beats a binary search.
constexpr size_t linearSearchLimit = 64;

} // namespace

MedianFilter::MedianFilter()
    : MedianFilter(0)
{
}

MedianFilter::MedianFilter(int size)
    : m_current(std::numeric_limits<double>::quiet_NaN())
{
    resize(size);
}

MedianFilter::~MedianFilter() = default;

bool MedianFilter::resize(int size)
{
    m_sorted.clear();
    m_sorted.shrink_to_fit();
    m_ring.reset();
    m_size = size;
    if (size <= 2)
        return true;

    // calloc leaves untouched pages unmapped, so a long window costs memory
    // only as samples arrive; the ring starts as zeros either way.
    m_ring.reset(static_cast<double*>(std::calloc(size_t(size), sizeof(double))));
    bool reserved = m_ring != nullptr;
    if (reserved) {
        try {
            m_sorted.reserve(size_t(size));
        } catch (const std::bad_alloc&) {
            reserved = false;
        } catch (const std::length_error&) {
            reserved = false;
        }
    }
    if (!reserved) {
        m_ring.reset();
        m_size = 0;
        return false;
    }
    m_writePosition = 0;
    m_fillCount = 0;
    m_current = std::numeric_limits<double>::quiet_NaN();
    return true;
}

double MedianFilter::append(double value)
{
    if (!std::isfinite(value) || m_size <= 2) {
        m_current = value;
        return value;
    }

    const double outgoing = m_ring[m_writePosition];
    m_ring[m_writePosition] = value;
    if (++m_writePosition == m_size)
        m_writePosition = 0;

    // The sorted copy is kept sorted by moving one element at a time instead
    // of sorting the whole window per sample; it holds the same multiset.
    if (m_fillCount < m_size) {
        ++m_fillCount;
        m_sorted.insert(std::upper_bound(m_sorted.begin(), m_sorted.end(), value), value);
    } else if (value != outgoing) {
        // The incoming value takes the outgoing one's place and moves to its
        // rank; only the values between the two ranks shift. Ranks are
        // counted without branches, which random data would mispredict.
        double* data = m_sorted.data();
        const size_t n = m_sorted.size();
        size_t from = 0;
        size_t to = 0;
        if (n <= linearSearchLimit) {
            for (size_t j = 0; j < n; ++j) {
                from += size_t(data[j] < outgoing);
                to += size_t(data[j] < value);
            }
        } else {
            from = size_t(std::lower_bound(data, data + n, outgoing) - data);
            to = size_t(std::lower_bound(data, data + n, value) - data);
        }
        if (to > from) {
            --to;
            std::copy(data + from + 1, data + to + 1, data + from);
        } else {
            std::copy_backward(data + to, data + from, data + from + 1);
        }
        data[to] = value;
    }

    m_current = m_sorted[m_sorted.size() / 2];
    return m_current;
}
