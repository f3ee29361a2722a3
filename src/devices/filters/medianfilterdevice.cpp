#include "devices/filters/medianfilterdevice.h"

#include "bases/sizelimits.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

const QString bufferSizeKey = QStringLiteral("bufferSize");

// Puts NaN after every number, so that a vector holding NaN still sorts by
// a strict weak order (plain < would let the sort run past the ends).
bool ascending(double a, double b)
{
    return a < b || (!std::isnan(a) && std::isnan(b));
}

// The centred median at every element, each window being the window length
// of elements with those beyond the ends replaced by the end elements. The
// repeated end elements are counted rather than copied, so a window much
// longer than the vector costs no more than the vector itself.
DoubleVec centredMedian(const DoubleVec& v, qint64 window)
{
    const qint64 n = v.size();
    const qint64 half = window / 2;
    DoubleVec result(int(n), 0.0);
    // (value, how many times it stands in the window)
    std::vector<std::pair<double, qint64>> entries;
    entries.reserve(size_t(std::min(window, n) + 2));
    auto byValue = [](const std::pair<double, qint64>& a, const std::pair<double, qint64>& b) {
        return ascending(a.first, b.first);
    };

    for (qint64 k = 0; k < n; ++k) {
        const qint64 first = k - half;
        const qint64 last = first + window - 1;
        entries.clear();
        if (first < 0)
            entries.emplace_back(v.at(0), -first);
        if (last > n - 1)
            entries.emplace_back(v.at(int(n - 1)), last - (n - 1));
        for (qint64 i = std::max<qint64>(first, 0); i <= std::min(last, n - 1); ++i)
            entries.emplace_back(v.at(int(i)), 1);
        std::sort(entries.begin(), entries.end(), byValue);

        qint64 seen = 0;
        for (const auto& entry : entries) {
            seen += entry.second;
            if (seen > half) {
                result[int(k)] = entry.first;
                break;
            }
        }
    }
    return result;
}

} // namespace

MedianFilterDevice::MedianFilterDevice()
{
    Param* param = addParam(bufferSizeKey, QStringLiteral("5"), QStringList(), true);
    param->setDisplayName(tr("Buffer size"));
    param->setDescription(tr("Size of the median filter buffer. With values less than 3, the filter is pass-through"));
}

MedianFilterDevice::~MedianFilterDevice() = default;

bool MedianFilterDevice::initialise()
{
    m_bufferSize = *getParam(bufferSizeKey);
    if (m_bufferSize > maxElementCount) {
        const qint32 asked = m_bufferSize;
        m_bufferSize = 0;
        m_filter.resize(0);
        setDescription(QStringLiteral("MID(%0)").arg(asked));
        return error(tr("Parameter \"%1\" must be at most %2, not %3").arg(tr("Buffer size")).arg(maxElementCount).arg(asked));
    }
    const bool allocated = m_filter.resize(m_bufferSize);
    setDescription(QStringLiteral("MID(%0)").arg(m_bufferSize));
    if (!allocated) {
        m_bufferSize = 0;
        return error(tr("Parameter \"%1\": no memory for a window of %2 samples")
                         .arg(tr("Buffer size"))
                         .arg(getParam(bufferSizeKey)->raw()));
    }
    return true;
}

void MedianFilterDevice::deinitialise()
{
    m_filter.resize(0);
}

void MedianFilterDevice::input(double value)
{
    if (!isInitialised())
        return;
    emit output(m_bufferSize > 2 ? m_filter.append(value) : value);
}

void MedianFilterDevice::input(DoubleVec value)
{
    if (!isInitialised())
        return;
    if (m_bufferSize < 3) {
        emit output(value);
        return;
    }
    emit output(centredMedian(value, m_bufferSize));
}
