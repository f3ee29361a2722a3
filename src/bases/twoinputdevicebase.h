#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

/// The base of devices with two operands A and B of one type; the parameter
/// "Strict two values" makes a device wait until both have arrived.
class QUARN_EXPORT TwoInputDeviceBase : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(TwoInputDeviceBase)
public:
    TwoInputDeviceBase();
    ~TwoInputDeviceBase() override;

public slots:
    /// Forgets that the operands were set; their values stay.
    virtual void reset() = 0;

protected:
    /// Read by the subclass's initialise() from the parameter named by
    /// strictParamName; false until then, as the parameter's default.
    bool strict = false;
    const QString strictParamName = QStringLiteral("Strict two values");
};
