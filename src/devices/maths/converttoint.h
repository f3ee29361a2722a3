#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// Turns a number into an integer, dropping the fraction.
class QUARN_EXPORT ConvertToInt : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(ConvertToInt)
public:
    ConvertToInt();
    ~ConvertToInt() override;

    bool initialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryConverters); }

public slots:
    /// Converts whether or not the device is initialised.
    void input(double value);

signals:
    void output(int value);
};
