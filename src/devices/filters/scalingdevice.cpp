/*
 * Applies a linear map to each value. initialise() reads the two ranges and the shift, shows them
 * in the device description and reduces the ranges to a single gain. input() then needs just that
 * gain, the two lower ends and the shift.
 */
#include "devices/filters/scalingdevice.h"

namespace {

const QString minInKey = QStringLiteral("minIn");
const QString maxInKey = QStringLiteral("maxIn");
const QString minOutKey = QStringLiteral("minOut");
const QString maxOutKey = QStringLiteral("maxOut");
const QString shiftKey = QStringLiteral("shift");

// Six significant digits keep the description short; large values turn to exponent form, so
// 1234567 reads 1.23457e+06.
QString general(double value)
{
    return QString::number(value, 'g', 6);
}

} // namespace

ScalingDevice::ScalingDevice()
{
    Param* param = addParam(minInKey, QStringLiteral("0"));
    param->setDisplayName(tr("Min input"));
    param->setDescription(tr("Minimum value of input range"));
    param = addParam(maxInKey, QStringLiteral("1"));
    param->setDisplayName(tr("Max input"));
    param->setDescription(tr("Maximum value of input range"));
    param = addParam(minOutKey, QStringLiteral("0"));
    param->setDisplayName(tr("Min output"));
    param->setDescription(tr("Minimum value of output range"));
    param = addParam(maxOutKey, QStringLiteral("1"));
    param->setDisplayName(tr("Max output"));
    param->setDescription(tr("Maximum value of output range"));
    param = addParam(shiftKey, QStringLiteral("0"));
    param->setDisplayName(tr("Shift"));
    param->setDescription(tr("Additional offset value added to the output"));
}

ScalingDevice::~ScalingDevice() = default;

bool ScalingDevice::initialise()
{
    m_maxIn = *getParam(maxInKey);
    m_minIn = *getParam(minInKey);
    m_maxOut = *getParam(maxOutKey);
    m_minOut = *getParam(minOutKey);
    m_shift = *getParam(shiftKey);

    // Stays empty for a zero shift. A negative number brings its own sign, so only a positive one
    // needs the plus: "0..10>0..100+5".
    QString shiftText;
    if (m_shift > 0)
        shiftText = QStringLiteral("+%0").arg(general(m_shift));
    else if (m_shift < 0)
        shiftText = general(m_shift);
    // Set before the range check, so a refused range still shows in the description.
    setDescription(QStringLiteral("%0..%1>%2..%3%4")
                       .arg(general(m_minIn), general(m_maxIn), general(m_minOut), general(m_maxOut), shiftText));

    // Equal ends would divide by zero below. A reversed range passes and simply flips the sign of
    // the gain.
    if (m_maxIn == m_minIn)
        return error(tr("Input inverval must have non-zero length"));
    // Mapping 4..20 onto 0..100 gives 100 / 16 = 6.25, so an input of 12 becomes 8 * 6.25 = 50
    // before the shift.
    m_gain = (m_maxOut - m_minOut) / (m_maxIn - m_minIn);
    return true;
}

void ScalingDevice::input(double value)
{
    if (!isInitialised())
        return;
    emit output(((value - m_minIn) * m_gain + m_minOut) + m_shift);
}
