#pragma once

#include "quarn_export.h"

#include <QtPlugin>

class DeviceManager;

/// What the root object of a device plugin implements: one call in which the
/// plugin registers its device types and converters with the manager that
/// loads it.
class QUARN_EXPORT DevicePluginInterface
{
public:
    virtual ~DevicePluginInterface() = default;
    virtual void registerTypes(DeviceManager* manager) = 0;
};

#define DevicePluginInterface_iid "Quarn.DevicePluginInterface"

Q_DECLARE_INTERFACE(DevicePluginInterface, DevicePluginInterface_iid)
