#include "devices/control/bandpassfilter.h"

#include <cmath>

namespace {

const QString passFrequencyKey = QStringLiteral("pass frequency");
const QString samplingFrequencyKey = QStringLiteral("discretization frequency");

} // namespace

BandPassFilter::BandPassFilter()
{
    addParam(passFrequencyKey, QStringLiteral("1000"), QStringList(), true);
    addParam(samplingFrequencyKey, QStringLiteral("44000"), QStringList(), true);
}

BandPassFilter::~BandPassFilter() = default;

bool BandPassFilter::initialise()
{
    // Until the new coefficients have passed their checks the inputs are dropped.
    m_configured = false;
    const double passFrequency = *getParam(passFrequencyKey);
    const double samplingFrequency = *getParam(samplingFrequencyKey);
    if (!paramsOk())
        return false;
    // A coefficient that is not a number would make every later output NaN.
    if (!(samplingFrequency > 0) || std::isinf(samplingFrequency))
        return error(tr("Parameter \"%1\" must be a finite number greater than 0").arg(samplingFrequencyKey));
    const double a1 = std::cos((passFrequency * 6.283185307179586) / samplingFrequency);
    if (std::isnan(a1))
        return error(tr("Parameter \"%1\" must be a finite number").arg(passFrequencyKey));

    m_b0 = 1.0;
    m_b1 = 0.0;
    m_b2 = -1.0;
    m_a1 = a1;
    m_a2 = 1.0;
    clearHistory();
    m_configured = true;
    return true;
}

void BandPassFilter::clearHistory()
{
    m_x1 = 0.0;
    m_x2 = 0.0;
    m_y1 = 0.0;
    m_y2 = 0.0;
}

void BandPassFilter::input(double value)
{
    if (!m_configured)
        return;
    // The poles lie on the unit circle, so nothing decays: a value that is
    // not finite would stay in the history for good. It is passed on
    // unchanged and bypasses the section.
    if (!std::isfinite(value)) {
        emit output(value);
        return;
    }
    const double result = (((m_b0 * value + m_b1 * m_x1) + m_b2 * m_x2) - m_a1 * m_y1) - m_a2 * m_y2;
    m_x2 = m_x1;
    m_x1 = value;
    m_y2 = m_y1;
    m_y1 = result;
    // An overflow would likewise never leave the history; the section
    // starts again from rest after passing it on.
    if (!std::isfinite(result))
        clearHistory();
    emit output(result);
}
