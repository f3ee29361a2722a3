#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <vector>

/// A set of addresses kept in one open-addressed block. A lookup reads that
/// block only, never the object at the address, so it may ask about an
/// object that is being deleted. In a graph of many thousands of devices a
/// set of one node per address missed the caches on nearly every lookup
/// and freed each node apart; this one allocates a few times as it grows
/// and frees one block.
class AddressSet
{
public:
    bool contains(const void* address) const
    {
        if (!address)
            return m_hasNull;
        if (m_slots.empty())
            return false;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = slotOf(address);; i = (i + 1) & mask) {
            if (m_slots[i] == address)
                return true;
            if (!m_slots[i])
                return false;
        }
    }

    /// True when the address was not in the set before.
    bool insert(const void* address)
    {
        if (!address) {
            const bool first = !m_hasNull;
            m_hasNull = true;
            return first;
        }
        if ((m_count + 1) * 2 > m_slots.size())
            grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = slotOf(address);; i = (i + 1) & mask) {
            if (!m_slots[i]) {
                m_slots[i] = address;
                ++m_count;
                return true;
            }
            if (m_slots[i] == address)
                return false;
        }
    }

    /// True when the address was in the set.
    bool remove(const void* address)
    {
        if (!address) {
            const bool had = m_hasNull;
            m_hasNull = false;
            return had;
        }
        if (m_slots.empty())
            return false;
        const std::size_t mask = m_slots.size() - 1;
        std::size_t hole = slotOf(address);
        while (m_slots[hole] != address) {
            if (!m_slots[hole])
                return false;
            hole = (hole + 1) & mask;
        }
        // Later entries of the same run move back into the hole when their
        // home slot does not lie between the hole and them, so that every
        // entry stays reachable from its home slot without gaps.
        for (std::size_t next = (hole + 1) & mask; m_slots[next]; next = (next + 1) & mask) {
            const std::size_t home = slotOf(m_slots[next]);
            if (((next - home) & mask) >= ((next - hole) & mask)) {
                m_slots[hole] = m_slots[next];
                hole = next;
            }
        }
        m_slots[hole] = nullptr;
        --m_count;
        return true;
    }

    void clear()
    {
        std::vector<const void*>().swap(m_slots);
        m_count = 0;
        m_bits = 0;
        m_hasNull = false;
    }

    /// Room for `count` addresses without growing.
    void reserve(std::size_t count)
    {
        while (count * 2 > m_slots.size())
            grow();
    }

    int size() const { return int(m_count) + (m_hasNull ? 1 : 0); }
    bool isEmpty() const { return size() == 0; }

private:
    /// Fibonacci hashing: the high bits of the product spread addresses that
    /// differ only above their alignment.
    std::size_t slotOf(const void* address) const
    {
        const quint64 product = quint64(reinterpret_cast<quintptr>(address)) * Q_UINT64_C(0x9E3779B97F4A7C15);
        return std::size_t(product >> (64 - m_bits));
    }

    void grow()
    {
        std::vector<const void*> old(std::max<std::size_t>(m_slots.size() * 2, 64), nullptr);
        old.swap(m_slots);
        m_bits = 0;
        while ((std::size_t(1) << m_bits) < m_slots.size())
            ++m_bits;
        const std::size_t mask = m_slots.size() - 1;
        for (const void* address : old) {
            if (!address)
                continue;
            std::size_t i = slotOf(address);
            while (m_slots[i])
                i = (i + 1) & mask;
            m_slots[i] = address;
        }
    }

    std::vector<const void*> m_slots;
    std::size_t m_count = 0;
    int m_bits = 0;
    bool m_hasNull = false;
};
