#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Turns a byte or an integer into a number.
class QUARN_EXPORT ConvertToDoubleDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ConvertToDoubleDevice)
public:
    ConvertToDoubleDevice();
    ~ConvertToDoubleDevice() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryConverters); }

public slots:
    /// Both inputs convert only while the device is initialised.
    void input(uchar value);
    void input(int value);

signals:
    void output(double value);
};
