#pragma once

#include "quarn_export.h"
#include "bases/twoinputdevicebase.h"

/// Two boolean operands.
class QUARN_EXPORT TwoBoolInputDeviceBase : public TwoInputDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(TwoBoolInputDeviceBase)
public:
    TwoBoolInputDeviceBase();
    ~TwoBoolInputDeviceBase() override;

public slots:
    void inputA(bool value);
    void inputB(bool value);

    void reset() override;

protected:
    /// Computes when the operands it needs are set; called after every input.
    virtual void onBoolInputChanged() = 0;

    bool aIsSet = false;
    bool valueA = false;
    bool bIsSet = false;
    bool valueB = false;
};
