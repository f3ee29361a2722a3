#pragma once

#include "quarn_export.h"
#include "bases/twoinputdevicebase.h"

/// Two numeric operands.
class QUARN_EXPORT TwoDoubleInputDeviceBase : public TwoInputDeviceBase
{
    Q_OBJECT
    Q_DISABLE_COPY(TwoDoubleInputDeviceBase)
public:
    TwoDoubleInputDeviceBase();
    ~TwoDoubleInputDeviceBase() override;

public slots:
    void inputA(double value);
    void inputB(double value);

    void reset() override;

protected:
    /// Computes when the operands it needs are set; called after every input.
    virtual void onDoubleInputChanged() = 0;

    bool aIsSet = false;
    double valueA = 0;
    bool bIsSet = false;
    double valueB = 0;
};
