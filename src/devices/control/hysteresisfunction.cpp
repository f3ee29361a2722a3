/*
 * Turns a double into a bool that changes only when the value leaves the band between two limits.
 * initialise() sorts the limits and remembers whether it had to swap them. input() takes the sense
 * from that flag and emits the state for every input, changed or not.
 */
#include "devices/control/hysteresisfunction.h"

#include <utility>

namespace {

const QString lowerLimitKey = QStringLiteral("lowerLimit");
const QString upperLimitKey = QStringLiteral("upperLimit");

} // namespace

HysteresisFunction::HysteresisFunction()
{
    Param* param = addParam(lowerLimitKey, QStringLiteral("0.0"), QStringList(), true);
    param->setDisplayName(tr("Lower limit"));
    param = addParam(upperLimitKey, QStringLiteral("1.0"), QStringList(), true);
    param->setDisplayName(tr("Upper limit"));
}

HysteresisFunction::~HysteresisFunction() = default;

bool HysteresisFunction::initialise()
{
    m_lowerLimit = *getParam(lowerLimitKey);
    m_upperLimit = *getParam(upperLimitKey);
    // Limits 5 and 2 are stored as 2 and 5 with the flag set: 6 then gives true and 1 gives false,
    // the reverse of limits 2 and 5.
    m_inverted = m_lowerLimit > m_upperLimit;
    if (m_inverted)
        std::swap(m_lowerLimit, m_upperLimit);
    QString text = QStringLiteral("HYSTERESIS(%1..%2)")
                       .arg(QString::number(m_lowerLimit, 'g', 6), QString::number(m_upperLimit, 'g', 6));
    if (m_inverted)
        text.prepend(QLatin1Char('!'));
    setDescription(text);
    m_state = false;
    return true;
}

void HysteresisFunction::input(double value)
{
    if (!isInitialised())
        return;
    // Inside the band, on its limits and for NaN the state is kept.
    if (value > m_upperLimit)
        m_state = m_inverted;
    else if (value < m_lowerLimit)
        m_state = !m_inverted;
    emit output(m_state);
}
