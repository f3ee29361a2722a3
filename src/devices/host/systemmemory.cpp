/*
 * On each updateStatus() call, once initialised, takes two measurements through CrossUtils, the
 * host's available memory and then the process's own use, and emits both pairs, physical before
 * virtual.
 */
#include "devices/host/systemmemory.h"

#include "bases/crossutils.h"

void SystemMemory::updateStatus()
{
    if (!isInitialised())
        return;

    double physicalAvailable = 0.0;
    double virtualAvailable = 0.0;
    CrossUtils::calcAvailableMemory(physicalAvailable, virtualAvailable);
    emit physicalMemoryAvailableMB(physicalAvailable);
    emit virtualMemoryAvailableMB(virtualAvailable);

    double resident = 0.0;
    double virtualSize = 0.0;
    CrossUtils::calcSelfUsedMemory(resident, virtualSize);
    emit processPhysicalMemoryUsedMB(resident);
    emit processVirtualMemoryUsedMB(virtualSize);
}
