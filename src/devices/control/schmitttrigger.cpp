/*
 * Maps a double to one of two configured numbers, with a single remembered bit deciding which
 * threshold matters next. initialise() reads the four parameters and starts in the low state;
 * input() then moves the bit and emits once per value. With 0.2 and 0.8, the inputs 0.5, 0.9, 0.5,
 * 0.1 give low, high, high, low.
 */
#include "devices/control/schmitttrigger.h"

namespace {

const QString lowThresholdKey = QStringLiteral("lowThreshold");
const QString highThresholdKey = QStringLiteral("highThreshold");
const QString lowOutputKey = QStringLiteral("lowOutput");
const QString highOutputKey = QStringLiteral("highOutput");

} // namespace

SchmittTrigger::SchmittTrigger()
{
    addParam(lowThresholdKey, QStringLiteral("0.2"), QStringList(), true);
    addParam(highThresholdKey, QStringLiteral("0.8"), QStringList(), true);
    addParam(lowOutputKey, QStringLiteral("0"), QStringList(), true);
    addParam(highOutputKey, QStringLiteral("1"), QStringList(), true);
}

SchmittTrigger::~SchmittTrigger() = default;

bool SchmittTrigger::initialise()
{
    m_lowThreshold = *getParam(lowThresholdKey);
    m_highThreshold = *getParam(highThresholdKey);
    m_lowOutput = *getParam(lowOutputKey);
    m_highOutput = *getParam(highOutputKey);
    m_high = false;
    setDescription(QStringLiteral("\u238E(%1-%2)")
                       .arg(QString::number(m_lowThreshold, 'g', 6), QString::number(m_highThreshold, 'g', 6)));
    return true;
}

void SchmittTrigger::input(double value)
{
    if (!isInitialised())
        return;
    if (!m_high) {
        // Written as a negation so that NaN counts as not above the threshold and stays low; in
        // the high state NaN fails the comparison below and stays high.
        if (!(value > m_highThreshold)) {
            emit output(m_lowOutput);
            return;
        }
        m_high = true;
    }
    // Also reached on the way up: with the thresholds the wrong way round a
    // value can switch up and straight back down.
    if (value < m_lowThreshold) {
        m_high = false;
        emit output(m_lowOutput);
    } else {
        emit output(m_highOutput);
    }
}
