/*
 * Finds where a vector crosses a level by comparing neighbouring samples in scan order. input()
 * works with the settings copied by initialise(), may first scale its own copy of the vector, and
 * emits the recorded indices once the scan is over.
 */
#include "devices/vectors/edgedetector.h"

#include <cmath>

namespace {

const QString normalizeKey = QStringLiteral("normalizeInput");
const QString levelKey = QStringLiteral("level");
const QString orderKey = QStringLiteral("findOrder");
const QString fromStart = QStringLiteral("from start");
const QString fromEnd = QStringLiteral("from end");

} // namespace

EdgeDetector::EdgeDetector()
{
    addParam(normalizeKey, QStringLiteral("false"), QStringList(), true);
    addParam(levelKey, QStringLiteral("0.6"), QStringList(), true);
    addParam(orderKey, fromStart, QStringList{fromStart, fromEnd}, true);
}

EdgeDetector::~EdgeDetector() = default;

bool EdgeDetector::initialise()
{
    m_normalise = *getParam(normalizeKey);
    m_level = *getParam(levelKey);
    const QString order = *getParam(orderKey);
    // Any text other than "from start" selects the scan from the end.
    m_fromStart = order.compare(fromStart, Qt::CaseInsensitive) == 0;
    return true;
}

void EdgeDetector::input(DoubleVec data)
{
    if (!isInitialised())
        return;
    const int n = data.size();
    if (m_normalise && n > 0) {
        double minimum = data.first();
        double maximum = data.first();
        for (const double value : data) {
            if (value < minimum)
                minimum = value;
            if (value > maximum)
                maximum = value;
        }
        // A vector of zeros becomes not-a-number elements, which form no edge.
        const double scale = std::max(std::fabs(minimum), std::fabs(maximum));
        for (double& value : data)
            value /= scale;
    }
    if (n < 2)
        return;

    int rise = -1;
    int fall = -1;
    const double level = m_level;
    for (int i = 1; i < n; ++i) {
        const int previous = m_fromStart ? i - 1 : n - i;
        // Directions follow the scan: {0, 0, 1, 1} at level 0.6 has a rise at index 2 from the
        // start, but from the end the pair 2 to 1 is a fall at index 1.
        const int current = m_fromStart ? i : n - i - 1;
        // Both comparisons are strict, so a sample equal to the level hides the crossing: 0, 0.6,
        // 1 at level 0.6 gives no edge.
        if (rise == -1 && data.at(previous) < level && data.at(current) > level)
            rise = current;
        if (fall == -1 && data.at(previous) > level && data.at(current) < level)
            fall = current;
    }
    if (rise != -1)
        emit LowToHighIndex(rise);
    if (fall != -1)
        emit HighToLowIndex(fall);
}
