#include "devices/vectors/pulsewidth.h"

#include <cmath>

namespace {

const QString levelKey = QStringLiteral("level");

} // namespace

PulseWidth::PulseWidth()
{
    addParam(levelKey, QStringLiteral("0.707"), QStringList(), true);
}

PulseWidth::~PulseWidth() = default;

bool PulseWidth::initialise()
{
    m_level = *getParam(levelKey);
    return true;
}

void PulseWidth::input(DoubleVec data)
{
    const double level = m_level;
    bool risen = false;
    double rise = 0.0;
    for (int i = 0; i < data.size(); ++i) {
        const double value = data.at(i);
        // The edge lies between samples i-1 and i; positions are the index
        // after the edge plus the fraction, so only their difference counts.
        if (!risen) {
            if (value > level) {
                risen = true;
                rise = i == 0 ? 0.0 : i + std::fabs((level - data.at(i - 1)) / (value - data.at(i - 1)));
            }
        } else if (value < level) {
            const double fall = i + std::fabs((level - data.at(i - 1)) / (value - data.at(i - 1)));
            emit output(fall - rise);
            return;
        }
    }
}
