#include "devices/vectors/derivativedevice.h"

#include <cmath>

namespace {

const QString angleInputKey = QStringLiteral("angle input");

} // namespace

DerivativeDevice::DerivativeDevice()
{
    addParam(angleInputKey, QStringLiteral("false"), QStringList{QStringLiteral("true"), QStringLiteral("false")}, true);
}

DerivativeDevice::~DerivativeDevice() = default;

bool DerivativeDevice::initialise()
{
    if (!VectorProcessMethodBase::initialise())
        return false;
    m_angleInput = *getParam(angleInputKey);
    setDescription(QStringLiteral("dx/di"));
    return true;
}

double DerivativeDevice::fold(double difference) const
{
    if (!m_angleInput)
        return difference;
    // Through the sine: a step across the 0/360 wrap becomes the short one,
    // and a step of more than 90 degrees is reflected into -90..90.
    return std::asin(std::sin(difference * 0.017453292519943295)) * 57.29577951308232;
}

void DerivativeDevice::input(DoubleVec input)
{
    if (!isInitialised())
        return;
    if (processEntireVectors) {
        if (input.size() != m_reference.size()) {
            m_reference = input;
            return;
        }
        for (int j = 0; j < input.size(); ++j)
            input[j] = fold(input.at(j) - m_reference.at(j));
        emit output(input);
        return;
    }

    // Element 0 has no predecessor and keeps its value; an empty vector
    // stays empty.
    if (!input.isEmpty()) {
        double previous = input.first();
        for (int i = 1; i < input.size(); ++i) {
            const double current = input.at(i);
            input[i] = fold(current - previous);
            previous = current;
        }
    }
    emit output(input);
}
