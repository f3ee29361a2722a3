/*
 * Overrides the base class's change hook with an empty one, so that sending waits for update() on
 * an initialised device.
 */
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
    emitHeldValues();
}
