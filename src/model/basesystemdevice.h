#pragma once

#include "model/basedevice.h"

class DeviceManager;

/// The base of devices that act on the device manager itself; the manager
/// hands itself over when it registers such a device.
class QUARN_EXPORT BaseSystemDevice : public BaseDevice
{
    Q_OBJECT
public:
    BaseSystemDevice() = default;

    void setDeviceManager(DeviceManager* manager) { m_deviceManager = manager; }
    DeviceManager* deviceManager() const { return m_deviceManager; }

protected:
    DeviceManager* m_deviceManager = nullptr;
};
