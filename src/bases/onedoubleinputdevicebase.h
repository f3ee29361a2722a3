#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// The base of devices with one numeric operand.
class QUARN_EXPORT OneDoubleInputDeviceBase : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(OneDoubleInputDeviceBase)
public:
    OneDoubleInputDeviceBase();
    ~OneDoubleInputDeviceBase() override;

public slots:
    void inputA(double value);

protected:
    virtual void onDoubleInputChanged() = 0;

    /// Meaningful once inputA() has been called.
    double valueA = 0;
};
