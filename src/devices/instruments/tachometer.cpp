#include "devices/instruments/tachometer.h"


#include <chrono>
#include <cmath>

namespace {

const QString outputPeriodKey = QStringLiteral("outputPeriod");

} // namespace

TachometerDevice::TachometerDevice()
    : m_clock([] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    })
{
    addParam(outputPeriodKey, QStringLiteral("60000"), QStringList(), true);
}

TachometerDevice::~TachometerDevice() = default;

bool TachometerDevice::initialise()
{
    m_outputPeriod = *getParam(outputPeriodKey);
    m_hasLast = false;
    return true;
}

void TachometerDevice::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void TachometerDevice::input(double value)
{
    // The output period is known only after an initialisation that succeeded.
    if (getState() == Failed)
        return;
    const double count = std::trunc(value);
    if (!std::isfinite(count)) {
        // A count that is no number cannot start or end a measurement.
        m_hasLast = false;
        return;
    }
    if (!m_hasLast) {
        startMeasurement(count);
        return;
    }
    const qint64 elapsedMs = m_clock() - m_lastTime;
    const double difference = std::trunc(value - m_lastCount);
    if (difference < 0) {
        // The counter was reset or wrapped: no rate across that.
        startMeasurement(count);
        return;
    }
    if (elapsedMs <= 0) {
        // Too close to divide by; the next input measures from the same start.
        return;
    }
    emit output(double(m_outputPeriod) / double(elapsedMs) * difference);
    // Read after the emission, so that the receivers' time is not counted.
    startMeasurement(count);
}

void TachometerDevice::startMeasurement(double count)
{
    m_lastCount = count;
    m_lastTime = m_clock();
    m_hasLast = true;
}
