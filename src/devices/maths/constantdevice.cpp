/*
 * Reads a number at initialisation and, on fireOutput(), emits it as a double, two byte types and
 * an int, the last three derived from one truncated integer.
 */
#include "devices/maths/constantdevice.h"

#include <limits>

namespace {

const QString constantKey = QStringLiteral("Constant");

} // namespace

ConstantDevice::ConstantDevice()
{
    Param* param = addParam(constantKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Constant"));
    param->setDescription(tr("Constant value to output"));
}

ConstantDevice::~ConstantDevice() = default;

bool ConstantDevice::initialise()
{
    ConstantDeviceBase::initialise();
    m_value = *getParam(constantKey);
    setDescription(QString::number(m_value, 'f', 3));
    return true;
}

qint32 ConstantDevice::toInteger(double value)
{
    // A cast of a double outside the int range is undefined; the comparison
    // is false for NaN as well.
    constexpr double lowest = std::numeric_limits<qint32>::min();
    constexpr double aboveHighest = -lowest;
    // The lower bound is one less than the lowest int because -2147483648.5 still truncates into
    // range.
    if (value > lowest - 1.0 && value < aboveHighest)
        return static_cast<qint32>(value);
    return std::numeric_limits<qint32>::min();
}

void ConstantDevice::fireOutput()
{
    const qint32 integer = toInteger(m_value);
    // Bytes wrap rather than saturate: 300 gives 44, and -1 gives 255 as an unsigned byte.
    const auto lowByte = static_cast<uchar>(static_cast<quint32>(integer) & 0xFFu);
    emit output(m_value);
    emit output(static_cast<char>(lowByte));
    emit output(lowByte);
    emit output(static_cast<int>(integer));
}
