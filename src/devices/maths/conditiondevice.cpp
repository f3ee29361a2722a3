/*
 * Gates held values by a condition: new input passes at once while the gate is open, and otherwise
 * waits in the base until condition() opens it.
 */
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
    // A repeated opening condition emits nothing; what is held goes out on the change from closed
    // to open.
    if (m_open && !wasOpen && isInitialised())
        emitHeldValues();
}

void ConditionDevice::inputChanged()
{
    if (m_open && isInitialised())
        emitHeldValues();
}
