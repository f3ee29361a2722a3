/*
 * Answers update() with one sample of a sine wave. initialise() copies the parameters into members
 * and update() reads only those copies, so a new parameter value counts from the next
 * initialisation. Until the device is initialised, update() emits nothing.
 */
#include "devices/general/singenerator.h"

#include <cmath>
#include <limits>

namespace {

const QString amplitudeKey = QStringLiteral("Amplitude");
const QString offsetKey = QStringLiteral("Offset");
const QString frequencyKey = QStringLiteral("Frequency");
constexpr double degreesToRadians = 0.017453292519943295;

} // namespace

SinGenerator::SinGenerator()
{
    Param* param = addParam(amplitudeKey, QStringLiteral("1"), QStringList(), true);
    param->setDisplayName(tr("Amplitude"));
    param->setDescription(tr("Amplitude of the sine wave"));

    param = addParam(offsetKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Offset"));
    param->setDescription(tr("Vertical offset (DC component) of the sine wave"));

    param = addParam(frequencyKey, QStringLiteral("1000"), QStringList(), true);
    param->setDisplayName(tr("Frequency"));
    param->setDescription(tr("Frequency of the sine wave"));
    param->setUnit(QStringLiteral("Hz"));
}

SinGenerator::~SinGenerator() = default;

bool SinGenerator::initialise()
{
    m_amplitude = *getParam(amplitudeKey);
    m_offset = *getParam(offsetKey);
    m_frequency = *getParam(frequencyKey);
    return true;
}

void SinGenerator::update(double time)
{
    if (!isInitialised())
        return;
    double angle = m_frequency * 360 * time;
    // An infinite or NaN time, or a product that overflows, gives a plain NaN, without amplitude
    // or offset.
    if (!std::isfinite(angle)) {
        emit output(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // Whole turns go in one exact step; subtracting 360 at a time would never
    // end for angles where that no longer changes the value.
    angle = std::fmod(angle, 360.0);
    // fmod keeps the sign of the angle, so it lies between -360 and 360 here and one step brings
    // it into -180 to 180. At 1000 Hz, 0.00075 s gives 270, which becomes -90 and a sine of -1.
    if (angle > 180)
        angle -= 360;
    else if (angle < -180)
        angle += 360;
    emit output(std::sin(angle * degreesToRadians) * m_amplitude + m_offset);
}
