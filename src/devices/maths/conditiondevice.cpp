#include "devices/maths/conditiondevice.h"

namespace {

const QString invertKey = QStringLiteral("Invert condition");

} // namespace

ConditionDevice::ConditionDevice()
{
    addParam(invertKey, QStringLiteral("false"), QStringList(), true);
}

ConditionDevice::~ConditionDevice() = default;

bool ConditionDevice::initialise()
{
    m_invert = *getParam(invertKey);
    return DataTypeDeviceBase::initialise();
}

void ConditionDevice::condition(bool condition)
{
    const bool wasOpen = m_open;
    m_open = condition != m_invert;
    setDescription(m_open ? QStringLiteral("BYPASS") : QStringLiteral("BLOCK"));
    if (m_open && !wasOpen && isInitialised())
        passHeldValues();
}

void ConditionDevice::inputChanged()
{
    if (m_open && isInitialised())
        passHeldValues();
}

void ConditionDevice::passHeldValues()
{
    if (boolIsSet)
        emit outputBool(boolValue);
    if (doubleIsSet)
        emit outputDouble(doubleValue);
    if (intIsSet)
        emit outputInt(intValue);
    if (ucharIsSet)
        emit outputUchar(ucharValue);
    if (charIsSet)
        emit outputChar(charValue);
    if (stringIsSet)
        emit outputString(stringValue);
    if (arrayIsSet)
        emit outputArray(arrayValue);
    if (vectorIsSet)
        emit outputVector(vectorValue);
    // Values stay held for later passes; an event goes out once.
    if (eventIsSet) {
        eventIsSet = false;
        emit outputEvent();
    }
}
