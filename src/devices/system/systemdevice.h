#pragma once

#include "model/basesystemdevice.h"
#include "quarn_export.h"

/// Tells the graph when the manager has initialised every device, and asks
/// the manager to shut the graph down.
class QUARN_EXPORT SystemDevice : public BaseSystemDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemDevice)
public:
    SystemDevice();
    ~SystemDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySystem); }

signals:
    void devicesInitialised();

public slots:
    void exit();
    void dmDevicesInitialised();

private:
    bool m_exitRequested = false;
};
