#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Memory figures of the host and of the own process in MiB, on each poll.
class QUARN_EXPORT SystemMemory : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(SystemMemory)
public:
    SystemMemory() = default;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categorySystem); }

signals:
    void devicesInitialised();
    void physicalMemoryAvailableMB(double);
    void virtualMemoryAvailableMB(double);
    void processVirtualMemoryUsedMB(double);
    void processPhysicalMemoryUsedMB(double);

public slots:
    void updateStatus();
};
