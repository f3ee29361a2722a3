/*
 * Declares a device with no state of its own: each bool given to read() is answered through
 * output() once initialised.
 */
#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Negates a bool.
class QUARN_EXPORT InvertorDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(InvertorDevice)
public:
    InvertorDevice();
    ~InvertorDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryLogic); }

public slots:
    void read(bool value);

signals:
    void output(bool data);
};
