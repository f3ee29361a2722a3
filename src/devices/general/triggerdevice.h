#pragma once

#include "bases/datatypedevicebase.h"
#include "quarn_export.h"

/// Keeps the latest value of every input kind and emits them all again when
/// update() is called; a pending event goes out once.
class QUARN_EXPORT TriggerDevice : public DataTypeDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(TriggerDevice)
public:
    TriggerDevice();
    ~TriggerDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

public slots:
    void update();

protected:
    void inputChanged() override;
};
