#include "devices/control/smoothingdevice.h"

#include <cmath>

namespace {

const QString thresholdKey = QStringLiteral("threshold");

} // namespace

SmoothingDevice::SmoothingDevice()
{
    Param* param = addParam(thresholdKey, QStringLiteral("0.05"), QStringList(), true);
    param->setDisplayName(tr("Threshold"));
    param->setDescription(
        tr("Relative threshold for value change detection. Output is emitted only when change exceeds this threshold"));
}

SmoothingDevice::~SmoothingDevice() = default;

bool SmoothingDevice::initialise()
{
    // Until the threshold has passed its check the inputs are dropped.
    m_configured = false;
    const double threshold = *getParam(thresholdKey);
    if (!paramsOk())
        return false;
    // Every comparison with a NaN band is false: nothing would ever pass.
    if (std::isnan(threshold))
        return error(tr("Parameter \"%1\" must be a number").arg(tr("Threshold")));
    m_threshold = threshold;
    m_configured = true;
    return true;
}

void SmoothingDevice::input(double value)
{
    if (!m_configured)
        return;
    if (!m_hasLastEmitted) {
        // A value that is not finite would become a reference no later value
        // can move away from, so only a finite one starts the comparison.
        if (!std::isfinite(value))
            return;
        m_hasLastEmitted = true;
        m_lastEmitted = value;
        emit output(value);
        return;
    }
    const double distance = std::fabs(m_lastEmitted - value);
    const double band = std::fabs(((m_lastEmitted + value) * 0.5) * m_threshold);
    if (distance > band) {
        m_lastEmitted = value;
        emit output(value);
    }
}
