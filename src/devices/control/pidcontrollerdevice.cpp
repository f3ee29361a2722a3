#include "devices/control/pidcontrollerdevice.h"

#include <QDebug>

#include <cmath>

namespace {

const QString kpKey = QStringLiteral("Kp");
const QString kiKey = QStringLiteral("Ki");
const QString kdKey = QStringLiteral("Kd");

} // namespace

PidControllerDevice::PidControllerDevice()
{
    addParam(kpKey, QStringLiteral("1"), QStringList(), true);
    addParam(kiKey, QStringLiteral("0"), QStringList(), true);
    addParam(kdKey, QStringLiteral("0"), QStringList(), true);
}

PidControllerDevice::~PidControllerDevice() = default;

bool PidControllerDevice::initialise()
{
    m_kp = *getParam(kpKey);
    m_ki = *getParam(kiKey);
    m_kd = *getParam(kdKey);
    // The previous error is kept: the derivative term of the first output
    // after a re-initialisation uses the error stored before it.
    m_firstUpdate = true;
    m_integral = 0;
    m_lastTime = 0;
    return true;
}

void PidControllerDevice::input(double errorValue)
{
    m_error = errorValue;
}

void PidControllerDevice::update(double time)
{
    if (!isInitialised())
        return;
    // A time or an error that is not finite would leave the integral and
    // the time base not a number until the next initialisation; such an
    // update is skipped, and the next one spans the whole interval.
    if (!std::isfinite(time) || !std::isfinite(m_error)) {
        qWarning().noquote() << objectName() + QStringLiteral(": update skipped, time") << time
                             << QStringLiteral("and error") << m_error << QStringLiteral("must be finite");
        return;
    }
    const double previousTime = m_lastTime;
    m_lastTime = time;
    if (m_firstUpdate) {
        m_firstUpdate = false;
        return;
    }
    const double dt = time - previousTime;
    if (dt == 0) {
        // The derivative term would divide by zero. Nothing else changes, so
        // the next update's derivative covers the change since the last
        // output.
        qWarning().noquote() << objectName() + QStringLiteral(": update at the same time") << time
                             << QStringLiteral("as the previous one, no output");
        return;
    }
    const double errorChange = m_error - m_previousError;
    m_previousError = m_error;
    m_integral = m_integral + m_error * dt;
    emit output((m_integral * m_ki + m_error * m_kp) + (errorChange / dt) * m_kd);
}
