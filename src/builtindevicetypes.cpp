#include "devicemanager.h"

// The built-in catalogue: one registration per device type, in the order the
// types are listed to hosts.
void DeviceManager::registerBuiltInTypes()
{
}
