/*
 * Converts a double, string, bool or int to text and passes it to send(), which emits it under the
 * parameter name read by initialise().
 */
#include "devices/system/setparamdevice.h"

namespace {

const QString paramNameKey = QStringLiteral("paramName");

} // namespace

SetParamDevice::SetParamDevice()
{
    addParam(paramNameKey, QStringLiteral(""), QStringList(), true);
}

SetParamDevice::~SetParamDevice() = default;

bool SetParamDevice::initialise()
{
    m_paramName = static_cast<QString>(*getParam(paramNameKey));
    setDescription(QStringLiteral("setParam(\"") + m_paramName + QStringLiteral("\")"));
    return true;
}

void SetParamDevice::inputDouble(double value)
{
    // Fixed notation with ten decimals: 0.1 becomes "0.1000000000", and 1e-11 becomes
    // "0.0000000000".
    send(QString::number(value, 'f', 10));
}

void SetParamDevice::inputString(QString value)
{
    send(value);
}

void SetParamDevice::inputBool(bool value)
{
    send(value ? QStringLiteral("true") : QStringLiteral("false"));
}

void SetParamDevice::inputInt(int value)
{
    send(QString::number(value));
}

void SetParamDevice::send(const QString& value)
{
    // Checked before the first signal, so that an empty name does not restart the target for
    // nothing.
    if (m_paramName.isEmpty())
        return;
    // The target ignores _initialise() while initialised, so it is
    // deinitialised first and takes the new value in between.
    emit sendDeinitialise();
    emit sendParam(m_paramName, value);
    emit sendInitialise();
}
