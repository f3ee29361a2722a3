#include "devices/filters/splinedevice.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

const QString dataKey = QStringLiteral("data");
const QString modeKey = QStringLiteral("mode");
const QString splineMode = QStringLiteral("spline");
const QString linearMode = QStringLiteral("linear");

// The sampled curve reaches this many steps of 5 % of the table's span
// beyond each end.
constexpr double stepFraction = 0.05;
constexpr double marginSteps = 5;
// 30 samples in exact arithmetic, one more where rounding falls short; the
// cap also ends the loop where a step is too small to move a far-off start.
constexpr int maxCurveSamples = 31;

double interpolate(double x, double x0, double y0, double x1, double y1)
{
    return ((x - x0) * (y1 - y0)) / (x1 - x0) + y0;
}

} // namespace

SplineDevice::SplineDevice()
{
    Param* param = addParam(dataKey, QStringLiteral("0,0;0.5,0.5;1,1"), QStringList(), true);
    param->setDisplayName(tr("Data"));
    param->setDescription(tr("Calibration data points in format: x0,f0;x1,f1;x2,f2;..."));

    param = addParam(modeKey, splineMode, QStringList{splineMode, linearMode}, true);
    param->setDisplayName(tr("Mode"));
    param->setDescription(
        tr("Interpolation mode: spline (requires at least 3 points) or linear (requires at least 2 points)"));
}

SplineDevice::~SplineDevice() = default;

bool SplineDevice::initialise()
{
    const QString data = *getParam(dataKey);
    const QString mode = *getParam(modeKey);
    // The option check ignores case, this test does not: "Linear" selects
    // spline mode.
    m_linear = (mode == linearMode);
    m_table.clear();
    m_x.clear();
    m_y.clear();
    if (!paramsOk())
        return false;

    const QString invalidData = tr("Invalid calibration data! Format: x0,f0;x1,f1;...");
    const QStringList pairs = data.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (pairs.isEmpty())
        return error(invalidData);
    bool valid = true;
    for (const QString& pair : pairs) {
        const QStringList fields = pair.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (fields.size() != 2) {
            valid = false;
            continue;
        }
        bool xOk = false;
        bool yOk = false;
        const double x = fields.at(0).toDouble(&xOk);
        const double y = fields.at(1).toDouble(&yOk);
        // "nan" and "inf" convert, but a calibration point needs numbers: a
        // NaN key would break the order of the table.
        if (!xOk || !yOk || !std::isfinite(x) || !std::isfinite(y)) {
            valid = false;
            continue;
        }
        m_table.insert(x, y);
    }
    if (!valid) {
        m_table.clear();
        return error(invalidData);
    }

    m_x.reserve(size_t(m_table.size()));
    m_y.reserve(size_t(m_table.size()));
    for (auto it = m_table.cbegin(); it != m_table.cend(); ++it) {
        m_x.push_back(it.key());
        m_y.push_back(it.value());
    }

    // The counts are of distinct x: the curve is built from the sorted table,
    // which is what the spline can take whatever the order of the text.
    if (m_linear) {
        if (m_x.size() < 2)
            return error(tr("Linear mode requires at least 2 points"));
    } else {
        if (m_x.size() < 3)
            return error(tr("Spline mode requires at least 3 points"));
        m_spline.set_points(m_x, m_y, true);
    }

    const double first = m_x.front();
    const double last = m_x.back();
    const double step = (last - first) * stepFraction;
    const double margin = step * marginSteps;
    const double end = last + margin;
    DoubleVec curve;
    for (double p = first - margin; end > p && curve.size() < maxCurveSamples; p += step)
        curve.append(calculateValue(p));
    emit outputDebugVector(curve);
    return true;
}

void SplineDevice::input(double value)
{
    if (!isInitialised())
        return;
    emit output(calculateValue(value));
}

double SplineDevice::calculateValue(double x) const
{
    if (!m_linear)
        return m_spline(x);
    return linearValue(x);
}

double SplineDevice::linearValue(double x) const
{
    const size_t n = m_x.size();
    if (n < 2)
        return 0;
    const auto found = std::lower_bound(m_x.begin(), m_x.end(), x);
    const auto i = size_t(std::distance(m_x.begin(), found));
    if (i < n && m_x[i] == x)
        return m_y[i];
    if (i > 0 && i < n)
        return interpolate(x, m_x[i - 1], m_y[i - 1], m_x[i], m_y[i]);
    if (x < m_x.front())
        return interpolate(x, m_x[0], m_y[0], m_x[1], m_y[1]);
    if (x > m_x.back())
        return interpolate(x, m_x[n - 2], m_y[n - 2], m_x[n - 1], m_y[n - 1]);
    // Only NaN reaches here.
    return 0;
}
