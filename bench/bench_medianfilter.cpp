// Samples per second through the sliding median against the plain way of
// copying the window and selecting its middle with std::nth_element, at
// windows of 5, 31 and 301; and a count of the allocations the sliding
// median makes per sample, which must be none.

#include "bases/medianfilter.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Atomic because the replaced operator new below counts for the whole program, whichever thread
// allocates.
std::atomic<long> allocations{0};

constexpr int samplesPerRun = 20000;

std::vector<double> noisySamples()
{
    // The fixed seed gives each row the same samples, so the two filters are timed on equal input.
    QRandomGenerator random(20260101);
    std::vector<double> samples(samplesPerRun);
    for (double& sample : samples)
        sample = random.generateDouble() * 100.0;
    return samples;
}

/// The plain sliding median: the window in a ring, copied and selected per sample.
class NaiveMedian
{
public:
    // The size must be at least 1, since append takes the position modulo it.
    explicit NaiveMedian(int size)
        : m_ring(size_t(size))
        , m_scratch(size_t(size))
    {
    }

    double append(double value)
    {
        m_ring[m_position] = value;
        m_position = (m_position + 1) % m_ring.size();
        m_count = std::min(m_count + 1, m_ring.size());
        // nth_element reorders what it works on, so it gets a copy and the ring keeps its arrival
        // order. Until the window is full, only the first m_count entries hold samples.
        std::copy(m_ring.begin(), m_ring.begin() + long(m_count), m_scratch.begin());
        // With an even count this is the upper of the two middle values: after 1 and 9 the index
        // is 2 / 2 = 1, which gives 9.
        const auto middle = m_scratch.begin() + long(m_count / 2);
        std::nth_element(m_scratch.begin(), middle, m_scratch.begin() + long(m_count));
        return *middle;
    }

private:
    std::vector<double> m_ring;
    std::vector<double> m_scratch;
    size_t m_position = 0;
    size_t m_count = 0;
};

} // namespace

void* operator new(std::size_t size)
{
    ++allocations;
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Memory now comes from malloc, so both forms of delete must hand it to free.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

class BenchMedianFilter : public QObject
{
    Q_OBJECT
private slots:
    void windows_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<bool>("naive");
        for (int window : {5, 31, 301}) {
            QTest::addRow("sliding median, window %d", window) << window << false;
            QTest::addRow("copy and nth_element, window %d", window) << window << true;
        }
    }

    void windows()
    {
        QFETCH(int, window);
        QFETCH(bool, naive);
        const std::vector<double> samples = noisySamples();
        double sink = 0;
        if (naive) {
            // Each pass builds a new filter, so its construction and the filling of the window are
            // timed too.
            QBENCHMARK {
                NaiveMedian filter(window);
                for (double sample : samples)
                    sink += filter.append(sample);
            }
        } else {
            QBENCHMARK {
                MedianFilter filter(window);
                for (double sample : samples)
                    sink += filter.append(sample);
            }
        }
        // Using the sum keeps the compiler from dropping the loops as dead code.
        QVERIFY(sink > 0);
    }

    void noAllocationPerSample()
    {
        const std::vector<double> samples = noisySamples();
        for (int window : {5, 31, 301}) {
            MedianFilter filter(window);
            // Read after the filter is built, so storage taken by its constructor is not counted,
            // while the samples that first fill the window are.
            const long before = allocations.load();
            for (double sample : samples)
                filter.append(sample);
            QCOMPARE(allocations.load() - before, 0L);
        }
    }
};

QTEST_GUILESS_MAIN(BenchMedianFilter)
#include "bench_medianfilter.moc"
