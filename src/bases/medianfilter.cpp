#include "bases/medianfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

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
        auto out = std::lower_bound(m_sorted.begin(), m_sorted.end(), outgoing);
        double* data = m_sorted.data();
        auto at = size_t(out - m_sorted.begin());
        if (value > outgoing) {
            const auto to = size_t(std::lower_bound(out + 1, m_sorted.end(), value) - m_sorted.begin()) - 1;
            std::memmove(data + at, data + at + 1, (to - at) * sizeof(double));
            data[to] = value;
        } else {
            const auto to = size_t(std::upper_bound(m_sorted.begin(), out, value) - m_sorted.begin());
            std::memmove(data + to + 1, data + to, (at - to) * sizeof(double));
            data[to] = value;
        }
    }

    m_current = m_sorted[m_sorted.size() / 2];
    return m_current;
}
