#include "devices/general/triggerdevice.h"

TriggerDevice::TriggerDevice() = default;

TriggerDevice::~TriggerDevice() = default;

bool TriggerDevice::initialise()
{
    setDescription(QStringLiteral("TRG"));
    return DataTypeDeviceBase::initialise();
}

void TriggerDevice::inputChanged()
{
    // Values are only stored; update() sends them.
}

void TriggerDevice::update()
{
    if (!isInitialised())
        return;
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
    if (eventIsSet) {
        eventIsSet = false;
        emit outputEvent();
    }
}
